// The reply through the private sound server: the skipper's microphone (skipper_mic's
// monitor), the countdown and the speech into radio_tx, heard on its monitor.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>

#include "audio/speaker.h"
#include "core/app_state.h"
#include "core/core_fixture.h"
#include "core/reply_pipeline.h"
#include "support/pulse_server.h"
#include "support/qt_printers.h"
#include "support/qt_wait.h"
#include "support/shown_state.h"
#include "support/steered_whisper_model.h"

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

// The default keying is VOX: the radio keys itself on the speech.
const QString done = ReplyPipeline::doneText(ReplyPipeline::Keying::vox);
// The tests compare whole status strings, so these texts must be built with the same keying as
// `done`; another keying could word them differently.
QString counting(int k) {
    return ReplyPipeline::countdownText(k, ReplyPipeline::Keying::vox);
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The settings are stored in SetUp and each test then makes its own app, so a test that needs
// another device overwrites the setting before it calls makeApp.
class PulseReply : public AppStateTest {
  protected:
    // A skip returns from SetUp at once: without a sound server no setting is stored and the test
    // body does not run.
    void SetUp() override {
        if (!serverUnavailable().isEmpty()) GTEST_SKIP() << serverUnavailable().toStdString();
        storeSetting("modelFolder", steeredWhisperModel("Привет, марина."));
        storeSetting("myMicUID", "skipper_mic.monitor");
        storeSetting("outputUID", "radio_tx");
    }
    // Every status text with the moment it was set.
    struct Timeline {
        // In the order the signals came. A text shown twice is kept twice, so comparing the whole
        // list also catches repeats.
        QList<std::pair<Clock::time_point, QString>> texts;
        QStringList all() const {
            QStringList out;
            for (const auto& [at, text] : texts) out << text;
            return out;
        }
        // Finds the first showing of a text. A missing one marks the test as failed but does not
        // stop it, and the default time point returned then makes any interval computed from it
        // meaningless.
        Clock::time_point at(const QString& text) const {
            for (const auto& [at, t] : texts) {
                if (t == text) return at;
            }
            ADD_FAILURE() << "never shown: " << text.toStdString();
            return {};
        }
    };
    static void follow(AppState& app, Timeline& timeline) {
        // Connected without a context object, the lambda runs inside the emit, so the time taken
        // is that of the signal itself and not of a later turn of the event loop.
        QObject::connect(&app, &AppState::statusChanged, [&timeline](const QString& s) {
            timeline.texts.append({Clock::now(), s});
        });
    }
    // speakOutgoing takes no arguments: the delay (in seconds), the language and the text have to
    // be in place before it is called.
    static void say(AppState& app, const QString& text, double pttDelay) {
        app.settings().set(Setting::pttDelay, pttDelay);
        app.setOutgoingLang("en");
        app.setOutgoingText(text);
        app.speakOutgoing();
    }
};

TEST_F(PulseReply, CountsDownSecondBySecondThenSpeaksIntoTheRadioOutput) {
    const auto app = makeApp();
    MonitorRecorder tx("radio_tx");
    Timeline timeline;
    follow(*app, timeline);
    // Where the recording stands before the reply. What came earlier is left out of the search for
    // speech.
    const std::size_t before = tx.recording.size();
    say(*app, "Leaving the marina now", 3);
    // Works because isSpeaking is already true when say returns; the 20 s must cover the
    // countdown, the speech and the tail.
    ASSERT_TRUE(waitUntil([&] { return !app->working().isSpeaking; }, 20s));
    EXPECT_EQ(timeline.all(),
              (QStringList{counting(3), counting(2), counting(1), "Передаю…", done}));
    const auto step = [&](const QString& a, const QString& b) {
        return ms(timeline.at(b) - timeline.at(a));
    };
    // Each step is checked by itself, so one long second cannot be made up for by a short one
    // after it.
    EXPECT_NEAR(step(counting(3), counting(2)), 1000, 100);
    EXPECT_NEAR(step(counting(2), counting(1)), 1000, 100);
    EXPECT_NEAR(step(counting(1), "Передаю…"), 1000, 100);

    // The speech went into radio_tx, after the countdown; the completion text comes after the
    // sound, its pause and the tail.
    waitUntil([] { return false; }, 300ms);
    auto heard = tx.recording.samples();
    // From here on, positions in `heard` count from `before`, which is added back to ask for an
    // arrival time: with `before` at 4800 and `first` at 144000, the sample asked for is 148800.
    heard.erase(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(before));
    const auto [first, last] = loudSpan(heard, 0.05f);
    ASSERT_GT(last - first, 8000u) << "nothing was spoken into radio_tx";
    EXPECT_GT(tx.recording.arrival(before + first), timeline.at("Передаю…"));
    // A lower threshold than for finding the speech, so that its fading end still counts as sound
    // and the tail is not measured from too early a moment.
    const auto soundEnd = tx.recording.lastLoud(0.01f);
    ASSERT_TRUE(soundEnd);
    const double tail = ms(timeline.at(done) - *soundEnd);
    // The margins allow for the delay of the sound server and of the event loop. If the pause and
    // the tail came to 1000 ms together, anything between 850 and 1400 ms would pass.
    EXPECT_GT(tail, ReplyPipeline::tailMs + Speaker::pauseAfterMs - 150) << tail;
    EXPECT_LT(tail, ReplyPipeline::tailMs + Speaker::pauseAfterMs + 400) << tail;
    EXPECT_FALSE(app->gate());
}

TEST_F(PulseReply, HalfSecondsRoundUpAndShortDelaysSpeakAtOnce) {
    const auto app = makeApp();
    Timeline timeline;
    follow(*app, timeline);
    // 2.5 s must start the count at 3. The 0.4 s used below is under half a second and must show
    // no number at all.
    say(*app, "Yes", 2.5);
    ASSERT_TRUE(waitUntil([&] { return !app->working().isSpeaking; }, 20s));
    EXPECT_EQ(timeline.all().first(), counting(3));
    // Emptied so that the second reply's texts can be compared as a complete list.
    timeline.texts.clear();
    say(*app, "Yes", 0.4);
    ASSERT_TRUE(waitUntil([&] { return !app->working().isSpeaking; }, 20s));
    EXPECT_EQ(timeline.all(), (QStringList{"Передаю…", done}));
}

TEST_F(PulseReply, StopEndsTheSpeechAndTheTransmissionFinishesNormally) {
    const auto app = makeApp();
    MonitorRecorder tx("radio_tx");
    // Long enough to be still sounding when it is stopped; a short text could end by itself and
    // the test would prove nothing.
    say(*app,
        "This is a long message that goes on and on, about the weather, the wind, the "
        "waves, the harbour and the berth we would like for the night.",
        0.4);
    // Waits for speech to be heard on the monitor, so that the stop falls into the sound and not
    // into the time before it.
    ASSERT_TRUE(waitUntil([&] { return tx.recording.lastLoud(0.05f).has_value(); }, 10s));
    // Taken before the call, so both limits below include the time stopSpeaking itself needs.
    const auto stoppedAt = Clock::now();
    app->stopSpeaking();
    ASSERT_TRUE(waitUntil([&] { return !app->working().isSpeaking; }, 5s));
    EXPECT_EQ(app->working().status, done);
    EXPECT_LT(ms(Clock::now() - stoppedAt), 1500);
    // The condition never holds, so this is a plain pause: sound still on its way through the
    // server has to reach the recorder before its last loud sample is looked up.
    waitUntil([] { return false; }, 300ms);
    EXPECT_LT(ms(*tx.recording.lastLoud(0.05f) - stoppedAt), 150);
}

TEST_F(PulseReply, TheGateFollowsBothRecordingAndTransmission) {
    const auto app = makeApp();
    // Recording starts during a transmission: muted until the recording is finished.
    say(*app, "Standing by", 1);
    // The gate is already closed during the one-second countdown, before any speech.
    EXPECT_TRUE(app->gate());
    app->toggleMyRecording();
    ASSERT_TRUE(app->working().isRecordingMine) << app->working().status.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !app->working().isSpeaking; }, 20s));
    // The transmission is over, so the recording alone now keeps the gate closed.
    EXPECT_TRUE(app->gate());
    app->toggleMyRecording();
    EXPECT_FALSE(app->gate());
    // The first recording must be fully processed before the next one starts.
    ASSERT_TRUE(waitUntil([&] { return !app->working().isBusyMine; }));

    // A recording finished during a transmission: muted until the transmission ends.
    app->toggleMyRecording();
    say(*app, "Standing by", 1);
    app->toggleMyRecording();
    EXPECT_TRUE(app->gate());
    // Shows that the transmission is still running; without it the closed gate above could not be
    // put down to the transmission.
    EXPECT_TRUE(app->working().isSpeaking);
    ASSERT_TRUE(waitUntil([&] { return !app->working().isSpeaking; }, 20s));
    EXPECT_FALSE(app->gate());
}

TEST_F(PulseReply, TheSkippersSpeechBecomesTheTranslatedReply) {
    installPack(packsRoot(home), "ru", "en");
    const auto app = makeApp();
    app->toggleMyRecording();
    ASSERT_TRUE(app->working().isRecordingMine) << app->working().status.toStdString();
    EXPECT_EQ(app->working().status,
              QStringLiteral("Говорите по-русски… Нажмите ещё раз, когда закончите"));
    // The recognised text comes from the steered model, not from this tone, which gives the
    // recording a second of sound.
    play("skipper_mic", 44100, 2, tone(44100, {1.0f, 1.0f}, 1.0));
    app->toggleMyRecording();
    // Checked without waiting: the second press itself ends the recording and starts the
    // processing before it returns.
    EXPECT_FALSE(app->working().isRecordingMine);
    EXPECT_TRUE(app->working().isBusyMine);
    EXPECT_EQ(app->working().status, QStringLiteral("Распознаю и перевожу вашу речь…"));
    ASSERT_TRUE(waitUntil([&] { return !app->working().isBusyMine; }));
    EXPECT_EQ(app->working().lastRecording, RecordingOutcome::translated);
    EXPECT_EQ(app->working().spokenOriginal, QStringLiteral("Привет, марина."));
    EXPECT_EQ(app->working().outgoingLang, QStringLiteral("en"));
    EXPECT_FALSE(app->working().outgoingText.isEmpty());
    // The back-translation follows by itself (ru>en only: en>ru is missing, so it stays empty).
    EXPECT_EQ(app->working().backTranslation, QString());

    // Pressed twice at once: too short to recognise.
    app->toggleMyRecording();
    app->toggleMyRecording();
    // The outcome was `translated` a moment ago, so this value can come only from the second
    // recording.
    EXPECT_EQ(app->working().lastRecording, RecordingOutcome::tooShort);
    EXPECT_FALSE(app->working().isBusyMine);
}

TEST_F(PulseReply, AMicrophoneThatGoesAwayEndsTheRecordingAsIfPressed) {
    // pactl prints the number of the loaded module, which is needed to unload it later.
    const QString module =
        pactl({"load-module", "module-null-sink", "sink_name=mic_cable"}).trimmed();
    // Replaces the microphone stored by SetUp, and must come before makeApp.
    storeSetting("myMicUID", "mic_cable.monitor");
    const auto app = makeApp();
    // The new monitor reaches the app's device list with a delay; recording waits until it is
    // there to be chosen.
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::any_of(app->working().devices.begin(), app->working().devices.end(),
                               [](const AudioDevice& d) { return d.uid == "mic_cable.monitor"; });
        },
        5s));
    app->toggleMyRecording();
    ASSERT_TRUE(app->working().isRecordingMine) << app->working().status.toStdString();
    pactl({"unload-module", module});
    // Nobody presses the button here: losing the device must end the recording, open the gate and
    // let the processing run to its end.
    ASSERT_TRUE(waitUntil([&] { return !app->working().isRecordingMine; }, 5s));
    EXPECT_FALSE(app->gate());
    ASSERT_TRUE(waitUntil([&] { return !app->working().isBusyMine; }));
}

TEST_F(PulseReply, AnOutputIsLookedUpAmongOutputsOnly) {
    const auto app = makeApp();
    // A source whose name and number could be mistaken for an output: the sound server numbers
    // sources and sinks separately, so an input with the output's name must not send the reply
    // to the sink that has the input's number.
    QList<AudioDevice> devices = app->working().devices;
    const auto decoy = deviceByUid("stereo_48k");
    ASSERT_TRUE(decoy);
    // The decoy carries the reply output's name and the number of stereo_48k, and stands first in
    // the list. A lookup that took inputs too would meet it before the real output and send the
    // speech to stereo_48k, which is why that sink is recorded as well.
    devices.prepend({decoy->id, "radio_tx", "Decoy input", 1, 0});
    showState(*app, [&](WorkingState& s) { s.devices = devices; });
    MonitorRecorder tx("radio_tx");
    MonitorRecorder other("stereo_48k");
    const std::size_t txBefore = tx.recording.size(), otherBefore = other.recording.size();
    say(*app, "Hello", 0.4);
    ASSERT_TRUE(waitUntil([&] { return !app->working().isSpeaking; }, 20s));
    waitUntil([] { return false; }, 300ms);
    // Copied into locals so that both ends of each range below belong to the same container.
    auto onTx = tx.recording.samples();
    auto onOther = other.recording.samples();
    // The end of the loud span is 0 when nothing loud was found, so above 0 means speech arrived
    // and exactly 0 means silence.
    EXPECT_GT(loudSpan({onTx.begin() + txBefore, onTx.end()}, 0.05f).second, 0u);
    EXPECT_EQ(loudSpan({onOther.begin() + otherBefore, onOther.end()}, 0.05f).second, 0u);
}

}  // namespace
