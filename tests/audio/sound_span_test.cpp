/*
 * Checks which part of a 16 kHz recording soundSpan keeps when quiet is cut from its two ends. The
 * tests synthesise samples from a list of stretches and compare the returned begin and end, which
 * are sample indices, with times worked out from that list. Quiet between two sounds stays, since
 * the result is a single span.
 */
#include "audio/sound_span.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using quorvane::soundSpan;

namespace {

constexpr std::size_t kRate = 16000;

// A recording built from stretches: a 440 Hz tone at `db` dBFS (or digital silence for
// -inf), with steady noise at `noiseDB` under all of it.
struct Stretch {
    double seconds;
    float db;
};

std::vector<float> recording(const std::vector<Stretch>& parts, float noiseDB) {
    std::vector<float> out;
    // The fixed seed gives the same noise on every run, so a borderline frame cannot flip between
    // runs.
    std::mt19937 rng(7);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    const float noise = std::isinf(noiseDB) ? 0.0f : std::pow(10.0f, noiseDB / 20.0f);
    for (const Stretch& p : parts) {
        // A sine's RMS is its peak divided by the square root of two, so this factor makes db the
        // RMS level: -12 gives an RMS of about 0.25 and a peak of about 0.36.
        const float a = std::isinf(p.db) ? 0.0f : std::sqrt(2.0f) * std::pow(10.0f, p.db / 20.0f);
        const auto n = static_cast<std::size_t>(p.seconds * kRate);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = double(out.size()) / kRate;
            out.push_back(a * float(std::sin(2 * std::numbers::pi * 440 * t)) + noise * gauss(rng));
        }
    }
    return out;
}

constexpr float kSilent = -std::numeric_limits<float>::infinity();

}  // namespace

TEST(SoundSpan, CutsTheSilenceBeforeAndAfterTheSoundWithPreRollAndTail) {
    struct Case {
        std::string name;
        std::vector<Stretch> parts;
        float noiseDB;
        double begin, end;  // seconds expected (± one 20 ms frame)
    };
    // The levels bracket the cutoff relative to the loud tone: a word 30 dB below it is kept,
    // noise 45 dB below is cut, noise 18 dB below is kept.
    const std::vector<Case> cases = {
        {"digital silence around",
         {{1.0, kSilent}, {2.0, -12}, {1.5, kSilent}},
         kSilent,
         1.0 - 0.04,
         3.0 + 0.3},
        {"room noise 45 dB below",
         {{0.8, kSilent}, {2.0, -12}, {2.0, kSilent}},
         -57,
         0.8 - 0.04,
         2.8 + 0.3},
        {"a quiet word is sound",
         {{0.5, kSilent}, {1.0, -10}, {0.5, kSilent}, {0.4, -40}, {1.0, kSilent}},
         kSilent,
         0.5 - 0.04,
         2.4 + 0.3},
        {"sound from the first sample", {{1.0, -12}, {0.2, kSilent}}, kSilent, 0.0, 1.2},
        {"noise within range is kept", {{0.6, kSilent}, {1.0, -12}, {0.6, kSilent}}, -30, 0.0, 2.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> x = recording(c.parts, c.noiseDB);
        const auto span = soundSpan(x);
        EXPECT_NEAR(double(span.begin) / kRate, c.begin, 0.021);
        EXPECT_NEAR(double(span.end) / kRate, std::min(c.end, double(x.size()) / kRate), 0.021);
        EXPECT_LE(span.end, x.size());
    }
}

TEST(SoundSpan, ARecordingWithNothingAboveSilenceIsLeftWhole) {
    for (float noiseDB : {kSilent, -90.0f}) {
        const std::vector<float> x = recording({{1.5, kSilent}}, noiseDB);
        const auto span = soundSpan(x);
        EXPECT_EQ(span.begin, 0u);
        EXPECT_EQ(span.end, x.size());
    }
    // Empty input must give an empty span.
    EXPECT_EQ(soundSpan({}).size(), 0u);
}
