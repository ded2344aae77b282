/*
 * Multiplies float activations by int8 weight rows and compares the results with a plain
 * double-precision sum. One random input goes through the pooled call, the portable loop and a
 * call with a null bias, and all three are held to the same reference. A second, hand-worked case
 * checks how int8 rows turn back into floats.
 */
#include "engine/nn/int8_gemm.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/nn/compute_pool.h"

namespace quorvane::nn {
namespace {

// Shapes cover the 4-row blocks and their remainders, and k not a multiple of 16.
TEST(Int8Gemm, MatchesADoubleReference) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uniform(-1, 1);
    ComputePool pool(3);
    for (auto [m, k, n] :
         std::vector<std::tuple<std::size_t, std::size_t, std::size_t>>{{1, 16, 1},
                                                                        {1, 7, 5},
                                                                        {2, 33, 40},
                                                                        {3, 64, 96},
                                                                        {4, 512, 130},
                                                                        {5, 100, 70},
                                                                        {9, 48, 200}}) {
        SCOPED_TRACE(std::to_string(m) + "x" + std::to_string(k) + "x" + std::to_string(n));
        std::vector<float> x(m * k), scale(n), bias(n);
        std::vector<std::int8_t> w(n * k);
        for (float& v : x) v = uniform(rng);
        // Weights cover -127 to 127; the value -128 does not occur here.
        for (auto& v : w) v = static_cast<std::int8_t>(int(rng() % 255) - 127);
        for (float& v : scale) v = 0.001f + 0.01f * (uniform(rng) + 1);
        for (float& v : bias) v = uniform(rng);
        std::vector<float> fast(m * n), portable(m * n), noBias(m * n);
        int8GemmTransposed(x.data(), m, k, w.data(), scale.data(), bias.data(), n, fast.data(),
                           &pool);
        int8GemmTransposedPortable(x.data(), m, k, w.data(), scale.data(), bias.data(), n,
                                   portable.data(), nullptr);
        int8GemmTransposed(x.data(), m, k, w.data(), scale.data(), nullptr, n, noBias.data(),
                           nullptr);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                double ref = bias[j];
                for (std::size_t c = 0; c < k; ++c)
                    ref += double(x[i * k + c]) * w[j * k + c] * scale[j];
                // The limit is absolute near zero and relative for large values: a reference of 10
                // allows an error of 0.0011. Exact equality is out of reach because float sums
                // depend on the order of the additions.
                EXPECT_NEAR(fast[i * n + j], ref, 1e-4 * (1 + std::abs(ref)));
                EXPECT_NEAR(portable[i * n + j], ref, 1e-4 * (1 + std::abs(ref)));
                // The reference starts from the bias, so it is taken off again for the run that
                // passed null.
                EXPECT_NEAR(noBias[i * n + j], ref - bias[j], 1e-4 * (1 + std::abs(ref)));
            }
    }
}

TEST(Int8Gemm, DequantizesRows) {
    const std::int8_t w[6] = {1, -2, 127, -127, 0, 5};
    const float scale[2] = {0.5f, 2.0f};
    float out[6];
    // The weights are two rows of three, each with its own scale: 127 * 0.5 = 63.5 in the first
    // and -127 * 2 = -254 in the second. These products are exact in float, so the check can use
    // equality.
    int8Dequantize(w, scale, 2, 3, out, nullptr);
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{0.5f, -1, 63.5f, -254, 0, 10}));
}

}  // namespace
}  // namespace quorvane::nn
