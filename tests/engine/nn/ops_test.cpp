#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "engine/nn/attention.h"
#include "engine/nn/blas.h"
#include "engine/nn/ops.h"

namespace quorvane::nn {
namespace {

TEST(Ops, GeluMatchesTheErfForm) {
    std::vector<float> x;
    for (float v = -12.0f; v <= 12.0f; v += 0.001f) x.push_back(v);
    auto y = x;
    gelu(y.data(), y.size());
    double worst = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = x[i];
        const double want = 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
        worst = std::max(worst, std::abs(y[i] - want) / std::max(1.0, std::abs(want)));
    }
    EXPECT_LE(worst, 1e-6);
}

TEST(Ops, LayerNormUsesPopulationVariance) {
    const std::vector<float> x{1, 2, 3, 4, 100, 101, 102, 103};
    const std::vector<float> g{1, 1, 2, 2}, b{0, 0, 1, 1};
    std::vector<float> y(8);
    layerNorm(x.data(), y.data(), 2, 4, g.data(), b.data());
    const double sd = std::sqrt(1.25 + 1e-5);
    for (int r = 0; r < 2; ++r) {
        EXPECT_NEAR(y[r * 4 + 0], -1.5 / sd, 1e-6);
        EXPECT_NEAR(y[r * 4 + 3], 2 * 1.5 / sd + 1, 1e-5);
    }
}

TEST(Ops, SoftmaxIsStableForLargeInputs) {
    std::vector<float> x{1000, 1001, -1e30f, 999};
    softmax(x.data(), x.size());
    EXPECT_NEAR(std::accumulate(x.begin(), x.end(), 0.0), 1.0, 1e-6);
    EXPECT_EQ(x[2], 0.0f);
    EXPECT_NEAR(x[1] / x[0], std::exp(1.0), 1e-4);
}

TEST(Blas, RowSplitProductEqualsSingleCall) {
    ThreadPool pool(4);
    const int m = 70, n = 33, k = 19;
    std::vector<float> a(m * k), b(n * k), c1(m * n), c2(m * n);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::sin(static_cast<float>(i));
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::cos(static_cast<float>(i));
    sgemm(m, n, k, 1.0f, a.data(), k, b.data(), k, true, 0.0f, c1.data(), n);
    parallelSgemm(pool, m, n, k, 1.0f, a.data(), k, b.data(), k, true, 0.0f, c2.data(), n);
    for (std::size_t i = 0; i < c1.size(); ++i) ASSERT_NEAR(c1[i], c2[i], 1e-5) << i;
    double s = 0;
    for (int i = 0; i < k; ++i)
        s += a[static_cast<std::size_t>(5 * k + i)] * b[static_cast<std::size_t>(7 * k + i)];
    EXPECT_NEAR(c1[5 * n + 7], s, 1e-4);
}

TEST(Attention, OneQueryMatchesDoublePrecision) {
    // Widths with a vector kernel and one without; keys in a strided cache.
    for (int d : {32, 64, 40}) {
        const int keys = 37, stride = 3 * d;
        std::vector<float> q(static_cast<std::size_t>(d)),
            k(static_cast<std::size_t>(keys * stride)), v(k.size());
        for (std::size_t i = 0; i < q.size(); ++i) q[i] = std::sin(0.7f * static_cast<float>(i));
        for (std::size_t i = 0; i < k.size(); ++i) {
            k[i] = std::cos(0.3f * static_cast<float>(i));
            v[i] = std::sin(0.11f * static_cast<float>(i));
        }
        const float scale = 0.125f;
        std::vector<float> scores(static_cast<std::size_t>(keys)), out(static_cast<std::size_t>(d));
        attendOne(q.data(), k.data() + d, v.data() + d, keys, d, static_cast<std::size_t>(stride),
                  scale, scores.data(), out.data());
        std::vector<double> p(static_cast<std::size_t>(keys));
        double mx = -1e300, sum = 0;
        for (int t = 0; t < keys; ++t) {
            double s = 0;
            for (int i = 0; i < d; ++i)
                s += q[static_cast<std::size_t>(i)] *
                     k[static_cast<std::size_t>(t * stride + d + i)];
            p[static_cast<std::size_t>(t)] = s * scale;
            mx = std::max(mx, s * scale);
        }
        for (auto& x : p) sum += (x = std::exp(x - mx));
        for (int i = 0; i < d; ++i) {
            double o = 0;
            for (int t = 0; t < keys; ++t)
                o += p[static_cast<std::size_t>(t)] / sum *
                     v[static_cast<std::size_t>(t * stride + d + i)];
            EXPECT_NEAR(out[static_cast<std::size_t>(i)], o, 1e-5) << d << " " << i;
        }
    }
}

}  // namespace
}  // namespace quorvane::nn
