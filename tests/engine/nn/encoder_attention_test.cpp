#include "engine/nn/encoder_attention.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/nn/cpu_flags.h"

namespace quorvane::nn {
namespace {

constexpr SelfAttentionKernel kKernels[] = {SelfAttentionKernel::Blas, SelfAttentionKernel::Avx2,
                                            SelfAttentionKernel::Avx512};
constexpr double kUnit = 0x1p-24;  // float32 unit roundoff

// Two heads side by side in rows of 2·headSize floats, the way a layer stores them; the test
// attends with the second, so that a kernel reading the wrong columns shows.
struct Layer {
    int positions, headSize;
    std::size_t stride;
    std::vector<float> q, k, v, out;

    Layer(int a, int hd, float magnitude, unsigned seed)
        : positions(a), headSize(hd), stride(2 * std::size_t(hd)) {
        std::mt19937 random(seed);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        for (auto* m : {&q, &k, &v}) {
            m->resize(std::size_t(a) * stride);
            for (float& x : *m) x = normal(random);
        }
        for (auto* m : {&q, &k})
            for (float& x : *m) x *= magnitude;
        out.assign(q.size(), std::numeric_limits<float>::quiet_NaN());
    }

    AttentionHead head() {
        const std::size_t off = std::size_t(headSize);
        return {q.data() + off, k.data() + off, v.data() + off, out.data() + off,
                stride,         positions,      headSize,       scale()};
    }
    float scale() const { return 1.0f / std::sqrt(static_cast<float>(headSize)); }
    float at(const std::vector<float>& m, int row, int i) const {
        return m[std::size_t(row) * stride + std::size_t(headSize + i)];
    }

    // Row `row` of softmax(scale · q kᵀ) v in double, and the error float32 arithmetic may
    // leave in it: a score's dot product is off by at most (hd + 1)·u·Σ|q·k| (times the scale),
    // and s − max in the exponent by u·|s − max|, the exponential by a few ulp; perturbing
    // every weight's exponent by at most δ changes the normalized weights by a factor within
    // e^(±2δ), so the output by 2δ·max|v|. The two sums over A positive weights add
    // (A + 1)·u each of Σ w|v| and Σ w. Twice that first-order bound is the tolerance.
    void reference(int row, std::vector<double>& expect, double& tolerance) const {
        const double scale = static_cast<double>(this->scale());
        std::vector<double> s(static_cast<std::size_t>(positions));
        double scoreError = 0, vMax = 0;
        for (int t = 0; t < positions; ++t) {
            double dot = 0, magnitude = 0;
            for (int i = 0; i < headSize; ++i) {
                dot += double(at(q, row, i)) * double(at(k, t, i));
                magnitude += std::abs(double(at(q, row, i)) * double(at(k, t, i)));
            }
            s[std::size_t(t)] = scale * dot;
            scoreError = std::max(scoreError, (headSize + 1) * kUnit * scale * magnitude);
            for (int i = 0; i < headSize; ++i) vMax = std::max(vMax, std::abs(double(at(v, t, i))));
        }
        const double top = *std::max_element(s.begin(), s.end());
        double sum = 0, spread = 0;
        expect.assign(std::size_t(headSize), 0.0);
        for (int t = 0; t < positions; ++t) {
            const double w = std::exp(s[std::size_t(t)] - top);
            spread = std::max(spread, top - s[std::size_t(t)]);
            sum += w;
            for (int i = 0; i < headSize; ++i) expect[std::size_t(i)] += w * double(at(v, t, i));
        }
        for (double& e : expect) e /= sum;
        const double delta = scoreError + kUnit * spread + 8 * kUnit;
        tolerance = 2 * (2 * delta + 2 * (positions + 1) * kUnit + kUnit) * vMax;
    }
};

// Runs rows [r0, r1) in tasks of the kernel's size, as the encoder does.
void attend(SelfAttentionKernel kernel, Layer& layer, int r0, int r1) {
    const AttentionHead head = layer.head();
    const int taskRows = selfAttentionTaskRows(kernel);
    std::vector<float> scratch(
        selfAttentionScratch(kernel, layer.positions, layer.headSize, taskRows));
    for (int r = r0; r < r1; r += taskRows)
        attendRows(kernel, head, r, std::min(taskRows, r1 - r), scratch.data());
}

// Checks `rows` against the reference; rows outside [r0, r1) must be untouched.
void expectRows(const Layer& layer, int r0, int r1, int every, const std::string& what) {
    std::vector<double> expect;
    double tolerance = 0;
    for (int r = 0; r < layer.positions; ++r) {
        const bool inside = r >= r0 && r < r1;
        if (inside && (r - r0) % every != 0 && r != r1 - 1) continue;
        if (inside) layer.reference(r, expect, tolerance);
        int bad = 0;
        for (int i = 0; i < layer.headSize && bad < 3; ++i) {
            const float got = layer.at(layer.out, r, i);
            if (!inside) {
                if (!std::isnan(got)) {
                    ADD_FAILURE() << what << ": row " << r << " outside the range was written";
                    ++bad;
                }
                continue;
            }
            if (!(std::abs(double(got) - expect[std::size_t(i)]) <= tolerance)) {
                ADD_FAILURE() << what << ": row " << r << " [" << i << "] " << got << " vs "
                              << expect[std::size_t(i)] << " (tolerance " << tolerance << ")";
                ++bad;
            }
        }
        if (bad) return;
        // The columns of the first head are not the kernel's to write.
        for (int i = 0; i < layer.headSize; ++i)
            if (!std::isnan(layer.out[std::size_t(r) * layer.stride + std::size_t(i)])) {
                ADD_FAILURE() << what << ": row " << r << " wrote the other head";
                return;
            }
    }
}

struct Case {
    int positions, headSize;
    float magnitude;  // of the queries and keys: 30 puts scores near ±1000, where exp overflows
};

// Every kernel the CPU runs, against float64, over context lengths around the kernels' blocks
// (1, a short tail, a full window), head sizes they take (64, 80, 24) and one they hand to the
// Blas route (20), and scores small and huge.
TEST(EncoderAttention, EveryKernelMatchesTheFloat64Softmax) {
    const Case cases[] = {{1, 64, 1.0f},   {7, 64, 1.0f},   {33, 64, 1.0f},   {1500, 64, 1.0f},
                          {1, 64, 30.0f},  {7, 64, 30.0f},  {33, 64, 30.0f},  {1500, 64, 30.0f},
                          {7, 80, 1.0f},   {33, 80, 30.0f}, {1500, 80, 1.0f}, {33, 24, 1.0f},
                          {33, 20, 30.0f}, {7, 20, 1.0f}};
    int ran = 0;
    for (SelfAttentionKernel kernel : kKernels) {
        if (!canRun(kernel)) continue;
        ++ran;
        unsigned seed = 1;
        for (const Case& c : cases) {
            Layer layer(c.positions, c.headSize, c.magnitude, seed++);
            attend(kernel, layer, 0, c.positions);
            const std::string what =
                std::string(selfAttentionKernelName(kernel)) + " A=" + std::to_string(c.positions) +
                " hd=" + std::to_string(c.headSize) + " magnitude=" + std::to_string(c.magnitude);
            expectRows(layer, 0, c.positions, c.positions > 200 ? 11 : 1, what);
        }
    }
    EXPECT_GE(ran, 1);
}

// A range of rows that starts and ends inside the kernels' blocks writes exactly those rows.
TEST(EncoderAttention, ARowRangeWritesOnlyItsRows) {
    for (SelfAttentionKernel kernel : kKernels) {
        if (!canRun(kernel)) continue;
        Layer layer(130, 64, 3.0f, 7);
        const AttentionHead head = layer.head();
        std::vector<float> scratch(selfAttentionScratch(kernel, 130, 64, 61));
        attendRows(kernel, head, 5, 61, scratch.data());
        expectRows(layer, 5, 66, 1, std::string(selfAttentionKernelName(kernel)));
    }
}

// The probe against what the kernel reports to /proc/cpuinfo: the widest kernel whose instructions
// are all there.
TEST(EncoderAttention, ThePickedKernelIsTheWidestTheFlagsAllow) {
    const auto found = testing::cpuFlags();
    if (!found) GTEST_SKIP() << "no /proc/cpuinfo";
    const std::set<std::string>& flags = *found;
    const bool avx2 = flags.count("avx2") && flags.count("fma") && flags.count("f16c");
    const SelfAttentionKernel want = avx2 && flags.count("avx512f") ? SelfAttentionKernel::Avx512
                                     : avx2                         ? SelfAttentionKernel::Avx2
                                                                    : SelfAttentionKernel::Blas;
    EXPECT_EQ(bestSelfAttentionKernel(), want)
        << selfAttentionKernelName(bestSelfAttentionKernel());
    std::cout << "encoder attention kernel: " << selfAttentionKernelName(bestSelfAttentionKernel())
              << "\n";
}

}  // namespace
}  // namespace quorvane::nn
