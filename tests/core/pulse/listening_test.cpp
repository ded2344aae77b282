// Listening through the private sound server: sound played into radio_rx is captured from its
// monitor, cut, recognised by a steered model, translated by a generated pack, and alerts
// sound on the default output. A capture whose device goes away stops listening.

#include <gtest/gtest.h>

#include <QSignalSpy>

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

// `count` finished entries and nothing waiting (the live transcript shows a call before it is cut).
bool finishedEntries(const AppState& app, qsizetype count) {
    return app.entries().size() == count && app.working().pending == 0 &&
           std::none_of(app.entries().begin(), app.entries().end(),
                        [](const Entry& e) { return e.inProgress; });
}

// Runs AppState's listening from start to stop with real audio. A test stores its settings, builds
// the app through appHearing, switches listening on and plays a tone into a sink whose monitor is
// the chosen input. The tone holds no words: the recognised text is the one given to the steered
// model, which is why entries can be compared exactly. Results arrive later than the call that
// causes them, so a test waits on the alerts, entries and pending count before it looks at them.
// Settings have to be stored before the app is made.
const QString sourceLost = QStringLiteral("Источник звука отключён — прослушивание остановлено");

class PulseListening : public AppStateTest {
  protected:
    void SetUp() override {
        if (!serverUnavailable().isEmpty()) GTEST_SKIP() << serverUnavailable().toStdString();
    }
    std::unique_ptr<AppState> appHearing(const QString& source, const std::string& text) {
        storeSetting("modelFolder", steeredWhisperModel(text));
        storeSetting("radioInputUID", source);
        auto app = makeApp();
        EXPECT_TRUE(app->working().modelState.isReady()) << app->working().status.toStdString();
        return app;
    }
    // One second of tone at half scale, framed in silence (48 kHz mono).
    static void speakInto(const QString& sink) { play(sink, 48000, 1, tone(48000, {1.0f}, 1.0)); }
};

TEST_F(PulseListening, SoundOnTheRadioBecomesAnAlertWithItsSound) {
    installPack(packsRoot(home), "en", "ru");
    MonitorRecorder defaultOutput("stereo_48k", true);  // where the alert sound must play
    const auto app = appHearing("radio_rx.monitor", "Mayday mayday.");
    QList<int> pending;
    QObject::connect(app.get(), &AppState::pendingChanged, [&](int p) { pending << p; });
    double loudest = 0;
    QObject::connect(app.get(), &AppState::levelChanged,
                     [&](double v) { loudest = std::max(loudest, v); });

    app->toggleListening();
    ASSERT_TRUE(app->working().isListening) << app->working().status.toStdString();
    EXPECT_EQ(app->working().status, QStringLiteral("Слушаю эфир…"));
    const std::size_t quietUntil = defaultOutput.recording.size();
    speakInto("radio_rx");
    // The finished entry (the live transcript shows the call before it is cut).
    ASSERT_TRUE(waitUntil([&] {
        return app->alerts().size() == 1 && !app->alerts().first().inProgress &&
               app->working().pending == 0;
    }));
    EXPECT_EQ(app->entries().size(), 1);
    EXPECT_EQ(app->entries().first(), app->alerts().first());
    EXPECT_EQ(app->entries().first().original, QStringLiteral("Mayday mayday."));
    EXPECT_TRUE(app->entries().first().translated);
    EXPECT_EQ(pending, (QList<int>{1, 0}));
    // A half-scale sine reads -9 dB: 0.85 of the meter.
    EXPECT_NEAR(loudest, (60 + 20 * std::log10(0.5 / std::sqrt(2.0))) / 60, 0.05);

    // The chime (0.73 s) on the default output, not on the radio.
    ASSERT_TRUE(waitUntil([&] { return defaultOutput.recording.size() > quietUntil + 16000; }, 5s));
    waitUntil([] { return false; }, 1000ms);
    EXPECT_GT(defaultOutput.recording.loudLength(quietUntil), 8000u)
        << "no alert sound on the default output";
    app->stopListening();
    EXPECT_EQ(app->working().status, QStringLiteral("Прослушивание остановлено"));
}

TEST_F(PulseListening, ARadioInputThatGoesAwayStopsListeningAndTheNextStartWorks) {
    const auto load = [] {
        return pactl({"load-module", "module-null-sink", "sink_name=rx_cable", "rate=48000",
                      "channels=1"})
            .trimmed();
    };
    QString module = load();
    ASSERT_FALSE(module.isEmpty());
    const auto app = appHearing("rx_cable.monitor", "Hello.");
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::any_of(app->working().devices.begin(), app->working().devices.end(),
                               [](const AudioDevice& d) { return d.uid == "rx_cable.monitor"; });
        },
        5s));
    app->toggleListening();
    ASSERT_TRUE(app->working().isListening) << app->working().status.toStdString();
    speakInto("rx_cable");
    ASSERT_TRUE(waitUntil([&] {
        return app->working().pending > 0 ||
               (!app->entries().isEmpty() && !app->entries().first().inProgress);
    }));

    pactl({"unload-module", module});
    ASSERT_TRUE(waitUntil([&] { return !app->working().isListening; }, 5s));
    // The device list follows at once, and the status keeps the reason.
    ASSERT_TRUE(waitUntil([&] { return app->working().status == sourceLost; }, 2s))
        << app->working().status.toStdString();
    EXPECT_EQ(app->working().level, 0.0);
    ASSERT_TRUE(waitUntil([&] { return finishedEntries(*app, 1); }))
        << "the utterance cut before the loss was not processed";

    // Plugged in again, the next start finds it. (Once the list has dropped the old device:
    // before that, finding the name in it says nothing about the new one.)
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::none_of(app->working().devices.begin(), app->working().devices.end(),
                                [](const AudioDevice& d) { return d.uid == "rx_cable.monitor"; });
        },
        5s));
    module = load();
    ASSERT_FALSE(module.isEmpty());
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::any_of(app->working().devices.begin(), app->working().devices.end(),
                               [](const AudioDevice& d) { return d.uid == "rx_cable.monitor"; });
        },
        5s));
    app->toggleListening();
    ASSERT_TRUE(app->working().isListening) << app->working().status.toStdString();
    speakInto("rx_cable");
    ASSERT_TRUE(waitUntil([&] { return finishedEntries(*app, 2); }));
    app->toggleListening();
    pactl({"unload-module", module});
}

TEST_F(PulseListening, TheSkippersRecordingMutesTheRadio) {
    storeSetting("myMicUID", "skipper_mic.monitor");
    const auto app = appHearing("radio_rx.monitor", "Hello.");
    QList<int> pending;
    QObject::connect(app.get(), &AppState::pendingChanged, [&](int p) { pending << p; });
    app->toggleListening();
    app->toggleMyRecording();
    ASSERT_TRUE(app->working().isRecordingMine) << app->working().status.toStdString();
    EXPECT_TRUE(app->gate());
    speakInto("radio_rx");
    waitUntil([] { return false; }, 1500ms);
    EXPECT_TRUE(pending.isEmpty()) << "the radio was heard while the skipper recorded";
    app->toggleMyRecording();
    EXPECT_FALSE(app->gate());
    ASSERT_TRUE(waitUntil([&] { return !app->working().isBusyMine; }));
    speakInto("radio_rx");
    ASSERT_TRUE(waitUntil([&] { return finishedEntries(*app, 1); }));
    app->toggleListening();
}

TEST_F(PulseListening, AnAbsentInputFallsBackToTheDefaultWithAWarning) {
    const auto app = appHearing("unplugged_long_ago.monitor", "Hello.");
    QStringList texts;
    QObject::connect(app.get(), &AppState::statusChanged, [&](const QString& s) { texts << s; });
    app->toggleListening();
    EXPECT_TRUE(app->working().isListening);
    EXPECT_EQ(texts, (QStringList{"Выбранное устройство не подключено — использую системное",
                                  "Слушаю эфир…"}));
    EXPECT_EQ(app->settings().radioInputUID(),
              QStringLiteral("unplugged_long_ago.monitor"));  // kept
    app->toggleListening();
}

}  // namespace
