/*
 * Checks audio capture against a live sound server: a test finds a source by its uid, starts a
 * capture on it and examines what the onSamples callback delivers. Tones played into a sink come
 * back through that sink's monitor source, so level, length and channel mixing can be measured on
 * 16 kHz mono samples. Other tests cover starting, stopping, unknown devices and a device that
 * goes away during capture. The chunks are gathered in a Recording, and a waitUntil whose
 * condition is never true serves as a fixed pause.
 */
#include "audio/audio_capture.h"
#include "audio/audio_error.h"

#include "support/pulse_server.h"

#include <atomic>
#include <cmath>
#include <iostream>
#include <numbers>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

// About 0.354, the 0 dB reference for the level check.
constexpr double fullTone = 0.5 / std::numbers::sqrt2;  // RMS of a 0.5-amplitude sine

// The factor is 20 because the ratio is one of amplitudes: 1 gives 0 dB and 0.5 gives about -6 dB.
double dB(double ratio) {
    return 20 * std::log10(ratio);
}

// Uses EXPECT because a gtest ASSERT cannot return from a function that has a result. An unknown
// uid therefore marks the test failed, yields 0 and lets it run on.
quint32 idOf(const QString& uid) {
    const auto d = deviceByUid(uid);
    EXPECT_TRUE(d) << uid.toStdString();
    return d ? d->id : 0;
}

// Captures `source` while `frames` are played into `sink`, plus a little before and after.
std::vector<float> captureWhilePlaying(const QString& source, const QString& sink, int rate,
                                       int channels, const std::vector<float>& frames) {
    // Declared before the capture so that it is destroyed after it; the callback holds a reference
    // to it.
    Recording recording;
    AudioCapture capture;
    capture.onSamples = [&](std::vector<float> chunk) { recording.add(std::move(chunk)); };
    capture.start(idOf(source));
    // Samples must already be flowing before the tone is played, or its beginning would be lost.
    // The result is not checked here, so a timeout shows up later as missing sound.
    waitUntil([&] { return recording.size() > 3200; }, 3s);  // 0.2 s of lead-in
    play(sink, rate, channels, frames);
    // Leaves time for the end of the tone to arrive before the capture stops.
    waitUntil([] { return false; }, 300ms);
    capture.stop();
    return recording.samples();
}

}  // namespace

// PrintTo is a friend so that gtest finds it by argument-dependent lookup and shows a failing case
// in readable form.
struct ToneCase {
    const char* sink;
    int rate;
    int channels;
    friend void PrintTo(const ToneCase& c, std::ostream* os) {
        *os << c.sink << " " << c.rate << " Hz " << c.channels << " ch";
    }
};

class CaptureTone : public testing::TestWithParam<ToneCase> {};

TEST_P(CaptureTone, ArrivesAs16kMonoWithItsLevelAndLength) {
    QUORVANE_REQUIRE_SERVER();
    const ToneCase c = GetParam();
    constexpr double seconds = 2.0;
    const auto frames = tone(c.rate, std::vector<float>(c.channels, 1.0f), seconds);
    // The same signal goes to every channel, so averaging them to mono must leave the level
    // unchanged.
    const auto got =
        captureWhilePlaying(QString(c.sink) + ".monitor", c.sink, c.rate, c.channels, frames);
    // The threshold is half the tone's peak of 0.5, well above silence. The two seconds should
    // span 32000 samples, give or take 160.
    const auto [first, last] = loudSpan(got, 0.25f);
    ASSERT_GT(last, first) << "no tone captured";
    // One input second gives 16000 output samples.
    EXPECT_NEAR(double(last - first), 16000 * seconds, 16000 * seconds * 0.005);
    // Drops 0.1 s at each end so that the tone's edges do not pull the RMS down.
    const double level = rms(got, first + 1600, last - 1600);
    EXPECT_NEAR(dB(level / fullTone), 0.0, 0.5) << "rms " << level;
    std::cout << "measured: " << (last - first) << " samples for " << seconds << " s, level "
              << dB(level / fullTone) << " dB\n";
}

// The sink name becomes part of the test name, so it must be unique here and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sources, CaptureTone,
                         testing::Values(ToneCase{"stereo_48k", 48000, 2},
                                         ToneCase{"skipper_mic", 44100, 2},
                                         ToneCase{"radio_rx", 48000, 1}),
                         [](const auto& info) { return std::string(info.param.sink); });

TEST(AudioCapture, OppositeChannelsAverageToSilence) {
    QUORVANE_REQUIRE_SERVER();
    // One second with the channels in opposite sign, then half a second in the same sign.
    auto frames = tone(48000, {1.0f, -1.0f}, 1.0);
    const auto same = tone(48000, {1.0f, 1.0f}, 0.5);
    frames.insert(frames.end(), same.begin(), same.end());
    const auto got = captureWhilePlaying("stereo_48k.monitor", "stereo_48k", 48000, 2, frames);
    const auto [first, last] = loudSpan(got, 0.25f);
    ASSERT_GT(last, first);
    // Only the same-sign half second is heard, so the first second averaged to nothing.
    EXPECT_NEAR(double(last - first), 8000, 8000 * 0.01);
    // Also keeps first - 15000 below from wrapping around, since the indexes are unsigned.
    ASSERT_GT(first, 16000u);
    // The cancelled second fills the 16000 samples before the loud part, so this window lies
    // inside it. The last 200 samples are left out to keep clear of the transition.
    EXPECT_LT(rms(got, first - 15000, first - 200), 1e-3);
}

TEST(AudioCapture, StopEndsDeliveryAndTwoCapturesAreIndependent) {
    QUORVANE_REQUIRE_SERVER();
    Recording radio, mic;
    AudioCapture radioCapture, micCapture;
    radioCapture.onSamples = [&](std::vector<float> c) { radio.add(std::move(c)); };
    micCapture.onSamples = [&](std::vector<float> c) { mic.add(std::move(c)); };
    radioCapture.start(idOf("radio_rx.monitor"));
    micCapture.start(idOf("skipper_mic.monitor"));
    // Both streams must be live first; otherwise a silent mic would prove nothing about
    // independence.
    ASSERT_TRUE(waitUntil([&] { return radio.size() > 1600 && mic.size() > 1600; }, 3s));
    play("radio_rx", 48000, 1, tone(48000, {1.0f}, 0.5));
    waitUntil([] { return false; }, 200ms);
    EXPECT_GT(loudSpan(radio.samples(), 0.25f).second, 0u);
    // The mic threshold is far lower than the radio one, so even a faint leak of the radio tone
    // would be caught.
    EXPECT_EQ(loudSpan(mic.samples(), 0.01f).second, 0u);

    radioCapture.stop();
    EXPECT_FALSE(radioCapture.isRunning());
    // Both counts are read after stop(), so a chunk delivered later to the stopped capture would
    // show as growth.
    const std::size_t stoppedAt = radio.size();
    const std::size_t micAt = mic.size();
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(radio.size(), stoppedAt);
    // The 300 ms pause is worth about 4800 samples; asking for more than 1600 leaves room for
    // buffering.
    EXPECT_GT(mic.size(), micAt + 1600);  // the other capture goes on
}

TEST(AudioCapture, StartingTwiceLeavesOneStream) {
    QUORVANE_REQUIRE_SERVER();
    // The server may already have recording streams, so the checks below compare against this
    // count and not against zero.
    const int before = countLines(pactl({"list", "short", "source-outputs"}));
    AudioCapture capture;
    capture.start(idOf("radio_rx.monitor"));
    // Starting again must replace the first stream: leaving it open would make the count before +
    // 2.
    capture.start(idOf("radio_tx.monitor"));
    EXPECT_TRUE(capture.isRunning());
    EXPECT_EQ(countLines(pactl({"list", "short", "source-outputs"})), before + 1);
    capture.stop();
    capture.stop();  // a second stop does nothing
    EXPECT_EQ(countLines(pactl({"list", "short", "source-outputs"})), before);
}

TEST(AudioCapture, StopWithoutStartAndRunWithoutCallbackAreHarmless) {
    QUORVANE_REQUIRE_SERVER();
    AudioCapture capture;
    capture.stop();
    EXPECT_FALSE(capture.isRunning());
    capture.start(std::nullopt);  // the server's default source, no onSamples
    EXPECT_TRUE(capture.isRunning());
    waitUntil([] { return false; }, 200ms);
    capture.stop();
}

TEST(AudioCapture, UnknownDeviceGivesTheDeviceSelectionError) {
    QUORVANE_REQUIRE_SERVER();
    AudioCapture capture;
    try {
        capture.start(987654);
        // FAIL returns from the test, so a start that wrongly succeeds does not go on to the
        // checks below.
        FAIL() << "started on a device that does not exist";
    } catch (const AudioError& e) {
        EXPECT_EQ(e.kind(), AudioError::Kind::deviceSelection);
        // The expected text is built from the error's own code, so the test does not depend on a
        // particular number, only on it being nonzero.
        EXPECT_EQ(e.description(),
                  QString("Не удалось выбрать аудиоустройство (код %1)").arg(e.code()));
        EXPECT_NE(e.code(), 0);
    }
    EXPECT_FALSE(capture.isRunning());
}

TEST(AudioCapture, ReportsItsEndOnceWhenItsDeviceGoesAwayButNotWhenStopped) {
    QUORVANE_REQUIRE_SERVER();
    // On success pactl prints the index of the new module, which is needed later to unload it;
    // empty output means that loading failed.
    const QString module =
        pactl({"load-module", "module-null-sink", "sink_name=unplugged", "rate=16000"}).trimmed();
    ASSERT_FALSE(module.isEmpty());
    ASSERT_TRUE(waitUntil([] { return deviceByUid("unplugged.monitor").has_value(); }, 2s));

    // The counters are atomic so that they hold up whichever thread runs onEnded.
    std::atomic<int> stoppedEnds = 0;
    AudioCapture stopped;
    stopped.onEnded = [&] { ++stoppedEnds; };
    stopped.start(idOf("radio_rx.monitor"));

    std::atomic<int> ends = 0;
    Recording recording;
    AudioCapture capture;
    capture.onSamples = [&](std::vector<float> chunk) { recording.add(std::move(chunk)); };
    capture.onEnded = [&] { ++ends; };
    capture.start(idOf("unplugged.monitor"));
    ASSERT_TRUE(waitUntil([&] { return recording.size() > 0; }, 3s));
    // Stopped on request while its device still exists, so its onEnded must stay silent to the end
    // of the test.
    stopped.stop();

    pactl({"unload-module", module});
    ASSERT_TRUE(waitUntil([&] { return ends > 0; }, 3s)) << "the end was not reported";
    // Taken once the end has been reported; any growth after this would mean samples following
    // onEnded.
    const std::size_t atEnd = recording.size();
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(recording.size(), atEnd) << "samples after the end";
    EXPECT_TRUE(capture.isRunning());  // until stop(), which must still be harmless
    capture.stop();
    EXPECT_FALSE(capture.isRunning());
    // Checked after stop() as well, so a second report caused by stopping would be seen.
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(stoppedEnds, 0);

    // The next start after the device is back works.
    const QString again =
        pactl({"load-module", "module-null-sink", "sink_name=unplugged", "rate=16000"}).trimmed();
    ASSERT_TRUE(waitUntil([] { return deviceByUid("unplugged.monitor").has_value(); }, 2s));
    Recording more;
    // The new Recording is declared after the capture and is destroyed before it, so delivery has
    // to be stopped before the test returns.
    capture.onSamples = [&](std::vector<float> chunk) { more.add(std::move(chunk)); };
    capture.start(idOf("unplugged.monitor"));
    EXPECT_TRUE(waitUntil([&] { return more.size() > 0; }, 3s));
    capture.stop();
    pactl({"unload-module", again});
}
