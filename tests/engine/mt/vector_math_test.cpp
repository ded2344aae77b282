// The vectorised log-softmax of decoder steps against a double reference and the scalar loop.

#include "engine/mt/vector_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace quorvane::mt {
namespace {

TEST(LogSoftmax, MatchesADoubleReference) {
    std::mt19937 rng(9);
    std::normal_distribution<float> normal(0, 6);
    // Sizes cover the vector body, the 512-value blocks and the scalar tail; the last row has
    // values far below the maximum (their exp underflows to zero).
    for (std::size_t n : {1u, 7u, 8u, 513u, 32003u}) {
        SCOPED_TRACE(n);
        std::vector<float> row(n);
        for (float& v : row) v = normal(rng);
        if (n > 8) row[3] = -200.0f;
        std::vector<float> scalar = row;
        double top = -INFINITY;
        for (float v : row) top = std::max(top, double(v));
        double sum = 0;
        for (float v : row) sum += std::exp(double(v) - top);
        const double logSum = top + std::log(sum);
        logSoftmaxInPlace(row.data(), n);
        logSoftmaxInPlacePortable(scalar.data(), n);
        double total = 0;
        for (std::size_t v = 0; v < n; ++v) total += std::exp(double(row[v]));
        EXPECT_NEAR(total, 1.0, 1e-5);
        for (std::size_t v = 0; v < n; ++v)
            EXPECT_NEAR(row[v], scalar[v], 1e-5 * (1 + std::fabs(scalar[v])));
        // The largest input keeps log-probability -log(sum exp(x - max)).
        const float best = *std::max_element(row.begin(), row.end());
        EXPECT_NEAR(best, top - logSum, 1e-5 * (1 + std::fabs(top - logSum)));
    }
}

TEST(LogSoftmax, RowsWithNonFiniteValuesFollowTheScalarLoop) {
    for (float bad :
         {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        std::vector<float> row(40);
        for (std::size_t v = 0; v < row.size(); ++v) row[v] = float(v % 7) - 3;
        row[11] = bad;
        std::vector<float> scalar = row;
        logSoftmaxInPlace(row.data(), row.size());
        logSoftmaxInPlacePortable(scalar.data(), scalar.size());
        for (std::size_t v = 0; v < row.size(); ++v) {
            if (std::isnan(scalar[v]))
                EXPECT_TRUE(std::isnan(row[v])) << v;
            else
                EXPECT_EQ(row[v], scalar[v]) << v;
        }
    }
    // A row masked to -inf in one place still normalises over the rest.
    std::vector<float> row = {0.0f, std::log(3.0f), -std::numeric_limits<float>::infinity()};
    logSoftmaxInPlace(row.data(), row.size());
    EXPECT_NEAR(row[0], std::log(0.25f), 1e-6);
    EXPECT_NEAR(row[1], std::log(0.75f), 1e-6);
    EXPECT_EQ(row[2], -std::numeric_limits<float>::infinity());
}

// Head sizes with and without a 16-float remainder, key counts around the 8-wide exp blocks,
// and a row stride wider than the heads (the cross-attention's interleaved keys and values).
TEST(Attention, MatchesADoubleReference) {
    std::mt19937 rng(21);
    std::normal_distribution<float> normal(0, 1);
    for (auto [heads, dh, keys] : std::vector<std::tuple<std::size_t, std::size_t, std::size_t>>{
             {1, 8, 1}, {2, 24, 7}, {8, 64, 9}, {3, 16, 51}, {2, 5, 4}}) {
        SCOPED_TRACE(std::to_string(heads) + "x" + std::to_string(dh) + " keys " +
                     std::to_string(keys));
        const std::size_t d = heads * dh, stride = 2 * d + 3;
        std::vector<float> q(d), kv(keys * stride);
        for (float& f : q) f = normal(rng);
        for (float& f : kv) f = normal(rng);
        const float scale = 0.7f;
        std::vector<float> scores(heads * keys), out(d), scoresPlain(heads * keys), outPlain(d);
        attendRow(q.data(), kv.data(), kv.data() + d, stride, keys, heads, dh, scale, scores.data(),
                  out.data());
        attendRowPortable(q.data(), kv.data(), kv.data() + d, stride, keys, heads, dh, scale,
                          scoresPlain.data(), outPlain.data());
        for (std::size_t h = 0; h < heads; ++h) {
            std::vector<double> p(keys);
            double top = -INFINITY, sum = 0;
            for (std::size_t j = 0; j < keys; ++j) {
                double dotp = 0;
                for (std::size_t c = 0; c < dh; ++c)
                    dotp += double(q[h * dh + c]) * kv[j * stride + h * dh + c];
                p[j] = dotp * scale;
                top = std::max(top, p[j]);
            }
            for (double& x : p) sum += (x = std::exp(x - top));
            for (std::size_t j = 0; j < keys; ++j) {
                EXPECT_NEAR(scores[h * keys + j], p[j] / sum, 1e-6);
                EXPECT_NEAR(scoresPlain[h * keys + j], p[j] / sum, 1e-6);
            }
            for (std::size_t c = 0; c < dh; ++c) {
                double ref = 0;
                for (std::size_t j = 0; j < keys; ++j)
                    ref += p[j] / sum * kv[j * stride + d + h * dh + c];
                EXPECT_NEAR(out[h * dh + c], ref, 1e-5);
                EXPECT_NEAR(outPlain[h * dh + c], ref, 1e-5);
            }
        }
    }
}

}  // namespace
}  // namespace quorvane::mt
