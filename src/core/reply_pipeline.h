#pragma once

#include <QObject>
#include <QString>

#include <mutex>
#include <optional>
#include <vector>

#include "audio/audio_capture.h"
#include "core/app_state.h"

namespace quorvane {

// The skipper's reply: recording the microphone into a buffer and turning it into a translated
// text, quick phrases, composed requests, the delayed back-translation for checking, and the
// transmission (push-to-talk countdown, speech into the radio output, a short tail). The gate
// mutes the radio feed while the skipper records and while a reply goes out.
//
// Threads: main thread, except the microphone's delivery callback, which only appends to the
// buffer under its lock.
class ReplyPipeline : public QObject {
    Q_OBJECT
  public:
    // Recordings of this many samples or fewer (0.5 s) are too short to recognise.
    static constexpr std::size_t shortestRecording = 8000;
    static constexpr int backTranslationDelayMs = 900;
    static constexpr int countdownStepMs = 1000;
    static constexpr int tailMs = 400;

    ReplyPipeline(AppState& app, AppState::Parts& parts);
    ~ReplyPipeline() override;

    void toggleRecording();
    void scheduleBackTranslation();
    void cancelBackTranslation() { ++backGeneration_; }
    void composeRequest();
    void insertQuickPhrase(const QString& russianPhrase);
    void speakOutgoing();
    void stopSpeaking();
    // Stops the microphone for good (before the components go).
    void shutdown() { capture_.stop(); }

    // pttDelay rounded to whole seconds, halves away from zero; 0 for a value that is not a
    // sensible number of seconds.
    static int countdownSeconds(double pttDelay);

  private:
    void startRecording();
    void finishRecording();
    void captureEnded(quint64 run);
    void recognise(std::vector<float> recording);
    void countdown(int secondsLeft, const QString& text, const Lang& lang,
                   std::optional<quint32> device);
    void transmit(const QString& text, const Lang& lang, std::optional<quint32> device);
    void endTransmission();

    AppState& app_;
    AppState::Parts& parts_;
    AudioCapture capture_;
    std::mutex bufferMutex_;
    std::vector<float> buffer_;  // the recording, under bufferMutex_
    quint64 recordRun_ = 0;
    quint64 backGeneration_ = 0;  // every new outgoing text cancels the pending back-translation
};

}  // namespace quorvane
