// The live transcript end to end with the demo models shipped with the program: a held-out
// Mayday of 19 s (data/demo/mayday.wav, "Mayday, Mayday, Mayday. This is yacht Resolute, …")
// is played into radio_rx of the private sound server in real time while the program listens
// to its monitor. The alert must be raised while the call is still being spoken, from the row
// marked in progress, and its sound must start then; when the call ends, the finished entry
// takes that row's place and keeps the alert, listed once.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <iostream>

#include "audio/audio_file.h"
#include "core/app_state.h"
#include "core/core_fixture.h"
#include "support/pulse_server.h"
#include "support/qt_printers.h"
#include "support/qt_wait.h"

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

class PulseLiveTranscript : public AppStateTest {
  protected:
    void SetUp() override {
        if (!serverUnavailable().isEmpty()) GTEST_SKIP() << serverUnavailable().toStdString();
        storeSetting("radioInputUID", "radio_rx.monitor");
        storeSetting("airLang", "en");
    }
};

TEST_F(PulseLiveTranscript, ALongMaydayRaisesTheAlertBeforeTheCallEnds) {
    const std::vector<float> call =
        AudioFile::load(QStringLiteral(QUORVANE_SOURCE_DIR "/data/demo/mayday.wav"));
    ASSERT_GT(call.size(), 15u * 16000) << "the call is meant to be long";
    const auto [firstLoud, lastLoud] = loudSpan(call, 0.1f);
    const auto speechEnds = std::chrono::milliseconds(lastLoud / 16);

    MonitorRecorder defaultOutput("stereo_48k", true);  // where the alert sound plays
    AppState::Options options = shippedOptions();
    const auto app = makeApp(std::move(options));
    ASSERT_TRUE(app->working().modelState.isReady()) << app->working().status.toStdString();
    ASSERT_TRUE(app->settings().liveTranscript()) << "on by default";
    app->toggleListening();
    ASSERT_TRUE(app->working().isListening) << app->working().status.toStdString();

    std::optional<Clock::time_point> alertAt;
    std::optional<Entry> alertRow;
    int alertsListed = 0;
    QObject::connect(app->alertsModel(), &QAbstractItemModel::rowsInserted, [&] {
        ++alertsListed;
        if (!alertAt) {
            alertAt = Clock::now();
            alertRow = app->alerts().last();
        }
    });

    // pacat plays in real time while the event loop runs, as it does in the program.
    QProcess pacat;
    pacat.start("pacat", {"--playback", "-d", "radio_rx", "--format=float32le", "--rate=16000",
                          "--channels=1", "--latency-msec=50", "--raw"});
    ASSERT_TRUE(pacat.waitForStarted(5000));
    const Clock::time_point sentAt = Clock::now();
    pacat.write(reinterpret_cast<const char*>(call.data()),
                static_cast<qint64>(call.size() * sizeof(float)));
    pacat.closeWriteChannel();
    ASSERT_TRUE(waitUntil([&] { return pacat.state() == QProcess::NotRunning; }, speechEnds + 15s));
    EXPECT_EQ(pacat.exitCode(), 0);

    ASSERT_TRUE(alertAt) << "no alert while the call was spoken";
    const auto raisedAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(*alertAt - sentAt);
    EXPECT_LT(raisedAfter, speechEnds) << "the alert came after the call had ended";
    EXPECT_TRUE(alertRow->inProgress) << "raised from the call in progress";
    EXPECT_TRUE(alertRow->reasons.contains(QStringLiteral("mayday")))
        << alertRow->reasons.join(", ").toStdString();
    std::cout << "alert " << raisedAfter.count() << " ms after the call began ("
              << speechEnds.count() << " ms of speech), on \"" << alertRow->original.toStdString()
              << "\"" << std::endl;

    // The finished entry takes the row's place and keeps the alert.
    ASSERT_TRUE(waitUntil(
        [&] {
            return app->working().pending == 0 && !app->entries().isEmpty() &&
                   !app->entries().last().inProgress;
        },
        60s));
    ASSERT_EQ(app->entries().size(), 1) << "a row left behind, or the call cut in two";
    const Entry& done = app->entries().first();
    EXPECT_EQ(done.id, alertRow->id);
    EXPECT_TRUE(done.original.startsWith(QStringLiteral("Mayday"), Qt::CaseInsensitive))
        << done.original.toStdString();
    ASSERT_TRUE(done.translated);
    EXPECT_TRUE(done.hasClip());
    ASSERT_EQ(app->alerts().size(), 1);
    EXPECT_EQ(app->alerts().first(), done);
    EXPECT_EQ(alertsListed, 1);

    // Its sound began on the default output while the call was still being spoken.
    const std::vector<Clock::time_point> rang = defaultOutput.recording.onsets(0);
    ASSERT_FALSE(rang.empty()) << "no alert sound";
    EXPECT_LT(rang.front(), sentAt + speechEnds);
    app->acknowledgeAllAlerts();
    app->stopListening();
}

}  // namespace
