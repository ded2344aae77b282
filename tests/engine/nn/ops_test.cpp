/*
 * Checks the elementwise activations, the normalisations, the softmax family and the split matrix
 * product against references written out in double precision. Where a plain loop exists beside the
 * vector path, both run on the same input and are compared as well. Many of these functions
 * overwrite their input, so the tests keep a copy or compute the expected values before the call.
 * Tolerances are mostly absolute for small results and relative for large ones, and equality is
 * demanded where two paths must agree bit for bit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/nn/blas.h"
#include "engine/nn/compute_pool.h"
#include "engine/nn/ops.h"

namespace quorvane::nn {
namespace {

TEST(Ops, GeluMatchesTheErfForm) {
    std::vector<float> x;
    // Repeated addition of 0.001 drifts in float, which does no harm because the reference is
    // evaluated at the stored x[i] and not at an ideal grid point.
    for (float v = -12.0f; v <= 12.0f; v += 0.001f) x.push_back(v);
    auto y = x;
    gelu(y.data(), y.size());
    double worst = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = x[i];
        const double want = 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
        // Dividing by at least 1 makes the error absolute for small results and relative for large
        // ones. Near v = 12 the result is about 12, so an error of 1.2e-5 passes there, while
        // close to zero only 1e-6 does.
        worst = std::max(worst, std::abs(y[i] - want) / std::max(1.0, std::abs(want)));
    }
    EXPECT_LE(worst, 1e-6);
}

// Every activation a translation model may name, against its double-precision formula, over
// a length with a vector body and a tail.
TEST(Ops, ActivationsMatchTheirFormulas) {
    const double pi = std::acos(-1.0);
    const std::vector<std::pair<Activation, std::function<double(double)>>> cases{
        {Activation::Relu, [](double v) { return std::max(v, 0.0); }},
        {Activation::GeluTanh,
         [&](double v) {
             return 0.5 * v * (1 + std::tanh(std::sqrt(2 / pi) * (v + 0.044715 * v * v * v)));
         }},
        {Activation::Swish, [](double v) { return v / (1 + std::exp(-v)); }},
        {Activation::Gelu, [](double v) { return 0.5 * v * (1 + std::erf(v / std::sqrt(2.0))); }},
        {Activation::GeluSigmoid, [](double v) { return v / (1 + std::exp(-1.702 * v)); }},
        {Activation::Tanh, [](double v) { return std::tanh(v); }},
        {Activation::Sigmoid, [](double v) { return 1 / (1 + std::exp(-v)); }},
    };
    for (const auto& [kind, formula] : cases) {
        SCOPED_TRACE(static_cast<int>(kind));
        // The numeric id has to map back to the same activation. The two ids after the loop, −1
        // and 7, lie outside the known set and must give an empty result.
        EXPECT_EQ(activationFromId(static_cast<int>(kind)), kind);
        std::vector<float> x;
        for (float v = -9.0f; v <= 9.0f; v += 0.0137f) x.push_back(v);
        auto y = x;
        activate(kind, y.data(), y.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], formula(x[i]), 2e-6 * std::max(1.0, std::abs(formula(x[i])))) << x[i];
    }
    EXPECT_FALSE(activationFromId(-1));
    EXPECT_FALSE(activationFromId(7));
}

// Layer norm and RMS norm, vector path and plain loop, against double precision; widths with
// and without a tail, and a row far from zero mean (its sums in float would lose every digit;
// only the output's own rounding of x − mean remains).
TEST(Ops, LayerNormMatchesDoublePrecision) {
    std::mt19937 rng(4);
    std::normal_distribution<float> normal(0, 1);
    for (std::size_t n : {std::size_t{4}, std::size_t{13}, std::size_t{64}, std::size_t{515}}) {
        for (bool rms : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (rms ? " rms" : " layer"));
            const std::size_t rows = 3;
            std::vector<float> x(rows * n), g(n), b(n);
            for (float& v : x) v = normal(rng);
            // Only the third row is shifted, which leaves its deviations almost the same while its
            // mean moves to about 1000.
            for (std::size_t c = 0; c < n; ++c) x[2 * n + c] += 1000.0f;
            for (float& v : g) v = 1 + 0.3f * normal(rng);
            for (float& v : b) v = normal(rng);
            // The RMS case passes a null bias, and the reference below follows by setting the mean
            // to 0 and adding nothing, so one loop checks both norms.
            const float* bias = rms ? nullptr : b.data();
            std::vector<float> fast(x.size()), plain(x.size()), inPlace = x;
            layerNorm(x.data(), fast.data(), rows, n, g.data(), bias, 1e-5f);
            layerNormPortable(x.data(), plain.data(), rows, n, g.data(), bias, 1e-5f);
            // Here the output is the input buffer. Results must equal the separate-buffer call
            // exactly, so a row's statistics have to be finished before any of its elements is
            // overwritten.
            layerNorm(inPlace.data(), inPlace.data(), rows, n, g.data(), bias, 1e-5f);
            for (std::size_t r = 0; r < rows; ++r) {
                double mean = 0, square = 0;
                for (std::size_t c = 0; c < n; ++c) mean += x[r * n + c];
                mean = rms ? 0 : mean / double(n);
                for (std::size_t c = 0; c < n; ++c)
                    square += (x[r * n + c] - mean) * (x[r * n + c] - mean);
                // The epsilon is added to the mean square before the root, as in the calls above.
                // Adding it to the root instead would change the result.
                const double inv = 1 / std::sqrt(square / double(n) + 1e-5);
                for (std::size_t c = 0; c < n; ++c) {
                    const double want = (x[r * n + c] - mean) * inv * g[c] + (rms ? 0 : b[c]);
                    // Neighbouring floats near 1000 are about 6e-5 apart, so subtracting a rounded
                    // mean can already cost more than the 2e-5 granted to the other rows.
                    const double tolerance = (r == 2 ? 1e-4 : 2e-5) * (1 + std::abs(want));
                    EXPECT_NEAR(fast[r * n + c], want, tolerance);
                    EXPECT_NEAR(plain[r * n + c], want, tolerance);
                    EXPECT_EQ(inPlace[r * n + c], fast[r * n + c]);
                }
            }
        }
    }
}

TEST(Ops, LayerNormUsesPopulationVariance) {
    const std::vector<float> x{1, 2, 3, 4, 100, 101, 102, 103};
    const std::vector<float> g{1, 1, 2, 2}, b{0, 0, 1, 1};
    std::vector<float> y(8);
    layerNorm(x.data(), y.data(), 2, 4, g.data(), b.data());
    // The deviations of 1, 2, 3, 4 from 2.5 have squares summing to 5, and 5 / 4 = 1.25; dividing
    // by n − 1 would give 1.67. The row 100 to 103 has the same deviations and so the same
    // outputs. The call leaves out epsilon, so this also pins its default to 1e-5.
    const double sd = std::sqrt(1.25 + 1e-5);
    for (int r = 0; r < 2; ++r) {
        EXPECT_NEAR(y[r * 4 + 0], -1.5 / sd, 1e-6);
        EXPECT_NEAR(y[r * 4 + 3], 2 * 1.5 / sd + 1, 1e-5);
    }
}

TEST(Ops, SoftmaxIsStableForLargeInputs) {
    // exp(1000) overflows even a double, so the maximum has to be subtracted first. The exponents
    // become −1, 0, a huge negative number and −2; the third underflows to exactly 0, and the
    // second output is e times the first.
    std::vector<float> x{1000, 1001, -1e30f, 999};
    softmax(x.data(), x.size());
    EXPECT_NEAR(std::accumulate(x.begin(), x.end(), 0.0), 1.0, 1e-6);
    EXPECT_EQ(x[2], 0.0f);
    EXPECT_NEAR(x[1] / x[0], std::exp(1.0), 1e-4);
}

// The numerators and their sum against a double reference, over the vector body and the
// scalar tail, with large inputs and values whose exp underflows.
TEST(Ops, SoftmaxNumeratorsAndTheirSumMatchADoubleReference) {
    std::mt19937 rng(4);
    std::normal_distribution<float> normal(0, 6);
    // An empty input may come with a null pointer and sums to 0. The code must not read a first
    // element to start its maximum.
    EXPECT_EQ(softmaxNumerators(nullptr, 0), 0.0f);
    for (std::size_t n : {1u, 7u, 8u, 13u, 1500u}) {
        SCOPED_TRACE(n);
        std::vector<float> x(n);
        for (float& v : x) v = normal(rng) + 1000.0f;
        if (n > 8) x[5] = -1e30f;
        const double top = *std::max_element(x.begin(), x.end());
        std::vector<double> want(n);
        double wantSum = 0;
        // The expected values have to be taken before the call below, which replaces x with the
        // numerators. The largest one is exp(0) = 1, so the sum is at least 1 and the relative
        // bound on it never collapses to zero.
        for (std::size_t i = 0; i < n; ++i) wantSum += want[i] = std::exp(double(x[i]) - top);
        const float sum = softmaxNumerators(x.data(), n);
        EXPECT_NEAR(sum, wantSum, 1e-5 * wantSum);
        for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(x[i], want[i], 1e-6) << i;
    }
}

TEST(LogSoftmax, MatchesADoubleReference) {
    std::mt19937 rng(9);
    std::normal_distribution<float> normal(0, 6);
    // Sizes cover the vector body, the 512-value blocks and the scalar tail; the last row has
    // values far below the maximum (their exp underflows to zero).
    for (std::size_t n : {1u, 7u, 8u, 513u, 32003u}) {
        SCOPED_TRACE(n);
        std::vector<float> row(n);
        for (float& v : row) v = normal(rng);
        // The probability of this element is too small for a float, yet its logarithm is an
        // ordinary number a little below −200. Taking the log of a computed softmax would give
        // −inf, so the value has to come from subtracting the log of the sum.
        if (n > 8) row[3] = -200.0f;
        std::vector<float> scalar = row;
        double top = -INFINITY;
        for (float v : row) top = std::max(top, double(v));
        double sum = 0;
        for (float v : row) sum += std::exp(double(v) - top);
        // Since the log of the sum of exp(x) equals top + log(sum of exp(x − top)), no term
        // overflows. With n = 1 the sum is 1, logSum equals top, and the expected log-probability
        // is 0.
        const double logSum = top + std::log(sum);
        logSoftmax(row.data(), n);
        logSoftmaxPortable(scalar.data(), n);
        double total = 0;
        // The total is a check that needs no second implementation: an error shared by the vector
        // and the scalar path would still move it away from 1.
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
        logSoftmax(row.data(), row.size());
        logSoftmaxPortable(scalar.data(), scalar.size());
        for (std::size_t v = 0; v < row.size(); ++v) {
            // NaN never equals itself, so it needs its own branch. Everything else, including
            // −inf, is compared exactly, which means that such a row may not differ from the plain
            // loop by even a rounding error.
            if (std::isnan(scalar[v]))
                EXPECT_TRUE(std::isnan(row[v])) << v;
            else
                EXPECT_EQ(row[v], scalar[v]) << v;
        }
    }
    // A row masked to -inf in one place still normalises over the rest.
    std::vector<float> row = {0.0f, std::log(3.0f), -std::numeric_limits<float>::infinity()};
    // The exponentials are 1, 3 and 0 with a sum of 4, which gives probabilities 0.25, 0.75 and 0.
    logSoftmax(row.data(), row.size());
    EXPECT_NEAR(row[0], std::log(0.25f), 1e-6);
    EXPECT_NEAR(row[1], std::log(0.75f), 1e-6);
    EXPECT_EQ(row[2], -std::numeric_limits<float>::infinity());
}

// The pool's split (by rows for many rows, by columns for a few) gives the single call's
// result; B both stored as [k][n] and transposed.
TEST(Blas, SplitProductEqualsSingleCall) {
    ComputePool pool(4);
    for (auto [m, n, k] : std::vector<std::tuple<int, int, int>>{
             {70, 33, 19}, {200, 150, 64}, {3, 300, 200}, {17, 129, 40}}) {
        for (bool transB : {true, false}) {
            SCOPED_TRACE(std::to_string(m) + "x" + std::to_string(n) + "x" + std::to_string(k) +
                         (transB ? " transposed" : ""));
            std::vector<float> a(std::size_t(m * k)), b(std::size_t(n * k)), c1(std::size_t(m * n)),
                c2(c1.size());
            for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::sin(static_cast<float>(i));
            for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::cos(static_cast<float>(i));
            // The leading dimension is the length of a stored row of B: k when B is kept
            // transposed as [n][k], and n when it is [k][n]. Passing the wrong one would still
            // read plausible numbers.
            const int ldb = transB ? k : n;
            sgemm(m, n, k, 1.0f, a.data(), k, b.data(), ldb, transB, 0.0f, c1.data(), n);
            parallelSgemm(pool, m, n, k, 1.0f, a.data(), k, b.data(), ldb, transB, 0.0f, c2.data(),
                          n);
            for (std::size_t i = 0; i < c1.size(); ++i) ASSERT_NEAR(c1[i], c2[i], 1e-4) << i;
            // Element (2, 1) is worked out by hand because both calls could misread B in the same
            // way and still agree. The smallest m is 3, so row 2 exists in every shape.
            double s = 0;
            for (int i = 0; i < k; ++i)
                s += double(a[std::size_t(2 * k + i)]) *
                     b[std::size_t(transB ? 1 * k + i : i * n + 1)];
            EXPECT_NEAR(c1[std::size_t(2 * n + 1)], s, 1e-3);
        }
    }
}

}  // namespace
}  // namespace quorvane::nn
