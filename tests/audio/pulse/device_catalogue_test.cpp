/*
 * Compares the device catalogue with what a live sound server really has. Null sinks are loaded
 * and unloaded through pactl to stand for devices being plugged in and out, and the results are
 * read back through AudioDevices::all and deviceByUid. The change tests keep the handle from
 * onChange alive while they count handler calls, resetting the count after a pause so that calls
 * from the subscription itself do not matter.
 */
#include "audio/audio_devices.h"

#include "support/pulse_server.h"

#include <gmock/gmock.h>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

// Returns the module index that pactl prints, which is needed to unload the sink again. Output
// that is not a number becomes 0, so callers can test for a result above 0.
int loadNullSink(const QString& name, int channels = 1) {
    return pactl({"load-module", "module-null-sink", "sink_name=" + name,
                  QString("channels=%1").arg(channels), "rate=48000",
                  "sink_properties=device.description=" + name})
        .trimmed()
        .toInt();
}

}  // namespace

TEST(AudioDevices, ListsTheSinksAndTheirMonitorsWithChannelCounts) {
    QUORVANE_REQUIRE_SERVER();
    struct Expect {
        const char* uid;
        const char* name;
        int in, out;
    };
    // A sink has only output channels and its monitor has the same number as inputs: the stereo
    // skipper_mic gives 0/2 and 2/0.
    const Expect table[] = {
        {"radio_rx", "Radio_RX", 0, 1},
        {"radio_rx.monitor", "Monitor of Radio_RX", 1, 0},
        {"radio_tx", "Radio_TX", 0, 1},
        {"skipper_mic", "Skipper_Mic", 0, 2},
        {"skipper_mic.monitor", "Monitor of Skipper_Mic", 2, 0},
    };
    const QList<AudioDevice> devices = AudioDevices::all();
    for (const Expect& e : table) {
        const auto d = deviceByUid(e.uid);
        ASSERT_TRUE(d) << e.uid;
        EXPECT_EQ(d->name, QString(e.name)) << e.uid;
        EXPECT_EQ(d->inputChannels, e.in) << e.uid;
        EXPECT_EQ(d->outputChannels, e.out) << e.uid;
    }
    // The server's own numbering: a sink's index is what `pactl` calls it.
    const QString sinks = pactl({"list", "short", "sinks"});
    // Each line of the short list starts with the index, a tab and the name, which is the shape
    // searched for here.
    EXPECT_THAT(
        sinks.toStdString(),
        testing::HasSubstr(QString("%1\tradio_tx").arg(deviceByUid("radio_tx")->id).toStdString()));
    // Nothing changed, so a second snapshot is equal field by field.
    EXPECT_EQ(AudioDevices::all(), devices);
}

TEST(AudioDevices, PlaceholderDevicesAreNeverListed) {
    QUORVANE_REQUIRE_SERVER();
    const int module = loadNullSink("auto_null");
    ASSERT_GT(module, 0);
    // Proves that the server does have the sink, so its absence below comes from the catalogue
    // leaving it out.
    EXPECT_TRUE(pactl({"list", "short", "sinks"}).contains("auto_null"));
    for (const AudioDevice& d : AudioDevices::all()) {
        EXPECT_FALSE(d.uid.startsWith("auto_null")) << d.uid.toStdString();
    }
    pactl({"unload-module", QString::number(module)});
}

TEST(AudioDevices, PluggingAndUnpluggingCallsTheHandlerOncePerBurst) {
    QUORVANE_REQUIRE_SERVER();
    int calls = 0;
    const auto watch = AudioDevices::onChange([&] { ++calls; });
    waitUntil([] { return false; }, 300ms);  // the subscription is in place
    calls = 0;

    const int module = loadNullSink("hotplug", 2);
    ASSERT_GT(module, 0);
    ASSERT_TRUE(waitUntil([&] { return calls > 0; }, 3s));
    // Waits on after the first call; otherwise a second call for the same burst could arrive after
    // the count was checked.
    waitUntil([] { return false; }, 300ms);
    // A new sink and its monitor (and the server's own change) arrive as one call.
    EXPECT_EQ(calls, 1);
    const auto sink = deviceByUid("hotplug");
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->outputChannels, 2);
    ASSERT_TRUE(deviceByUid("hotplug.monitor"));

    // Unplugging is counted separately, and it too must produce a single call.
    calls = 0;
    pactl({"unload-module", QString::number(module)});
    ASSERT_TRUE(waitUntil([&] { return calls > 0; }, 3s));
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(deviceByUid("hotplug"));
    EXPECT_FALSE(deviceByUid("hotplug.monitor"));
}

TEST(AudioDevices, AHandleThatIsGoneIsNotCalled) {
    QUORVANE_REQUIRE_SERVER();
    int calls = 0;
    auto watch = AudioDevices::onChange([&] { ++calls; });
    waitUntil([] { return false; }, 200ms);
    // Dropping the handle ends the subscription. The count is cleared afterwards, so only calls
    // made after the reset can fail the test.
    watch.reset();
    calls = 0;
    const int module = loadNullSink("hotplug_gone");
    // Gives a wrongly kept subscription time to fire, as the handler is expected to do nothing.
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(calls, 0);
    pactl({"unload-module", QString::number(module)});
}
