#include "engine/nn/ops.h"

#include <algorithm>
#include <cmath>

namespace quorvane::nn {

void layerNorm(const float* in, float* out, std::size_t rows, std::size_t n, const float* g,
               const float* b, float eps) {
    for (std::size_t r = 0; r < rows; ++r) {
        const float* x = in + r * n;
        float* y = out + r * n;
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += x[i];
        const float mean = static_cast<float>(sum / static_cast<double>(n));
        double var = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = x[i] - mean;
            var += d * d;
        }
        const float inv = 1.0f / std::sqrt(static_cast<float>(var / static_cast<double>(n)) + eps);
        for (std::size_t i = 0; i < n; ++i) y[i] = (x[i] - mean) * inv * g[i] + b[i];
    }
}

namespace {

// erf by Abramowitz & Stegun 7.1.26 refined: this rational form (|error| < 1.2e-7) needs one
// exp and no branches, so the compiler can vectorise the loop.
inline float erfApprox(float x) {
    const float ax = std::fabs(x);
    const float t = 1.0f / (1.0f + 0.5f * ax);
    // Numerical Recipes erfc Chebyshev fit, relative error < 1.2e-7 everywhere.
    const float poly =
        -ax * ax - 1.26551223f +
        t * (1.00002368f +
             t * (0.37409196f +
                  t * (0.09678418f +
                       t * (-0.18628806f +
                            t * (0.27886807f + t * (-1.13520398f +
                                                    t * (1.48851587f + t * (-0.82215223f +
                                                                            t * 0.17087277f))))))));
    const float erfc = t * std::exp(poly);
    const float r = 1.0f - erfc;
    return x >= 0 ? r : -r;
}

}  // namespace

void gelu(float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const float v = x[i];
        x[i] = 0.5f * v * (1.0f + erfApprox(v * 0.70710678118654752f));
    }
}

void softmax(float* x, std::size_t n) {
    if (n == 0) return;
    const float mx = *std::max_element(x, x + n);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] - mx);
        sum += x[i];
    }
    const float inv = static_cast<float>(1.0 / sum);
    for (std::size_t i = 0; i < n; ++i) x[i] *= inv;
}

void addBias(float* x, std::size_t rows, std::size_t n, const float* bias) {
    for (std::size_t r = 0; r < rows; ++r) addInPlace(x + r * n, bias, n);
}

void addInPlace(float* x, const float* y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) x[i] += y[i];
}

float dot(const float* a, const float* b, std::size_t n) {
    // Eight partial sums: vectorisable without -ffast-math and more accurate than one chain.
    float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < 8; ++k) acc[k] += a[i + k] * b[i + k];
    }
    float s = 0;
    for (; i < n; ++i) s += a[i] * b[i];
    return s + ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

void axpy(float a, const float* x, float* y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) y[i] += a * x[i];
}

}  // namespace quorvane::nn
