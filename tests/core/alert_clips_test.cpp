// Where alerts' clips are kept: FLAC in memory until the logbook holds them, within a bound that
// never lets a distress call's clip go.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/alert_clips.h"
#include "language/alert_detector.h"
#include "logbook/clip_codec.h"

using namespace quorvane;

namespace {

// A voice-like tone; `seconds` long at 16 kHz.
std::vector<float> call(double seconds, double hz) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.3 * std::sin(2 * std::numbers::pi * hz * double(i) / 16000));
    return samples;
}

// An id can be known without its sound: after a clip is let go or stored, find() still returns an
// entry, but with empty FLAC data. Both parts are therefore checked, and an unknown id gives false
// too.
bool inMemory(const AlertClips& clips, const QUuid& id) {
    const auto source = clips.find(id);
    return source && !source->flac.isEmpty();
}

}  // namespace

TEST(AlertClips, DistressCallsAreToldFromOtherAlerts) {
    const struct {
        const char* heard;
        bool distress;
    } cases[] = {
        {"Mayday, Mayday, Mayday, this is yacht Nordlys, we are sinking", true},
        {"May day may day, engine room on fire", true},
        {"Mayday relay, mayday relay, this is Olympia Radio", true},
        {"Мэйдэй, мэйдэй, тонем", true},
        {"SOS, SOS, we need assistance", true},
        {"Подаём сигнал бедствия", true},
        {"Pan-pan, pan-pan, engine failure, taking on water", false},
        {"Fire on board, man overboard", false},
        {"Gale warning for sea area Saronikos", false},
        {"Человек за бортом!", false},
    };
    for (const auto& c : cases) {
        const QStringList labels = AlertDetector::detect({QString::fromUtf8(c.heard)});
        // Each sentence must raise some alert, so a false in the table means an alert of another
        // kind, not a sentence the detector missed.
        ASSERT_FALSE(labels.isEmpty()) << c.heard;
        EXPECT_EQ(isDistressCall(labels), c.distress) << c.heard;
    }
    EXPECT_FALSE(isDistressCall({}));
}

TEST(AlertClips, AClipInMemoryIsTheSoundAsHeard) {
    AlertClips clips;
    const QUuid id = QUuid::createUuid();
    const std::vector<float> heard = call(1.5, 440);
    clips.keep(id, heard, false);
    const auto source = clips.find(id);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->row, 0);
    const std::vector<float> played = ClipCodec::decode(source->flac);
    ASSERT_EQ(played.size(), heard.size());
    // Encoding turns floats into integers, so values may differ by a rounding step, but the length
    // must match exactly. Checking every 97th sample covers the whole clip.
    for (std::size_t i = 0; i < heard.size(); i += 97) ASSERT_NEAR(played[i], heard[i], 1e-4);
    // 24000 floats take 96000 bytes; half of that, 48000, is what plain 16-bit samples would need.
    // Staying below it takes real compression.
    EXPECT_LT(clips.memoryBytes(), qint64(heard.size() * sizeof(float) / 2))
        << "compressed, not floats";

    EXPECT_FALSE(clips.find(QUuid::createUuid()));
    clips.keep(QUuid::createUuid(), std::vector<float>{}, false);
    EXPECT_EQ(clips.size(), 1u) << "nothing to keep for an empty clip";
}

TEST(AlertClips, TheBoundLetsTheOldestOrdinaryClipsGoButNeverADistressCall) {
    // The size of an encoded clip depends on the encoder, so the bound is worked out from a real
    // one. The extra half clip leaves room for tones that compress a little differently.
    const qint64 oneClip = ClipCodec::encode(call(4, 300)).size();
    AlertClips clips(3 * oneClip + oneClip / 2);  // room for three
    const QUuid mayday = QUuid::createUuid();
    clips.keep(mayday, call(4, 300), true);
    std::vector<QUuid> ordinary;
    for (int n = 0; n < 12; ++n) {
        ordinary.push_back(QUuid::createUuid());
        clips.keep(ordinary.back(), call(4, 300 + 50 * n), false);
        // The limit is 3.75 clips, a quarter of a clip above the bound and still too little for a
        // fourth one.
        EXPECT_LE(clips.memoryBytes(), 3 * oneClip + oneClip / 2 + oneClip / 4) << n;
    }
    EXPECT_TRUE(inMemory(clips, mayday)) << "the oldest, but a distress call";
    EXPECT_TRUE(inMemory(clips, ordinary.back()));
    EXPECT_FALSE(inMemory(clips, ordinary.front()));
    // One distress call and twelve ordinary alerts: letting a clip go drops its sound, not its
    // entry.
    EXPECT_EQ(clips.size(), 13u) << "a let-go clip can still come back from the logbook";

    // Distress calls alone may pass the bound: none is ever let go before the logbook has it.
    std::vector<QUuid> distress;
    // With the first call this makes seven distress clips against room for three and a half. They
    // push out the remaining ordinary clips, even the newest.
    for (int n = 0; n < 6; ++n) {
        distress.push_back(QUuid::createUuid());
        clips.keep(distress.back(), call(4, 900 + 20 * n), true);
    }
    for (const QUuid& id : distress) EXPECT_TRUE(inMemory(clips, id));
    EXPECT_TRUE(inMemory(clips, mayday));
    for (const QUuid& id : ordinary) EXPECT_FALSE(inMemory(clips, id));

    // Once written, the logbook row is where it is played from; the memory is free.
    clips.stored(mayday, 41);
    for (std::size_t n = 0; n < distress.size(); ++n) clips.stored(distress[n], qint64(50 + n));
    // This clip's sound was let go earlier; the row number alone makes it findable again.
    clips.stored(ordinary.front(), 7);
    EXPECT_EQ(clips.memoryBytes(), 0);
    EXPECT_EQ(clips.find(mayday)->row, 41);
    EXPECT_EQ(clips.find(ordinary.front())->row, 7);
    EXPECT_EQ(clips.find(ordinary.back())->row, 0) << "let go, not written: nowhere";
}

TEST(AlertClips, AClipIsForgottenWhenItsAlertHasLeftTheListsNotBeforeItWasListed) {
    AlertClips clips;
    const QUuid shown = QUuid::createUuid(), waiting = QUuid::createUuid(),
                kept = QUuid::createUuid();
    for (const QUuid& id : {shown, waiting, kept}) clips.keep(id, call(1, 500), false);
    clips.listed(shown);
    clips.listed(kept);
    const qint64 before = clips.memoryBytes();
    // The function passed in says which alerts are still in a list. It returns false for the
    // waiting clip as well, which stays only because listed() was never called for it.
    clips.retain([&](const QUuid& id) { return id == kept; });
    EXPECT_FALSE(clips.find(shown)) << "listed, then gone from both lists";
    EXPECT_TRUE(clips.find(waiting)) << "on its way to the lists (the logbook writes it first)";
    EXPECT_TRUE(clips.find(kept));
    EXPECT_EQ(clips.size(), 2u);
    // Only the sound of the dropped clip is freed; the other two stay in memory.
    EXPECT_LT(clips.memoryBytes(), before);
}
