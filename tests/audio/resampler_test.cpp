/*
 * Feeds sine tones through a resampler to 16 kHz and checks the length and level of the output,
 * its independence of how the input is cut, and the refusal of bad rates. process appends to the
 * output, so one vector collects a whole stream, and a final flush completes it.
 */
#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using quorvane::Resampler;

namespace {

std::vector<float> tone(double rate, double seconds, double freq, float amplitude) {
    std::vector<float> s(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * freq * i / rate));
    }
    return s;
}

double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double acc = 0;
    for (std::size_t i = from; i < to; ++i) acc += double(s[i]) * s[i];
    return std::sqrt(acc / double(to - from));
}

}  // namespace

TEST(Resampler, FlushedLengthIsExactAndLevelIsKept) {
    for (double rate : {8000.0, 22050.0, 44100.0, 48000.0}) {
        Resampler r(rate, 16000);
        const auto in = tone(rate, 1.0, 440, 0.5f);
        std::vector<float> out;
        r.process(in, out);
        r.flush(out);
        EXPECT_NEAR(double(out.size()), 16000.0, 1.0) << rate;
        // A sine of peak 0.5 has an RMS of about 0.354. The first and last 1000 samples are left
        // out, where the tone's abrupt start and end disturb the level.
        EXPECT_NEAR(rms(out, 1000, 15000), 0.5 / std::sqrt(2.0), 0.005) << rate;
    }
}

TEST(Resampler, ChunkedStreamEqualsWholeStream) {
    const auto in = tone(48000, 0.5, 1000, 0.3f);
    Resampler whole(48000, 16000), chunked(48000, 16000);
    std::vector<float> a, b;
    whole.process(in, a);
    whole.flush(a);
    // Chunk sizes run 1, 4, 13, 40, 121, 364, 116 and so on; the + 1 keeps them above zero, so the
    // loop always advances.
    for (std::size_t pos = 0, step = 1; pos < in.size(); pos += step, step = step * 3 % 977 + 1) {
        const std::size_t n = std::min(step, in.size() - pos);
        chunked.process(std::span<const float>(in).subspan(pos, n), b);
    }
    chunked.flush(b);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-6) << i;
}

TEST(Resampler, RejectsBadRates) {
    EXPECT_THROW(Resampler(0, 16000), std::invalid_argument);
    EXPECT_THROW(Resampler(48000, -1), std::invalid_argument);
}
