// The translation engine's int8 layers on the int8 × int8 products.

#include "engine/mt/linear.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/nn/compute_pool.h"

namespace quorvane::mt {
namespace {

using nn::ComputePool;

// Linear on int8 weights: close to the exact product of the float activations, and a
// non-finite activation reaches the output as it would through float arithmetic.
TEST(Int8Activations, LinearStaysCloseToTheFloatProduct) {
    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0, 1);
    const std::size_t m = 4, k = 256, n = 96;
    std::vector<std::int8_t> weights(n * k);
    for (auto& v : weights) v = static_cast<std::int8_t>(int(rng() % 255) - 127);
    Linear linear = Linear::ofInt8(weights, std::vector<float>(n, 0.004f), n, k);
    linear.bias.assign(n, 0.25f);
    std::vector<float> x(m * k), y(m * n);
    for (float& v : x) v = normal(rng);
    ComputePool pool(2);
    LinearScratch scratch;
    linear.apply(x.data(), m, y.data(), pool, scratch);
    for (std::size_t i = 0; i < m; ++i) {
        double error = 0, norm = 0;
        for (std::size_t j = 0; j < n; ++j) {
            double ref = 0.25;
            for (std::size_t c = 0; c < k; ++c)
                ref += double(x[i * k + c]) * weights[j * k + c] * 0.004;
            error += (y[i * n + j] - ref) * (y[i * n + j] - ref);
            norm += ref * ref;
        }
        EXPECT_LT(std::sqrt(error / norm), 1e-2) << i;
        EXPECT_GT(std::sqrt(error / norm), 0.0) << i;  // the quantized path really ran
    }
    x[k + 5] = std::numeric_limits<float>::quiet_NaN();
    linear.apply(x.data(), m, y.data(), pool, scratch);
    EXPECT_TRUE(std::isnan(y[n + 7]));
    EXPECT_FALSE(std::isnan(y[7]));
}

}  // namespace
}  // namespace quorvane::mt
