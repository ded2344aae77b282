// One query's attention over a strided cache (the decoder steps of both engines and the
// translation encoder, head by head) against a double-precision reference.

#include "engine/nn/attention.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/nn/half.h"

namespace quorvane::nn {
namespace {

// Head sizes with a register kernel (32, 64), the looping vector kernel (8, 16, 24, 40) and the
// plain loop (5); key counts around the blocks of eight; a row stride wider than the head (a
// cache interleaving heads or keys with values). Float and half-float caches, the vector path
// and the plain loop.
TEST(Attention, OneQueryMatchesDoublePrecision) {
    std::mt19937 rng(21);
    std::normal_distribution<float> normal(0, 1);
    for (const auto& [width, count] : std::vector<std::tuple<int, int>>{
             {8, 1}, {24, 7}, {64, 9}, {16, 51}, {5, 4}, {32, 37}, {40, 37}, {64, 200}}) {
        const int d = width, keys = count;  // named again: lambdas below use them
        SCOPED_TRACE("d " + std::to_string(d) + " keys " + std::to_string(keys));
        const std::size_t stride = 2 * std::size_t(d) + 3;
        std::vector<float> q(static_cast<std::size_t>(d)), kv(std::size_t(keys) * stride);
        for (float& f : q) f = normal(rng);
        for (float& f : kv) f = normal(rng);
        const float scale = 0.7f;
        std::vector<std::uint16_t> kvHalf(kv.size());
        toHalf(kv.data(), kvHalf.data(), kv.size());

        // Reference over the values the cache really holds (float, or rounded to half).
        auto reference = [&](bool half, std::vector<double>& p, std::vector<double>& o) {
            auto at = [&](std::size_t i) {
                return half ? double(halfToFloat(kvHalf[i])) : double(kv[i]);
            };
            p.assign(std::size_t(keys), 0);
            double top = -INFINITY, sum = 0;
            for (int t = 0; t < keys; ++t) {
                double s = 0;
                for (int i = 0; i < d; ++i) s += double(q[std::size_t(i)]) * at(t * stride + i);
                p[std::size_t(t)] = s * scale;
                top = std::max(top, p[std::size_t(t)]);
            }
            for (double& x : p) sum += (x = std::exp(x - top));
            for (double& x : p) x /= sum;
            o.assign(std::size_t(d), 0);
            for (int t = 0; t < keys; ++t)
                for (int i = 0; i < d; ++i)
                    o[std::size_t(i)] += p[std::size_t(t)] * at(t * stride + std::size_t(d) + i);
        };
        std::vector<double> p, o, pHalf, oHalf;
        reference(false, p, o);
        reference(true, pHalf, oHalf);

        std::vector<float> scores(static_cast<std::size_t>(keys)), out(static_cast<std::size_t>(d));
        auto check = [&](const std::vector<double>& wantP, const std::vector<double>& wantO,
                         const char* what) {
            SCOPED_TRACE(what);
            for (int t = 0; t < keys; ++t)
                EXPECT_NEAR(scores[std::size_t(t)], wantP[std::size_t(t)], 1e-6) << t;
            for (int i = 0; i < d; ++i)
                EXPECT_NEAR(out[std::size_t(i)], wantO[std::size_t(i)], 1e-5);
        };
        attendOne(q.data(), kv.data(), kv.data() + d, keys, d, stride, scale, scores.data(),
                  out.data());
        check(p, o, "float");
        attendOnePortable(q.data(), kv.data(), kv.data() + d, keys, d, stride, scale, scores.data(),
                          out.data());
        check(p, o, "float, plain loop");
        attendOne(q.data(), kvHalf.data(), kvHalf.data() + d, keys, d, stride, scale, scores.data(),
                  out.data());
        check(pHalf, oHalf, "half");
    }
}

}  // namespace
}  // namespace quorvane::nn
