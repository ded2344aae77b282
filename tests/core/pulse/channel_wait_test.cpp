// Listen-before-talk through the private sound server: another station's call played into
// radio_rx holds a reply back until it has ended; a composed Mayday goes out at once; a long
// call leads to the question, and a second press sends.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSignalSpy>

#include <thread>

#include "audio/espeak_engine.h"
#include "audio/speaker.h"
#include "core/app_state.h"
#include "core/core_fixture.h"
#include "support/pulse_server.h"
#include "support/qt_printers.h"
#include "support/qt_wait.h"
#include "support/steered_whisper_model.h"

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

const QString waiting = QStringLiteral("Канал занят — жду тишины…");

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Another station talking: espeak's voice at 22.05 kHz, played into radio_rx on a thread of its
// own; `ended` is when the player had played it out.
class Call {
  public:
    explicit Call(const QString& text) {
        samples_ = EspeakEngine::shared().render(text, Speaker::bestVoice("en-GB"), "en-GB", 160,
                                                 [] { return false; });
        for (float& s : samples_) s *= 0.8f;
        thread_ = std::thread([this] {
            play("radio_rx", EspeakEngine::shared().sampleRate(), 1, samples_);
            ended_ = Clock::now().time_since_epoch().count();
        });
    }
    ~Call() { thread_.join(); }
    bool over() const { return ended_.load() != 0; }
    Clock::time_point ended() const { return Clock::time_point(Clock::duration(ended_.load())); }
    double length() const { return double(samples_.size()) / EspeakEngine::shared().sampleRate(); }

  private:
    std::vector<float> samples_;
    std::atomic<Clock::rep> ended_{0};
    std::thread thread_;
};

const QString callText = "Marina Kaldera, this is Aurora, requesting a berth, over.";

class ChannelWait : public AppStateTest {
  protected:
    void SetUp() override {
        QUORVANE_REQUIRE_SERVER();
        storeSetting("modelFolder", steeredWhisperModel("Berth for tonight."));
        storeSetting("radioInputUID", "radio_rx.monitor");
        storeSetting("outputUID", "radio_tx");
        storeSetting("pttDelay", 0);
    }
    std::unique_ptr<AppState> listening() {
        auto app = makeApp();
        app->toggleListening();
        EXPECT_TRUE(app->working().isListening) << app->working().status.toStdString();
        runEventLoopFor(300ms);  // the capture runs, the floor settles on the quiet channel
        EXPECT_FALSE(app->channelBusy());
        return app;
    }
    static void reply(AppState& app, const QString& text) {
        app.setOutgoingLang("en");
        app.setOutgoingText(text);
        app.speakOutgoing();
    }
};

TEST_F(ChannelWait, AReplyWaitsForTheCallToEndThenGoesOut) {
    const auto app = listening();
    MonitorRecorder tx("radio_tx");
    const std::size_t before = tx.recording.size();
    Call call(callText);
    ASSERT_TRUE(waitUntil([&] { return app->channelBusy(); }, 5s)) << "the call was not heard";
    reply(*app, "Aurora, this is Nordlys, standing by.");
    EXPECT_TRUE(app->working().isWaitingForChannel);
    EXPECT_FALSE(app->working().isSpeaking);
    EXPECT_EQ(app->working().status, waiting);
    EXPECT_FALSE(app->gate()) << "the channel is still listened to while waiting";

    ASSERT_TRUE(waitUntil([&] { return app->working().isSpeaking; }, 20s));
    const auto began = Clock::now();
    ASSERT_TRUE(call.over()) << "went out while the call was still playing";
    EXPECT_FALSE(app->working().isWaitingForChannel);
    // The channel counts as free once the segmenter has heard the end of the call (its 0.9 s
    // hangover); the reply follows at the next look.
    const double after = seconds(began - call.ended());
    std::cout << "measured: the reply began " << after << " s after the call ended\n";
    EXPECT_GT(after, 0.0);
    EXPECT_LT(after, 2.0);
    ASSERT_TRUE(waitUntil([&] { return !app->working().isSpeaking; }, 20s));
    const auto samples = tx.recording.samples();
    const auto [first, last] =
        loudSpan({samples.begin() + std::ptrdiff_t(before), samples.end()}, 0.02f);
    ASSERT_GT(last, first) << "nothing was spoken";
    EXPECT_GT(tx.recording.timeOf(before + first), call.ended());
}

TEST_F(ChannelWait, AComposedMaydayIsNeverHeldBack) {
    const auto app = listening();
    app->settings().setScenario(Scenario::mayday);
    app->settings().setFields({QString(), QStringLiteral("Nordlys"), QString()});
    app->composeRequest();
    // The skipper fills in the fields: still the Mayday.
    QString text = app->working().outgoingText;
    text.replace(QRegularExpression("\\[[^\\]]*\\]"), "two");
    Call call(callText);
    ASSERT_TRUE(waitUntil([&] { return app->channelBusy(); }, 5s));
    app->setOutgoingText(text);
    app->speakOutgoing();
    EXPECT_TRUE(app->working().isSpeaking) << app->working().status.toStdString();
    EXPECT_FALSE(app->working().isWaitingForChannel);
    EXPECT_FALSE(call.over());
    app->stopSpeaking();
    ASSERT_TRUE(waitUntil([&] { return !app->working().isSpeaking; }, 10s));

    // A marina request composed after it is an ordinary reply again.
    ASSERT_TRUE(waitUntil([&] { return !app->channelBusy(); }, 10s));
    app->settings().setScenario(Scenario::enter);
    app->settings().setFields({QStringLiteral("Kaldera"), QStringLiteral("Nordlys"), QString()});
    app->composeRequest();
    Call second(callText);
    ASSERT_TRUE(waitUntil([&] { return app->channelBusy(); }, 5s));
    app->speakOutgoing();
    EXPECT_FALSE(app->working().isSpeaking);
    EXPECT_TRUE(app->working().isWaitingForChannel) << app->working().status.toStdString();
    app->stopSpeaking();
    EXPECT_FALSE(app->working().isWaitingForChannel);
}

TEST_F(ChannelWait, AfterTheLimitTheSkipperIsAskedAndASecondPressSends) {
    storeSetting("channelWait", 1.0);
    const auto app = listening();
    Call call(callText);
    ASSERT_TRUE(waitUntil([&] { return app->channelBusy(); }, 5s));
    const auto pressed = Clock::now();
    reply(*app, "Standing by.");
    ASSERT_TRUE(app->working().isWaitingForChannel);
    ASSERT_TRUE(waitUntil([&] { return app->working().status != waiting; }, 5s));
    EXPECT_NEAR(seconds(Clock::now() - pressed), 1.0, 0.2);
    EXPECT_TRUE(app->working().status.startsWith(QStringLiteral("Канал занят уже 1 с")))
        << app->working().status.toStdString();
    // Asked, it does not go by itself, not even when the channel clears.
    ASSERT_TRUE(waitUntil([&] { return !app->channelBusy(); }, 20s));
    runEventLoopFor(300ms);
    EXPECT_FALSE(app->working().isSpeaking);
    EXPECT_TRUE(app->working().isWaitingForChannel);
    app->speakOutgoing();
    EXPECT_TRUE(app->working().isSpeaking);
    EXPECT_FALSE(app->working().isWaitingForChannel);
    ASSERT_TRUE(waitUntil([&] { return !app->working().isSpeaking; }, 20s));

    // Pressed again before the limit: at once. The stop button while waiting: nothing goes out.
    ASSERT_TRUE(waitUntil([&] { return !app->channelBusy(); }, 20s));
    Call another(callText);
    ASSERT_TRUE(waitUntil([&] { return app->channelBusy(); }, 5s));
    reply(*app, "Standing by.");
    ASSERT_TRUE(app->working().isWaitingForChannel);
    app->speakOutgoing();
    EXPECT_TRUE(app->working().isSpeaking);
    app->stopSpeaking();
    ASSERT_TRUE(waitUntil([&] { return !app->working().isSpeaking; }, 10s));
    // The same call goes on: heard again once the feed is open.
    ASSERT_TRUE(waitUntil([&] { return app->channelBusy(); }, 5s));
    ASSERT_FALSE(another.over());
    reply(*app, "Standing by.");
    ASSERT_TRUE(app->working().isWaitingForChannel);
    app->stopSpeaking();
    EXPECT_EQ(app->working().lastTransmission, TransmissionOutcome::cancelled);
    EXPECT_FALSE(app->working().isWaitingForChannel);
    ASSERT_TRUE(waitUntil([&] { return another.over() && !app->channelBusy(); }, 20s));
    runEventLoopFor(300ms);
    EXPECT_FALSE(app->working().isSpeaking) << "a cancelled reply went out after all";
}

}  // namespace
