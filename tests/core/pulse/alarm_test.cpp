// Alarms that wait for an answer, heard on the default output of the private sound server: the
// alert sound repeats until the alert is acknowledged, the count of waiting alerts follows, and
// an alert's clip plays back what was heard.

#include <gtest/gtest.h>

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

constexpr double repeat = 1.5;  // seconds between rings in these tests

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

class Alarms : public AppStateTest {
  protected:
    void SetUp() override {
        QUORVANE_REQUIRE_SERVER();
        storeSetting("modelFolder", steeredWhisperModel("Mayday, Mayday, we are sinking."));
        storeSetting("alertRepeat", repeat);
    }
};

TEST_F(Alarms, TheAlertRingsUntilItIsAcknowledgedAndItsClipPlaysBack) {
    MonitorRecorder out("stereo_48k", true);  // the default output meanwhile
    AppState::Options options = isolatedOptions();
    options.externalRadioFeed = true;
    const auto app = makeApp(options);
    app->toggleListening();
    ASSERT_TRUE(app->working().isListening);

    const std::size_t before = out.recording.size();
    feed(*app, toneBurst(0.8));
    ASSERT_TRUE(waitUntil([&] { return app->alerts().size() == 1; }));
    const auto listed = Clock::now();
    EXPECT_EQ(app->unacknowledgedAlerts(), 1);
    const Entry first = app->alerts().first();
    ASSERT_TRUE(first.hasClip()) << "the alert keeps what was heard";
    runEventLoopFor(std::chrono::milliseconds(int(2 * repeat * 1000 + 400)));
    std::vector<Clock::time_point> heard = out.recording.onsets(before);
    ASSERT_EQ(heard.size(), 3u) << "at once, then twice more";
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_NEAR(seconds(heard[i] - listed), double(i) * repeat, 0.25) << "ring " << i;
    }

    // A second alert: the count follows; acknowledging one leaves the other ringing.
    feed(*app, toneBurst(0.8));
    ASSERT_TRUE(waitUntil([&] { return app->alerts().size() == 2; }));
    EXPECT_EQ(app->unacknowledgedAlerts(), 2);
    app->acknowledgeAlert(first.id);
    EXPECT_EQ(app->unacknowledgedAlerts(), 1);
    ASSERT_TRUE(app->alerts().first().acknowledged);
    EXPECT_EQ(app->entries().at(app->entries().size() - 2).acknowledged,
              app->alerts().first().acknowledged)
        << "the same alert in the transcript";
    app->acknowledgeAlert(first.id);  // again: nothing changes
    EXPECT_EQ(app->unacknowledgedAlerts(), 1);
    const std::size_t stillRinging = out.recording.size();
    runEventLoopFor(std::chrono::milliseconds(int(repeat * 1000 + 300)));
    EXPECT_GE(out.recording.onsets(stillRinging).size(), 1u);

    // The shortcut answers every waiting alert: the sound stops.
    app->acknowledgeAllAlerts();
    const auto acknowledged = Clock::now();
    EXPECT_EQ(app->unacknowledgedAlerts(), 0);
    runEventLoopFor(std::chrono::milliseconds(int(2 * repeat * 1000)));
    for (const Clock::time_point ring : out.recording.onsets(stillRinging)) {
        EXPECT_LT(seconds(ring - acknowledged), 0.1) << "rang after the acknowledgement";
    }

    // The clip: the utterance as it was heard, on the default output.
    const std::size_t beforeClip = out.recording.size();
    app->playEntryClip(first.id);
    const double clipSeconds = first.clipSeconds;
    runEventLoopFor(std::chrono::milliseconds(int(clipSeconds * 1000 + 500)));
    const std::vector<float> s = out.recording.samples();
    const auto [from, to] = loudSpan({s.begin() + std::ptrdiff_t(beforeClip), s.end()}, 0.02f);
    ASSERT_GT(to, from) << "the clip was not heard";
    EXPECT_NEAR(double(to - from) / 16000, 0.8, 0.15) << "the tone burst of the utterance";
}

// Played from the logbook once it is written (nothing of it left in memory), or from memory when
// no logbook is kept; forgotten with its alert.
TEST_F(Alarms, AnAlertsClipPlaysFromTheLogbookOnceWrittenOrFromMemoryWithoutOne) {
    MonitorRecorder out("stereo_48k", true);
    for (const bool logbook : {true, false}) {
        SCOPED_TRACE(logbook ? "logbook" : "no logbook");
        AppState::Options options = isolatedOptions();
        options.externalRadioFeed = true;
        if (!logbook) options.logbookPath = QString();
        const auto app = makeApp(options);
        app->toggleListening();
        feed(*app, toneBurst(0.8));
        ASSERT_TRUE(waitUntil([&] { return app->alerts().size() == 1; }));
        const Entry alert = app->alerts().first();
        app->acknowledgeAlert(alert.id);
        if (logbook) {
            ASSERT_TRUE(waitUntil([&] { return app->alertClips().memoryBytes() == 0; }));
        }
        const std::optional<AlertClips::Source> source = app->alertClips().find(alert.id);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->flac.isEmpty(), logbook);
        EXPECT_EQ(source->row > 0, logbook);
        runEventLoopFor(1500ms);  // the alert sound has ended

        const std::size_t before = out.recording.size();
        app->playEntryClip(alert.id);
        runEventLoopFor(std::chrono::milliseconds(int(alert.clipSeconds * 1000 + 700)));
        const std::vector<float> s = out.recording.samples();
        const auto [from, to] = loudSpan({s.begin() + std::ptrdiff_t(before), s.end()}, 0.02f);
        ASSERT_GT(to, from) << "the clip was not heard";
        EXPECT_NEAR(double(to - from) / 16000, 0.8, 0.15) << "the tone burst of the utterance";

        app->clearAlerts();
        EXPECT_EQ(app->alertClips().size(), 1u) << "still in the transcript";
        app->clearEntries();
        EXPECT_EQ(app->alertClips().size(), 0u);
    }
}

}  // namespace
