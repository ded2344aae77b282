#pragma once

#include "audio/speech_voice.h"

#include <QList>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvane {

class SpeechCollector;

// The process's espeak-ng, which is one global synthesizer: initialised once for
// synchronous rendering into memory, used by one render at a time.
class EspeakEngine {
  public:
    static EspeakEngine& shared();

    // 0 when espeak-ng could not be initialised (no data installed).
    int sampleRate() const { return sampleRate_; }
    QList<SpeechVoice> voices();

    // Renders `text` with `voice` (absent or another engine's: the voice espeak picks for
    // `localeID`, else its default) at `wordsPerMinute`; stops early as soon as stopRequested()
    // answers true. Answers mono float samples at sampleRate().
    std::vector<float> render(const QString& text, const std::optional<SpeechVoice>& voice,
                              const QString& localeID, int wordsPerMinute,
                              const std::function<bool()>& stopRequested);

  private:
    EspeakEngine();
    ~EspeakEngine();
    static int onSynth(short* wav, int samples, void* events);

    std::mutex mutex_;
    int sampleRate_ = 0;
    SpeechCollector* collector_ = nullptr;  // the render in progress
    const std::function<bool()>* stopRequested_ = nullptr;
};

}  // namespace quorvane
