#include "audio/sound_player.h"
#include "audio/audio_capture.h"

#include "support/pulse_server.h"

#include <QTemporaryDir>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

const QString sounds = QStringLiteral(QUORVANE_BINARY_DIR "/share/quorvane/sounds");

// Makes stereo_48k the default output for one test and records its monitor.
struct DefaultOutputRecorder : MonitorRecorder {
    DefaultOutputRecorder() : MonitorRecorder("stereo_48k", true) {}
};

}  // namespace

TEST(SoundPlayer, PlaysBothSoundsOnTheDefaultOutput) {
    QUORVANE_REQUIRE_SERVER();
    struct Case {
        Sound sound;
        double seconds;  // the generated file's length
    };
    for (const Case c : {Case{Sound::alert, 0.73}, Case{Sound::beep, 0.15}}) {
        DefaultOutputRecorder out;
        SoundPlayer player(sounds);
        ASSERT_TRUE(player.has(c.sound));
        // The monitor may have recorded samples before play(); this count marks how many to
        // discard.
        const std::size_t before = out.recording.size();
        player.play(c.sound);
        EXPECT_TRUE(waitUntil([&] { return player.playing() == 0; }, 5s));
        waitUntil([] { return false; }, 200ms);
        auto s = out.recording.samples();
        s.erase(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(before));
        // The low threshold counts quiet parts of the sound towards its length.
        const auto [first, last] = loudSpan(s, 0.005f);
        ASSERT_GT(last, first);
        // The tolerance grows with the length: about 0.2 s for the 0.73 s alert and 0.08 s for the
        // 0.15 s beep.
        EXPECT_NEAR(double(last - first) / 16000, c.seconds, 0.05 + c.seconds * 0.2);
    }
}

TEST(SoundPlayer, MissingFilesMeanSilenceNotFailure) {
    QUORVANE_REQUIRE_SERVER();
    QTemporaryDir empty;
    SoundPlayer player(empty.path());
    EXPECT_FALSE(player.has(Sound::alert));
    EXPECT_FALSE(player.has(Sound::beep));
    player.play(Sound::alert);
    // Nothing may be counted as playing for a missing file, or a wait for zero would never end.
    EXPECT_EQ(player.playing(), 0);
}

// A player destroyed while its sound plays out: the drain it asked for is answered after the
// stream is gone, and that answer must not reach the freed stream, nor may the flush of the
// unfinished sound leave its operation behind (the sanitize build sees both).
TEST(SoundPlayer, DestroyedWhileASoundPlaysOut) {
    QUORVANE_REQUIRE_SERVER();
    DefaultOutputRecorder out;
    for (const auto delay : {20ms, 50ms, 80ms, 110ms}) {
        SCOPED_TRACE(delay.count());
        auto player = std::make_unique<SoundPlayer>(sounds);
        player->play(Sound::beep);  // shorter than the stream's buffer: drained at once
        waitUntil([] { return false; }, delay);
        EXPECT_EQ(player->playing(), 1);
        player.reset();
        waitUntil([] { return false; }, 300ms);  // the server's late answers arrive meanwhile
    }
}
