#pragma once

#include "audio/speech_voice.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quorvane {

// Festival's voices, each utterance rendered by Festival's text2wave program in a child
// process of its own.
//
// Why a child process and not the library: Festival's Scheme interpreter is one global,
// not thread-safe, and its garbage collector scans the stack of the thread that initialised
// it, so in-process use would need a thread of its own for the life of the program and would
// keep the HTS voice's ~340 MB resident; a fault in a voice would take the program down. A
// child per utterance costs about one second for a 25-word reply (voice loading included),
// which the push-to-talk countdown covers, frees its memory when done, and can be killed at
// once on stop. The arguments are fixed (the voice from the table below, the speed as a
// number); the text goes in on stdin and is read in text mode, never evaluated.
class FestivalEngine {
  public:
    struct Paths {
        QString program;     // text2wave
        QString voicesRoot;  // holds <folder>/<voice> for each voice of the table
    };
    // Debian's places.
    static Paths installed();

    struct Speech {
        std::vector<float> samples;  // mono, full scale ±1
        int sampleRate = 0;
    };

    // The longest a render may take before it is given up.
    static constexpr std::chrono::seconds renderLimit{60};

    explicit FestivalEngine(Paths paths = installed());

    // The voices of the table whose folder is installed; none when the program is missing.
    QList<SpeechVoice> voices() const;

    // Renders `text` with `voice` (one of voices()) at `speed` (1: the voice's own pace).
    // Answers no speech when the voice is not Festival's, the program fails or crashes, or
    // stopRequested() answers true (the child is killed then).
    std::optional<Speech> render(const QString& text, const SpeechVoice& voice, double speed,
                                 const std::function<bool()>& stopRequested) const;

    // A WAV file as text2wave writes it: 16-bit PCM, mono; the data length may be 0 or too
    // long when the file was written to a pipe, and then the data runs to the end. Answers
    // nothing for anything else.
    static std::optional<Speech> decodeWav(std::span<const char> bytes);

  private:
    Paths paths_;
};

}  // namespace quorvane
