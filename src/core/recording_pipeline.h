#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <mutex>
#include <vector>

#include "audio/audio_capture.h"
#include "core/outcomes.h"

namespace quorvane {

class AtomicFlag;
class Settings;
class Transcriber;
class Translator;
struct WorkingState;

// The skipper's recording: the microphone goes into a buffer while the record button is down
// (the gate mutes the radio feed meanwhile); then the span with sound is recognised as Russian
// and translated into the language of myTarget, which becomes the reply's text. It reads the
// settings and the published state, and reports through its signals.
//
// Threads: main thread, except the microphone's delivery callback, which only appends to the
// buffer under its lock.
class RecordingPipeline : public QObject {
    Q_OBJECT
  public:
    // Recordings of this many samples or fewer (0.5 s) are too short to recognise.
    static constexpr std::size_t shortestRecording = 8000;

    // The components it works on; they are used only after construction.
    struct Components {
        AtomicFlag& gate;  // true: the radio feed is muted
        Transcriber& transcriber;
        Translator& translator;
    };

    RecordingPipeline(const Settings& settings, const WorkingState& state, Components components);
    ~RecordingPipeline() override;

    // The record button: start, or finish and recognise.
    void toggle();
    // Stops the microphone for good (before the components go).
    void shutdown();

  signals:
    void statusChanged(const QString& text);
    void recordingChanged(bool on);
    void busyChanged(bool on);  // recognising and translating the recording
    void spokenOriginalChanged(const QString& text);
    // The recording's translation, to become the reply's text.
    void translated(const QString& languageCode, const QString& text);
    // Every finished recording ends with one outcome, after the status says so.
    void recordingEnded(quorvane::RecordingOutcome outcome);

  private:
    void start();
    void finish();
    void captureEnded(quint64 run);
    void recognise(std::vector<float> recording);

    const Settings& settings_;
    const WorkingState& state_;
    const Components parts_;
    AudioCapture capture_;
    std::mutex bufferMutex_;
    std::vector<float> buffer_;  // the recording, under bufferMutex_
    quint64 recordRun_ = 0;
};

}  // namespace quorvane
