#include "audio/capture_converter.h"
#include "audio/atomic_flag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

using quorvane::AtomicFlag;
using quorvane::CaptureConverter;

namespace {

// Interleaved frames: channel c carries gains[c] × a 440 Hz sine.
std::vector<float> frames(double rate, std::vector<float> gains, double seconds) {
    const auto n = static_cast<std::size_t>(rate * seconds);
    std::vector<float> out(n * gains.size());
    for (std::size_t i = 0; i < n; ++i) {
        const float v = static_cast<float>(std::sin(2 * std::numbers::pi * 440 * double(i) / rate));
        for (std::size_t c = 0; c < gains.size(); ++c) out[i * gains.size() + c] = gains[c] * v;
    }
    return out;
}

std::vector<float> convertAll(CaptureConverter& converter, const std::vector<float>& in,
                              std::size_t fragmentFrames) {
    std::vector<float> out;
    const std::size_t step = fragmentFrames * converter.channels();
    for (std::size_t pos = 0; pos < in.size(); pos += step) {
        const std::size_t n = std::min(step, in.size() - pos);
        converter.convert(std::span<const float>(in).subspan(pos, n),
                          [&](std::span<const float> chunk) {
                              EXPECT_FALSE(chunk.empty());
                              out.insert(out.end(), chunk.begin(), chunk.end());
                          });
    }
    return out;
}

double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double acc = 0;
    for (std::size_t i = from; i < to; ++i) acc += double(s[i]) * s[i];
    return std::sqrt(acc / double(to - from));
}

}  // namespace

TEST(CaptureConverter, AveragesTheChannels) {
    struct Case {
        std::vector<float> gains;
        double expectedRms;
    };
    const Case cases[] = {
        {{0.5f, -0.5f}, 0.0},                  // opposite signs cancel: silence, not 0.5
        {{0.5f, 0.5f}, 0.5 / std::sqrt(2.0)},  // equal channels keep their level
        {{1.0f, 0.0f}, 0.5 / std::sqrt(2.0)},  // one live channel of two: half
        {{0.6f, 0.3f, 0.0f, 0.3f}, 0.3 / std::sqrt(2.0)},
        {{0.5f}, 0.5 / std::sqrt(2.0)},  // mono passes through
    };
    for (const Case& c : cases) {
        CaptureConverter converter(48000, static_cast<int>(c.gains.size()));
        const auto out = convertAll(converter, frames(48000, c.gains, 1.0), 960);
        ASSERT_GT(out.size(), 15000u);
        EXPECT_NEAR(rms(out, 1000, 15000), c.expectedRms, 0.003) << c.gains.size();
    }
}

TEST(CaptureConverter, DeliversSixteenThousandSamplesPerInputSecond) {
    // 4096-frame buffers at 44.1 kHz, 20 ms fragments at 48 kHz, odd sizes at 22.05 kHz.
    const struct {
        double rate;
        std::size_t fragment;
    } cases[] = {{44100, 4096}, {48000, 960}, {22050, 1001}, {48000, 50000}};
    for (const auto& c : cases) {
        CaptureConverter converter(c.rate, 2, 16384);
        const auto input = frames(c.rate, {0.5f, 0.5f}, 10.0);
        const auto first = convertAll(converter, input, c.fragment);
        const auto second = convertAll(converter, input, c.fragment);
        // Only what the resampler holds in its filter (a few tens of milliseconds, released in
        // blocks) is missing, after ten seconds as after twenty: no drift.
        EXPECT_LT(160000 - first.size(), 1000u) << c.rate;
        EXPECT_LT(320000 - first.size() - second.size(), 1000u) << c.rate;
    }
}

TEST(CaptureConverter, ChunkingDoesNotChangeTheStream) {
    const auto in = frames(48000, {0.4f, 0.2f}, 0.5);
    CaptureConverter a(48000, 2), b(48000, 2, 700);
    const auto whole = convertAll(a, in, in.size() / 2);
    const auto pieces = convertAll(b, in, 333);
    const std::size_t n = std::min(whole.size(), pieces.size());
    ASSERT_GT(n, 7000u);
    for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(whole[i], pieces[i], 1e-5) << i;
}

TEST(CaptureConverter, RejectsImpossibleFormats) {
    EXPECT_THROW(CaptureConverter(0, 2), std::invalid_argument);
    EXPECT_THROW(CaptureConverter(48000, 0), std::invalid_argument);
}

TEST(AtomicFlag, StartsClearAndKeepsWhatWasWritten) {
    AtomicFlag gate;
    EXPECT_FALSE(gate.get());
    gate.set(true);
    EXPECT_TRUE(gate.get());
    // What a writer on another thread left behind is what this thread reads.
    std::thread writer([&] {
        for (int i = 0; i < 1000; ++i) gate.set(i % 2 == 0);
    });
    writer.join();
    EXPECT_FALSE(gate.get());
}
