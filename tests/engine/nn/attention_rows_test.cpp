// One query's attention over cache rows picked by number (a beam's history in a shared cache)
// against a double-precision reference.

#include "engine/nn/attention_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace quorvane::nn {
namespace {

// Head sizes with a register kernel (32, 64), the looping vector kernel (8, 24, 40) and the
// plain loop (5); key counts around the blocks of eight; rows picked out of order and twice,
// from a cache whose rows interleave keys and values and other beams.
TEST(AttentionRows, PickedRowsMatchDoublePrecision) {
    std::mt19937 rng(23);
    std::normal_distribution<float> normal(0, 1);
    for (auto [d, keys] : std::vector<std::tuple<int, int>>{
             {8, 1}, {24, 7}, {64, 9}, {5, 4}, {32, 37}, {40, 17}, {64, 120}}) {
        SCOPED_TRACE("d " + std::to_string(d) + " keys " + std::to_string(keys));
        const std::size_t stride = 2 * std::size_t(d) + 3, cacheRows = 3 * std::size_t(keys);
        std::vector<float> q(static_cast<std::size_t>(d)), cache(cacheRows * stride);
        for (float& f : q) f = normal(rng);
        for (float& f : cache) f = normal(rng);
        std::vector<std::uint32_t> rows(static_cast<std::size_t>(keys));
        for (auto& r : rows) r = std::uint32_t(rng() % cacheRows);
        const float scale = 0.6f;

        std::vector<double> p(static_cast<std::size_t>(keys)), o(static_cast<std::size_t>(d), 0);
        double top = -INFINITY, sum = 0;
        for (int t = 0; t < keys; ++t) {
            double s = 0;
            for (int i = 0; i < d; ++i)
                s += double(q[std::size_t(i)]) * cache[rows[std::size_t(t)] * stride + i];
            top = std::max(top, p[std::size_t(t)] = s * scale);
        }
        for (double& x : p) sum += (x = std::exp(x - top));
        for (double& x : p) x /= sum;
        for (int t = 0; t < keys; ++t)
            for (int i = 0; i < d; ++i)
                o[std::size_t(i)] +=
                    p[std::size_t(t)] * cache[rows[std::size_t(t)] * stride + std::size_t(d) + i];

        for (bool portable : {false, true}) {
            SCOPED_TRACE(portable ? "plain loop" : "kernel");
            std::vector<float> scores(static_cast<std::size_t>(keys)),
                out(static_cast<std::size_t>(d));
            (portable ? attendRowsPortable : attendRows)(q.data(), cache.data(), cache.data() + d,
                                                         rows.data(), keys, d, stride, scale,
                                                         scores.data(), out.data());
            for (int t = 0; t < keys; ++t)
                EXPECT_NEAR(scores[std::size_t(t)], p[std::size_t(t)], 1e-6) << t;
            for (int i = 0; i < d; ++i) EXPECT_NEAR(out[std::size_t(i)], o[std::size_t(i)], 1e-5);
        }
    }
}

}  // namespace
}  // namespace quorvane::nn
