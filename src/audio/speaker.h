#pragma once

#include "audio/speech_voice.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <optional>

namespace quorvane {

class PlaybackStream;

// Speaks a text into an output device: espeak-ng renders the whole utterance into memory,
// then a new playback stream per utterance plays it, and the utterance is over when the
// server has played it out. One utterance at a time.
class Speaker {
  public:
    enum class State { idle, rendering, playing };

    // Silence played after each utterance before speak finishes, so the end of a reply is not
    // clipped when the skipper releases push-to-talk on the completion message.
    static constexpr int pauseAfterMs = 200;

    Speaker();
    ~Speaker();  // stops what is spoken and waits for it
    Speaker(const Speaker&) = delete;
    Speaker& operator=(const Speaker&) = delete;

    // `localeID`: a language-region code such as "en-GB"; `outputDeviceID`: a sink index
    // (absent: the default output); `rate` on the 0…1 scale where 0.5 is normal speed.
    // The future finishes when the sound and the pause after it have been played, or early
    // after stop(); it fails
    // with SpeakerError, or AudioError when the sound server is missing or fails.
    QFuture<void> speak(QString text, QString localeID, std::optional<quint32> outputDeviceID,
                        float rate);
    // Ends a render or a playback at once; the pending speak finishes normally.
    void stop();
    State state() const { return state_; }

    // The best of `voices` for a locale: language prefix must match; 10 × quality, plus 5
    // for an exact locale match; the first listed wins a tie.
    static std::optional<SpeechVoice> bestVoice(const QString& localeID,
                                                const QList<SpeechVoice>& voices);
    static std::optional<SpeechVoice> bestVoice(const QString& localeID);
    static int wordsPerMinute(float rate);

  private:
    void run(const QString& text, const QString& localeID, std::optional<quint32> outputDeviceID,
             float rate);
    void play(std::vector<float> samples, int sampleRate, std::optional<quint32> outputDeviceID);

    QThreadPool pool_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<State> state_{State::idle};
    PlaybackStream* playback_ = nullptr;  // under the PulseConnection lock
};

}  // namespace quorvane
