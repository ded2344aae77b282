#include "audio/segmenter.h"

#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <numbers>
#include <string>
#include <vector>

using quorvane::Segmenter;

// feed() runs on the audio thread and must not allocate except for a delivered utterance; this
// test program counts every allocation (support/allocation_counter.h) to check it.

namespace {

constexpr int kFrame = Segmenter::frameSize;

float amplitude(float db) {
    return std::pow(10.0f, db / 20.0f);
}

// Test signals built frame by frame. Noise is deterministic and every sample differs, so a
// delivered utterance can be located exactly in the input.
class Signal {
  public:
    Signal& silence(int frames) {
        samples_.insert(samples_.end(), std::size_t(frames) * kFrame, 0.0f);
        return *this;
    }
    // Square wave (period 40 samples, 400 Hz): its RMS is exactly the amplitude.
    Signal& square(int frames, float db) {
        const float a = amplitude(db);
        for (int i = 0; i < frames * kFrame; ++i) samples_.push_back((i / 20) % 2 ? -a : a);
        return *this;
    }
    Signal& sine(int frames, float peak, double hz) {
        for (int i = 0; i < frames * kFrame; ++i) {
            samples_.push_back(peak * float(std::sin(2 * std::numbers::pi * hz * i / 16000.0)));
        }
        return *this;
    }
    // Uniform white noise whose RMS is `db` (each frame within a few tenths of a dB).
    Signal& noise(int frames, float db) {
        const float b = amplitude(db) * std::sqrt(3.0f);
        for (int i = 0; i < frames * kFrame; ++i) {
            state_ = state_ * 1664525u + 1013904223u;
            const float u = float(state_ >> 8) / float(1u << 24);  // [0, 1)
            samples_.push_back(b * (2.0f * u - 1.0f));
        }
        return *this;
    }

    const std::vector<float>& samples() const { return samples_; }
    std::vector<float> frames(int from, int to) const {
        return {samples_.begin() + std::ptrdiff_t(from) * kFrame,
                samples_.begin() + std::ptrdiff_t(to) * kFrame};
    }

  private:
    std::vector<float> samples_;
    std::uint32_t state_ = 12345;
};

// Records what the segmenter reports, in order.
struct Recorder {
    std::vector<std::vector<float>> utterances;
    std::vector<float> levels;
    std::string events;  // 'u' per utterance, 'l' per level

    explicit Recorder(Segmenter& s) {
        s.onUtterance = [this](std::vector<float> u) {
            utterances.push_back(std::move(u));
            events += 'u';
        };
        s.onLevel = [this](float level) {
            levels.push_back(level);
            events += 'l';
        };
    }
};

// Feeds in chunks of awkward, varying sizes, as capture delivers them.
void feedChunked(Segmenter& s, const std::vector<float>& samples) {
    static constexpr std::array<std::size_t, 9> sizes = {1, 7, 319, 320, 321, 1000, 4096, 160, 0};
    std::size_t pos = 0;
    for (std::size_t k = 0; pos < samples.size(); ++k) {
        const std::size_t n = std::min(sizes[k % sizes.size()], samples.size() - pos);
        s.feed(std::span(samples).subspan(pos, n));
        pos += n;
    }
}

void feedFrames(Segmenter& s, const Signal& signal, int from, int to) {
    const std::vector<float> part = signal.frames(from, to);
    s.feed(part);
}

}  // namespace

TEST(Segmenter, StartsWithItsDefaults) {
    Segmenter s;
    EXPECT_EQ(s.sensitivityDB(), 9.0f);
    EXPECT_EQ(s.floorDB(), -50.0f);
    EXPECT_FALSE(s.inSpeech());
    s.setSensitivityDB(14.5f);
    EXPECT_EQ(s.sensitivityDB(), 14.5f);
}

TEST(Segmenter, PartialFrameWaitsForTheRest) {
    Segmenter s;
    Recorder r(s);
    const std::vector<float> frame = Signal().square(1, -20.0f).samples();
    s.feed(std::span(frame).first(319));
    ASSERT_EQ(r.levels.size(), 1u);
    EXPECT_EQ(r.levels[0], -120.0f);
    EXPECT_EQ(s.floorDB(), -50.0f);  // no frame processed
    s.feed(std::span(frame).subspan(319));
    ASSERT_EQ(r.levels.size(), 2u);
    EXPECT_NEAR(r.levels[1], -20.0f, 1e-3f);
    EXPECT_NEAR(s.floorDB(), -50.0f + 0.003f * 30.0f, 1e-4f);
    s.feed({});  // empty calls are harmless and still report
    EXPECT_EQ(r.levels.back(), -120.0f);
    EXPECT_EQ(r.events, "lll");
}

TEST(Segmenter, ThousandSamplesMakeThreeFramesAndKeepForty) {
    // Digital silence halves the floor's distance to -140 dB per frame, which counts frames.
    Segmenter s;
    Recorder r(s);
    const std::vector<float> zeros(1000, 0.0f);
    s.feed(zeros);
    EXPECT_EQ(r.levels, std::vector<float>{-120.0f});  // the report never goes below -120
    EXPECT_NEAR(s.floorDB(), -140.0f + 90.0f / 8, 1e-3f);
    s.feed(std::span(zeros).first(279));
    EXPECT_NEAR(s.floorDB(), -140.0f + 90.0f / 8, 1e-3f);
    s.feed(std::span(zeros).first(1));
    EXPECT_NEAR(s.floorDB(), -140.0f + 90.0f / 16, 1e-3f);
    EXPECT_EQ(r.levels, (std::vector<float>{-120.0f, -120.0f, -120.0f}));
}

TEST(Segmenter, FrameLevels) {
    struct Case {
        const char* name;
        Signal signal;
        float db;
        float tolerance;
    };
    const Case cases[] = {
        {"full-scale square", Signal().square(1, 0.0f), 0.0f, 1e-4f},
        {"square at -20 dB", Signal().square(1, -20.0f), -20.0f, 1e-3f},
        {"1 kHz sine, peak 0.5", Signal().sine(1, 0.5f, 1000.0), -9.0309f, 1e-3f},
        {"noise at -40 dB", Signal().noise(1, -40.0f), -40.0f, 0.5f},
        {"just above the meter's bottom", Signal().square(1, -119.0f), -119.0f, 1e-3f},
    };
    for (const Case& c : cases) {
        Segmenter s;
        Recorder r(s);
        s.feed(c.signal.samples());
        ASSERT_EQ(r.levels.size(), 1u) << c.name;
        EXPECT_NEAR(r.levels[0], c.db, c.tolerance) << c.name;
    }
}

TEST(Segmenter, SilenceCountsAsMinus140ForTheFloorAndReportsMinus120) {
    for (const auto& [name, signal] : {std::pair{"digital silence", Signal().silence(1)},
                                       std::pair{"below 1e-7 RMS", Signal().square(1, -160.0f)}}) {
        Segmenter s;
        Recorder r(s);
        s.feed(signal.samples());
        EXPECT_EQ(r.levels, std::vector<float>{-120.0f}) << name;
        EXPECT_NEAR(s.floorDB(), 0.5f * -50.0f + 0.5f * -140.0f, 1e-3f) << name;
    }
}

TEST(Segmenter, ReportsTheLoudestFrameOfACall) {
    Segmenter s;
    Recorder r(s);
    s.feed(Signal().square(1, -30.0f).square(1, -10.0f).square(1, -25.0f).samples());
    ASSERT_EQ(r.levels.size(), 1u);
    EXPECT_NEAR(r.levels[0], -10.0f, 1e-3f);
}

TEST(Segmenter, OnsetNeedsTheMarginAboveTheFloor) {
    // The floor first moves by 0.3 % of the gap, so the threshold of a fresh segmenter at 9 dB
    // is a few hundredths above -41 dB.
    struct Case {
        float sensitivity;
        float db;
        bool onset;
    };
    const Case cases[] = {
        {9.0f, -40.99f, false},  {9.0f, -40.96f, true},  {9.0f, -30.0f, true},
        {20.0f, -29.99f, false}, {20.0f, -29.90f, true}, {0.0f, -49.9f, true},
        {0.0f, -50.5f, false},   {0.0f, -52.5f, false},
    };
    for (const Case& c : cases) {
        Segmenter s;
        s.setSensitivityDB(c.sensitivity);
        s.feed(Signal().square(1, c.db).samples());
        EXPECT_EQ(s.inSpeech(), c.onset) << c.sensitivity << " dB margin, frame at " << c.db;
    }
}

TEST(Segmenter, ThresholdNeverFallsBelowMinus52AfterDigitalSilence) {
    for (const auto& [db, onset] : {std::pair{-52.5f, false}, std::pair{-51.5f, true}}) {
        Segmenter s;
        s.feed(Signal().silence(100).samples());
        const float floor = s.floorDB();
        EXPECT_LT(floor, -139.9f);  // the floor itself has no bound
        s.feed(Signal().square(1, db).samples());
        EXPECT_EQ(s.inSpeech(), onset) << db;
        EXPECT_NEAR(s.floorDB(), floor + 0.003f * (db - floor), 1e-3f) << db;
    }
}

TEST(Segmenter, FloorRisesSlowlyOnlyWhileIdle) {
    Segmenter s;
    const Signal tone = Signal().square(100, -45.0f);  // 5 dB above the floor, below threshold
    int fed = 0;
    for (int k : {1, 10, 100}) {
        feedFrames(s, tone, fed, k);
        fed = k;
        EXPECT_NEAR(s.floorDB(), -45.0f - 5.0f * std::pow(0.997f, float(k)), 1e-3f) << k;
        EXPECT_FALSE(s.inSpeech());
    }

    // In speech: frames at or above the floor leave it alone, quieter ones halve the distance.
    s.feed(Signal().square(1, -20.0f).samples());
    ASSERT_TRUE(s.inSpeech());
    const float frozen = s.floorDB();
    s.feed(Signal().square(10, -20.0f).square(5, -44.0f).samples());
    EXPECT_EQ(s.floorDB(), frozen);
    s.feed(Signal().square(1, -80.0f).samples());
    EXPECT_NEAR(s.floorDB(), 0.5f * frozen + 0.5f * -80.0f, 1e-3f);
    EXPECT_TRUE(s.inSpeech());
}

TEST(Segmenter, TooLittleSpeechIsDiscarded) {
    struct Case {
        int speechFrames;
        bool delivered;
    };
    for (const Case c : {Case{1, false}, Case{19, false}, Case{20, true}}) {
        Segmenter s;
        Recorder r(s);
        s.feed(Signal().square(c.speechFrames, -20.0f).silence(44).samples());
        EXPECT_TRUE(s.inSpeech()) << c.speechFrames;  // 44 quiet frames do not end it yet
        s.feed(Signal().silence(1).samples());
        EXPECT_FALSE(s.inSpeech()) << c.speechFrames;
        EXPECT_EQ(r.utterances.size(), c.delivered ? 1u : 0u) << c.speechFrames;
    }
}

TEST(Segmenter, SpeechFramesNeedNotBeConsecutive) {
    // Ten loud frames, a pause of 30, ten more: twenty in all, delivered as one utterance.
    Segmenter s;
    Recorder r(s);
    s.feed(Signal().square(10, -20.0f).silence(30).square(10, -20.0f).silence(45).samples());
    ASSERT_EQ(r.utterances.size(), 1u);
    EXPECT_EQ(r.utterances[0].size(), std::size_t(10 + 30 + 10 + 15) * kFrame);
}

TEST(Segmenter, BurstKeepsPreRollSpeechAndSomeClosingSilence) {
    // Quiet noise (frames 0-29), one second of speech (30-79), quiet noise (80-139).
    const Signal signal = Signal().noise(30, -60.0f).noise(50, -20.0f).noise(60, -60.0f);
    Segmenter s;
    Recorder r(s);
    feedChunked(s, signal.samples());
    ASSERT_EQ(r.utterances.size(), 1u);
    // 15 pre-roll frames (onset included), 49 more speech frames, 15 of the 45 quiet ones.
    EXPECT_EQ(r.utterances[0], signal.frames(16, 95));
    EXPECT_FALSE(s.inSpeech());
}

TEST(Segmenter, UtteranceArrivesWithTheFrameThatEndsIt) {
    const Signal signal = Signal().silence(5).square(30, -20.0f).silence(50);
    Segmenter s;
    Recorder r(s);
    // Onset at frame 5, the 45th quiet frame is frame 79.
    feedFrames(s, signal, 0, 79);
    EXPECT_TRUE(r.utterances.empty());
    r.events.clear();
    feedFrames(s, signal, 79, 80);
    EXPECT_EQ(r.events, "ul");  // delivered inside the call, before its level
    ASSERT_EQ(r.utterances.size(), 1u);
    EXPECT_EQ(r.utterances[0], signal.frames(0, 50));  // short pre-roll: only 5 quiet frames
}

TEST(Segmenter, ContinuousSpeechIsCutAtTheCapWithoutTrimming) {
    // Silence (0-19), 1500 frames of speech (20-1519), silence (1520-1599).
    const Signal signal = Signal().silence(20).noise(1500, -20.0f).silence(80);
    Segmenter s;
    Recorder r(s);
    feedChunked(s, signal.samples());
    ASSERT_EQ(r.utterances.size(), 2u);
    // Onset at frame 20 with 15 pre-roll frames, cut when frame 1419 makes frameCount 1400.
    EXPECT_EQ(r.utterances[0], signal.frames(6, 1420));
    EXPECT_EQ(r.utterances[0].size(), std::size_t(1414) * kFrame);
    // The next loud frame starts afresh with an empty pre-roll; 15 closing quiet frames stay.
    EXPECT_EQ(r.utterances[1], signal.frames(1420, 1535));
}

TEST(Segmenter, CapReachedDuringSilenceStillTrims) {
    // Onset at frame 0, speech up to frameCount 1370, then quiet: the cap comes at the 30th
    // quiet frame, of which 15 are kept.
    const Signal signal = Signal().square(1370, -20.0f).silence(40);
    Segmenter s;
    Recorder r(s);
    feedChunked(s, signal.samples());
    ASSERT_EQ(r.utterances.size(), 1u);
    EXPECT_EQ(r.utterances[0].size(), std::size_t(1370 + 15) * kFrame);
}

TEST(Segmenter, ResetDiscardsWorkInProgressAndKeepsFloorAndSensitivity) {
    Segmenter s;
    Recorder r(s);
    s.setSensitivityDB(12.0f);
    s.feed(Signal().silence(3).square(30, -20.0f).samples());
    ASSERT_TRUE(s.inSpeech());
    const float floor = s.floorDB();
    s.reset();
    EXPECT_FALSE(s.inSpeech());
    EXPECT_EQ(s.floorDB(), floor);
    EXPECT_EQ(s.sensitivityDB(), 12.0f);
    s.feed(Signal().silence(60).samples());
    EXPECT_TRUE(r.utterances.empty());

    // A partial frame is dropped too: 100 + 220 samples complete no frame.
    const float before = s.floorDB();
    s.feed(std::vector<float>(100, 0.5f));
    s.reset();
    r.levels.clear();
    s.feed(std::vector<float>(220, 0.5f));
    EXPECT_EQ(r.levels, std::vector<float>{-120.0f});
    EXPECT_EQ(s.floorDB(), before);

    // And the pre-roll: after a reset an utterance holds only frames fed since.
    s.reset();
    const Signal next = Signal().square(25, -20.0f).silence(45);
    s.feed(next.samples());
    ASSERT_EQ(r.utterances.size(), 1u);
    EXPECT_EQ(r.utterances[0], next.frames(0, 40));
}

TEST(Segmenter, WorksWithoutCallbacks) {
    Segmenter s;
    s.feed(Signal().square(30, -20.0f).silence(45).samples());
    EXPECT_FALSE(s.inSpeech());  // ended and discarded: nobody to deliver to
    Recorder r(s);
    s.feed(Signal().square(30, -20.0f).silence(45).samples());
    EXPECT_EQ(r.utterances.size(), 1u);
}

TEST(Segmenter, BrokenSamplesDoNotDeafenIt) {
    // A NaN or infinite sample counts as a full-scale frame instead of poisoning the floor.
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity(), 3e38f}) {
        Segmenter s;
        Recorder r(s);
        std::vector<float> frame(kFrame, 0.0f);
        frame[5] = bad;
        s.feed(frame);
        EXPECT_EQ(r.levels, std::vector<float>{0.0f}) << bad;
        EXPECT_NEAR(s.floorDB(), -50.0f + 0.003f * 50.0f, 1e-3f) << bad;
        s.reset();
        s.feed(Signal().silence(10).square(30, -20.0f).silence(45).samples());
        EXPECT_EQ(r.utterances.size(), 1u) << bad;
    }
}

TEST(Segmenter, FeedAllocatesOnlyTheDeliveredUtterances) {
    // Idle noise, then utterances ended by silence and by the length cap.
    const Signal signal = Signal()
                              .noise(100, -60.0f)
                              .noise(60, -20.0f)
                              .noise(60, -60.0f)
                              .noise(1500, -20.0f)
                              .noise(60, -60.0f);
    Segmenter s;
    std::size_t delivered = 0;
    std::size_t samples = 0;
    float level = 0;
    s.onUtterance = [&](std::vector<float> u) {
        ++delivered;
        samples += u.size();
    };
    s.onLevel = [&level](float l) { level = l; };
    const long before = quorvane::testing::allocationCount();
    feedChunked(s, signal.samples());
    const long during = quorvane::testing::allocationCount() - before;
    EXPECT_EQ(delivered, 3u);
    EXPECT_GT(samples, 0u);
    EXPECT_EQ(during, long(delivered));
    EXPECT_LT(level, -50.0f);
}

namespace {

// A call-like signal: 200 ms bursts at `db` with 200 ms pauses, as syllables and words vary a
// speech level far more than any steady noise does.
Signal& talk(Signal& signal, int frames, float db) {
    for (int f = 0; f < frames; f += 20) {
        signal.noise(std::min(10, frames - f), db);
        if (frames - f > 10) signal.silence(std::min(10, frames - f - 10));
    }
    return signal;
}

}  // namespace

TEST(Segmenter, SteadyNoiseHoldsItInSpeechUnlessFollowed) {
    // A minute of an open squelch: noise at -30 dB.
    const Signal signal = Signal().silence(50).noise(3000, -30.0f);
    {
        Segmenter s;
        Recorder r(s);
        feedChunked(s, signal.samples());
        ASSERT_EQ(r.utterances.size(), 2u) << "frozen floor: cut at the length cap";
        EXPECT_EQ(r.utterances[0].size(), std::size_t(15 + 1399) * kFrame);
        EXPECT_TRUE(s.inSpeech());
        EXPECT_EQ(s.steadyNoiseDB(), std::nullopt);
    }
    Segmenter s;
    s.setFollowSteadyNoise(true);
    EXPECT_TRUE(s.followsSteadyNoise());
    Recorder r(s);
    r.levels.reserve(4000);
    r.events.reserve(4000);
    const long before = quorvane::testing::allocationCount();
    feedChunked(s, signal.samples());
    EXPECT_EQ(quorvane::testing::allocationCount(), before) << "following allocates nothing";
    EXPECT_TRUE(r.utterances.empty()) << "nothing but noise was heard";
    EXPECT_FALSE(s.inSpeech());
    ASSERT_TRUE(s.steadyNoiseDB().has_value());
    EXPECT_NEAR(*s.steadyNoiseDB(), -30.0f, 0.5f);
}

TEST(Segmenter, ACallIntoSteadyNoiseIsKeptUpToWhereTheNoiseBegan) {
    // Silence, a 3 s call, then the squelch stays open (noise at -30 dB for 10 s), then a second
    // call over the noise, then noise again.
    Signal signal;
    signal.silence(30);
    talk(signal, 150, -20.0f);  // frames 30-179, ending with a burst
    signal.noise(500, -30.0f);  // 180-679
    talk(signal, 150, -15.0f);  // 680-829
    signal.noise(500, -30.0f);  // 830-1329
    Segmenter s;
    s.setFollowSteadyNoise(true);
    Recorder r(s);
    feedChunked(s, signal.samples());
    ASSERT_EQ(r.utterances.size(), 2u);
    // The pre-roll, the whole call and about 15 frames of the noise that followed it (where
    // the noise began is known to within the 5 frames its level is averaged over).
    const std::vector<float>& first = r.utterances[0];
    ASSERT_GE(first.size(), std::size_t(180 - 16) * kFrame);
    EXPECT_LE(first.size(), std::size_t(180 - 16 + 15 + 4) * kFrame);
    EXPECT_EQ(std::vector<float>(first.begin(), first.begin() + (180 - 16) * kFrame),
              signal.frames(16, 180));
    // The second call starts from the followed noise, and ends like any call (hangover).
    const std::vector<float>& second = r.utterances[1];
    EXPECT_EQ(std::vector<float>(second.begin(), second.begin() + 15 * kFrame),
              signal.frames(666, 681));
    EXPECT_EQ(second.size(), std::size_t(15 + 149 + 15) * kFrame);
    EXPECT_FALSE(s.inSpeech());
}

TEST(Segmenter, AFollowedNoiseIsLetGoWhenTheChannelFallsQuiet) {
    const Signal signal = Signal()
                              .noise(400, -30.0f)  // followed after 3 s
                              .noise(100, -62.0f)  // the squelch closes
                              .noise(60, -45.0f)   // a weak call, below the old noise
                              .noise(60, -62.0f);
    Segmenter s;
    s.setFollowSteadyNoise(true);
    Recorder r(s);
    feedFrames(s, signal, 0, 400);
    EXPECT_TRUE(s.steadyNoiseDB().has_value());
    feedFrames(s, signal, 400, 500);
    EXPECT_EQ(s.steadyNoiseDB(), std::nullopt);
    feedFrames(s, signal, 500, 620);
    ASSERT_EQ(r.utterances.size(), 1u);
    EXPECT_EQ(r.utterances[0], signal.frames(486, 575));
}

// A call longer than the cap comes in pieces that join without a gap: whatever is said after
// a cut, however short, is delivered, marked as continuing the call.
TEST(Segmenter, NothingSaidAfterACutIsLost) {
    struct Case {
        const char* name;
        Signal signal;
        int from, to;                 // the frames the pieces make up together
        std::vector<bool> continues;  // per piece
    };
    // The onset is at frame 20 with 15 pre-roll frames; the cap falls on frame 1419.
    const Case cases[] = {
        {"a short «Over.» right after the cut",
         Signal().silence(20).noise(1400, -20.0f).square(10, -20.0f).silence(80),
         6,
         1445,
         {false, true}},
        {"the cut in a pause between words",
         Signal().silence(20).noise(1390, -20.0f).silence(20).square(10, -20.0f).silence(80),
         6,
         1455,
         {false, true}},
        {"a call three pieces long",
         Signal().silence(20).noise(3000, -20.0f).silence(80),
         6,
         3035,
         {false, true, true}},
        {"a call that ends at the cut",
         Signal().silence(20).noise(1400, -20.0f).silence(80),
         6,
         1420,
         {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Segmenter s;
        std::vector<float> joined;
        std::vector<bool> continues;
        s.onUtterance = [&](std::vector<float> u) {
            joined.insert(joined.end(), u.begin(), u.end());
            continues.push_back(s.lastUtteranceContinues());
        };
        feedChunked(s, c.signal.samples());
        EXPECT_EQ(continues, c.continues);
        EXPECT_TRUE(joined == c.signal.frames(c.from, c.to))
            << joined.size() / kFrame << " frames joined";
        EXPECT_FALSE(s.inSpeech());
    }
}
