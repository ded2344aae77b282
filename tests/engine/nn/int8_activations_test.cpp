// The int8 × int8 products the translation engine's int8 layers run on: quantization of the
// activations, the AVX2 kernel against the portable loop and an exact integer reference.

#include "engine/nn/int8_activations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "engine/nn/compute_pool.h"

namespace quorvane::nn {
namespace {

// Each of the three rows exercises one case: ordinary random values, no magnitude at all, and a
// peak in the last element. The loop at the end recomputes every nonzero row's scale from the
// floats, so the check does not lean on the function under test.
TEST(Int8Activations, QuantizesEachRowToItsLargestMagnitude) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uniform(-3, 3);
    // 37 covers the vector body and the scalar tail; the second row is all zeros.
    const std::size_t m = 3, k = 37;
    std::vector<float> x(m * k);
    for (float& v : x) v = uniform(rng);
    // A row of zeros has no magnitude to divide by. It must come back with a scale of exactly 0
    // and quants of 0, so that multiplying them out gives zeros again instead of NaN.
    std::fill(x.begin() + k, x.begin() + 2 * k, 0.0f);
    x[2 * k + 36] = -7.5f;  // the largest magnitude of the last row sits in the tail
    std::vector<std::int16_t> q(m * k);
    std::vector<float> scale(m);
    ASSERT_TRUE(quantizeRowsInt8(x.data(), m, k, q.data(), scale.data()));
    // The uniform values stay within 3 of zero, so the planted −7.5 sets the scale: 7.5 / 127 ≈
    // 0.059, and −7.5 / 0.059 lands on −127. A search for the maximum that skipped the tail would
    // give a scale below 3 / 127.
    EXPECT_FLOAT_EQ(scale[2], 7.5f / 127);
    EXPECT_EQ(q[2 * k + 36], -127);
    EXPECT_EQ(scale[1], 0.0f);
    for (std::size_t c = 0; c < k; ++c) EXPECT_EQ(q[k + c], 0);
    for (std::size_t i = 0; i < m; ++i) {
        if (i == 1) continue;
        float largest = 0;
        for (std::size_t c = 0; c < k; ++c) largest = std::max(largest, std::fabs(x[i * k + c]));
        EXPECT_FLOAT_EQ(scale[i], largest / 127);
        for (std::size_t c = 0; c < k; ++c) {
            EXPECT_LE(std::abs(q[i * k + c]), 127);
            // Rounding to the nearest step leaves at most half a step of error. The factor 1.001
            // makes room for the float rounding of the scale and of the product.
            EXPECT_LE(std::fabs(q[i * k + c] * scale[i] - x[i * k + c]), 0.5f * scale[i] * 1.001f);
        }
    }
}

TEST(Int8Activations, RefusesNonFiniteRows) {
    std::vector<std::int16_t> q(40);
    float scale[2];
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()})
        for (std::size_t at : {std::size_t{3}, std::size_t{38}}) {  // vector body and tail
            // The same 40 values are read as one row of 40 and as two rows of 20. In the second
            // reading index 3 falls in the first row and index 38 is element 18 of the second, so
            // a bad value in either row has to refuse the whole call.
            std::vector<float> x(40, 1.0f);
            x[at] = bad;
            EXPECT_FALSE(quantizeRowsInt8(x.data(), 1, 40, q.data(), scale)) << at;
            EXPECT_FALSE(quantizeRowsInt8(x.data(), 2, 20, q.data(), scale)) << at;
        }
}

// Shapes cover the 4-row blocks and their remainders, single and paired weight rows, k not a
// multiple of 16, and ranges split over a pool.
TEST(Int8Activations, KernelSumsExactly) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uniform(-1, 1);
    ComputePool pool(3);
    for (auto [m, k, n] :
         std::vector<std::tuple<std::size_t, std::size_t, std::size_t>>{{1, 16, 1},
                                                                        {1, 7, 5},
                                                                        {1, 512, 131},
                                                                        {2, 33, 40},
                                                                        {3, 64, 97},
                                                                        {4, 512, 130},
                                                                        {5, 100, 70},
                                                                        {9, 48, 200},
                                                                        {51, 80, 33}}) {
        SCOPED_TRACE(std::to_string(m) + "x" + std::to_string(k) + "x" + std::to_string(n));
        std::vector<std::int16_t> q(m * k);
        std::vector<float> xScale(m), scale(n), bias(n);
        std::vector<std::int8_t> w(n * k);
        // The cast to int comes before the subtraction because the generator's result is unsigned
        // and would wrap below zero. Activations cover −127 to 127, the range quantization
        // produces, while the weights on the next line also take −128.
        for (auto& v : q) v = static_cast<std::int16_t>(int(rng() % 255) - 127);
        for (auto& v : w) v = static_cast<std::int8_t>(int(rng() % 256) - 128);
        // Both sets of scales stay positive, about 0.005 to 0.025 here and 0.001 to 0.021 for the
        // weights, so no output is zero merely because its scale is.
        for (float& v : xScale) v = 0.01f * (uniform(rng) + 1.5f);
        for (float& v : scale) v = 0.001f + 0.01f * (uniform(rng) + 1);
        for (float& v : bias) v = uniform(rng);
        std::vector<float> fast(m * n), portable(m * n), noBias(m * n), relu(m * n);
        // The four calls mix a pool with none, bias with null, and ReLU on and off. Since the
        // results are compared for equality below, a split over the pool may not change a single
        // bit.
        int8GemmInt8Activations(q.data(), xScale.data(), m, k, w.data(), scale.data(), bias.data(),
                                n, fast.data(), &pool);
        int8GemmInt8ActivationsPortable(q.data(), xScale.data(), m, k, w.data(), scale.data(),
                                        bias.data(), n, portable.data(), nullptr);
        int8GemmInt8Activations(q.data(), xScale.data(), m, k, w.data(), scale.data(), nullptr, n,
                                noBias.data(), nullptr);
        int8GemmInt8Activations(q.data(), xScale.data(), m, k, w.data(), scale.data(), bias.data(),
                                n, relu.data(), &pool, true);
        // The byte kernels, with the activations offset into unsigned bytes: the same sums.
        std::vector<std::uint8_t> u(m * k);
        // Adding 128 to each activation adds 128 times the sum of the weight row to every product.
        // The byte kernels have to cancel that amount exactly to match the int16 results.
        offsetActivations(q.data(), q.size(), u.data());
        std::vector<std::vector<float>> bytes;
        // Each kernel this CPU can run appends two results, plain at an even index and ReLU at the
        // odd one after it. The number b / 2 in a failure message therefore counts the kernels
        // that ran and is not the enum value.
        for (KernelIsa kernel : {KernelIsa::AvxVnni, KernelIsa::Avx512Vnni}) {
            if (!hasOffsetActivationKernel(kernel)) continue;
            bytes.emplace_back(m * n);
            int8GemmOffsetActivations(u.data(), xScale.data(), m, k, w.data(), scale.data(),
                                      bias.data(), n, bytes.back().data(), &pool, false, kernel);
            bytes.emplace_back(m * n);
            int8GemmOffsetActivations(u.data(), xScale.data(), m, k, w.data(), scale.data(),
                                      bias.data(), n, bytes.back().data(), nullptr, true, kernel);
        }
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                for (std::size_t b = 0; b < bytes.size(); b += 2) {
                    EXPECT_EQ(bytes[b][i * n + j], fast[i * n + j]) << "byte kernel " << b / 2;
                    EXPECT_EQ(bytes[b + 1][i * n + j], relu[i * n + j]) << "byte kernel " << b / 2;
                }
                long long sum = 0;
                // With k at most 512 the sum stays within 512 · 127 · 128 = 8323072, below 2^24,
                // so its conversion to float is exact for every shape listed.
                for (std::size_t c = 0; c < k; ++c) sum += q[i * k + c] * w[j * k + c];
                // The order of the float operations is part of the expectation: the sum times the
                // row scale, then the weight scale, then the bias. A kernel that multiplied the
                // two scales first could round differently and fail the exact comparisons.
                const float expected = float(sum) * xScale[i] * scale[j];
                EXPECT_EQ(noBias[i * n + j], expected);
                EXPECT_EQ(fast[i * n + j], expected + bias[j]);
                EXPECT_EQ(portable[i * n + j], fast[i * n + j]);
                EXPECT_EQ(relu[i * n + j], std::max(fast[i * n + j], 0.0f));
            }
    }
}

TEST(Int8Activations, ExtremeValuesDoNotOverflow) {
    // 4099 is 256 · 16 + 3, so both the vector body and a tail accumulate extreme products. The
    // first weight row is all −128 and the second all 127.
    const std::size_t k = 4099;
    std::vector<std::int16_t> q(k, 127);
    std::vector<std::int8_t> w(2 * k, -128);
    std::fill(w.begin() + k, w.end(), 127);
    const float one = 1.0f;
    // Unit scales and no bias make each output the integer sum itself, rounded once to float. The
    // second sum, 66112771, lies above 2^24 and becomes 66112772, which the expected value
    // reproduces through its own conversion from an exact integer.
    const float scale[2] = {1.0f, 1.0f};
    float y[2];
    int8GemmInt8Activations(q.data(), &one, 1, k, w.data(), scale, nullptr, 2, y, nullptr);
    const long long count = static_cast<long long>(k);
    EXPECT_EQ(y[0], float(-128LL * 127 * count));
    EXPECT_EQ(y[1], float(127LL * 127 * count));
    // The byte kernels at their limits: activations −127 and 127 offset to 1 and 255, against
    // −128 and 127, over the longest inner dimension they take.
    for (KernelIsa kernel : {KernelIsa::AvxVnni, KernelIsa::Avx512Vnni}) {
        if (!hasOffsetActivationKernel(kernel)) continue;
        SCOPED_TRACE(std::string(kernelIsaName(kernel)));
        for (std::int16_t a : {std::int16_t(127), std::int16_t(-127)}) {
            const std::size_t longest = kOffsetActivationMaxInner;
            std::vector<std::int16_t> qa(longest, a);
            std::vector<std::uint8_t> u(longest);
            offsetActivations(qa.data(), longest, u.data());
            std::vector<std::int8_t> wl(2 * longest, -128);
            std::fill(wl.begin() + longest, wl.end(), 127);
            // For a = 127 the byte is 255 and its product with −128 is −32640, the largest
            // magnitude these operands reach. Removing the offset adds 128 · 128 = 16384 and
            // leaves −16256 = −128 · 127, the term the expectation below counts once per element.
            int8GemmOffsetActivations(u.data(), &one, 1, longest, wl.data(), scale, nullptr, 2, y,
                                      nullptr, false, kernel);
            const long long n = static_cast<long long>(longest);
            EXPECT_EQ(y[0], float(-128LL * a * n));
            EXPECT_EQ(y[1], float(127LL * a * n));
        }
    }
}

}  // namespace
}  // namespace quorvane::nn
