#pragma once

#include "audio/festival_engine.h"
#include "audio/speech_voice.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <optional>
#include <vector>

namespace quorvane {

class PlaybackStream;

// Speaks a text into an output device: Festival or espeak-ng (whichever has the best voice
// for the language, see bestVoice) renders the whole utterance into memory,
// then a new playback stream per utterance plays it, and the utterance is over when the
// server has played it out. One utterance at a time.
//
// The two steps can also be taken one by one (render(), then play()), so that a caller can do
// something in between, such as keying a transmitter once the sound is ready: the time from
// play() to the first sound is then that of opening a stream, not that of synthesis.
//
// Threads: every call may come from any thread. Rendering and playing run on the speaker's own
// thread, one job at a time in the order asked; the futures finish there.
class Speaker {
  public:
    enum class State { idle, rendering, playing };

    // How a rendering ends.
    enum class Ending {
        pause,  // as espeak renders it, then pauseAfterMs of silence (what speak() plays)
        tight,  // the silence espeak puts before and after the speech is cut off, so the sound
                // starts and ends with the voice (a keyed transmitter holds its own tail)
    };

    // A rendered utterance: mono float samples.
    struct Speech {
        std::vector<float> samples;
        int sampleRate = 0;
        double seconds() const {
            return sampleRate > 0 ? double(samples.size()) / sampleRate : 0.0;
        }
    };

    // Which engines' voices a render may use. `best`: the best voice of either engine;
    // `espeak`: espeak's voices only.
    enum class VoiceChoice { best, espeak };

    // Silence played after each utterance before speak finishes, so the end of a reply is not
    // clipped when the skipper releases push-to-talk on the completion message.
    static constexpr int pauseAfterMs = 200;

    // `festival`: where Festival's program and voices are found (tests point it elsewhere).
    explicit Speaker(FestivalEngine festival = FestivalEngine());
    ~Speaker();  // stops what is spoken and waits for it
    Speaker(const Speaker&) = delete;
    Speaker& operator=(const Speaker&) = delete;

    // `localeID`: a language-region code such as "en-GB"; `outputDeviceID`: a sink index
    // (absent: the default output); `rate` on the 0…1 scale where 0.5 is normal speed.
    // The future finishes when the sound and the pause after it have been played, or early
    // after stop(); it fails
    // with SpeakerError, or AudioError when the sound server is missing or fails.
    QFuture<void> speak(QString text, QString localeID, std::optional<quint32> outputDeviceID,
                        float rate, VoiceChoice choice = VoiceChoice::best);
    // Renders without playing. Finishes with the speech, or with an empty one after stop();
    // fails with SpeakerError (noAudio) when the text gives no sound.
    // A Festival render that fails is rendered again by espeak.
    QFuture<Speech> render(QString text, QString localeID, float rate, Ending ending,
                           VoiceChoice choice = VoiceChoice::best);
    // Plays a rendered utterance; finishes when the server has played it out, or early after
    // stop(). Fails like speak(). An empty speech finishes at once.
    QFuture<void> play(Speech speech, std::optional<quint32> outputDeviceID);

    // Ends a render or a playback at once; the pending speak, render or play finishes
    // normally. A stop only ends what was asked for before it.
    void stop();
    State state() const { return state_; }

    // The best of `voices` for a locale: language prefix must match; 10 × quality, plus 5
    // for an exact locale match; the first listed wins a tie.
    static std::optional<SpeechVoice> bestVoice(const QString& localeID,
                                                const QList<SpeechVoice>& voices);
    // Over the installed voices of both engines (Festival's where Debian installs it).
    static std::optional<SpeechVoice> bestVoice(const QString& localeID);
    // The voice a render of this speaker uses for a locale.
    std::optional<SpeechVoice> voiceFor(const QString& localeID, VoiceChoice choice) const;
    static int wordsPerMinute(float rate);

    // Below this level (about -80 dBFS) a sample at the edges of a tight rendering counts as
    // silence.
    static constexpr float silenceLevel = 1e-4f;
    // The same for Festival's HTS voice (about -54 dBFS), whose vocoder leaves a noise floor
    // of about -65 dBFS in the 150-200 ms before and after the speech.
    static constexpr float festivalSilenceLevel = 2e-3f;

  private:
    Speech renderNow(const QString& text, const QString& localeID, float rate, Ending ending,
                     VoiceChoice choice);
    void playNow(Speech speech, std::optional<quint32> outputDeviceID);

    const FestivalEngine festival_;
    QThreadPool pool_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<State> state_{State::idle};
    PlaybackStream* playback_ = nullptr;  // under the PulseConnection lock
};

}  // namespace quorvane
