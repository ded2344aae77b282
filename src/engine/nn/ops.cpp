/*
 * Normalises, activates and combines float arrays on the calling thread, with no state kept
 * between calls. Where a vector form exists, the public function asks hasAvx2Fma() on entry and
 * either hands the whole array over or runs the plain loop. The vector forms load eight floats at
 * a time without needing alignment and finish the last n % 8 values in scalar code. The softmax
 * family shares one scheme: find the maximum, take exp of the distance to it, then scale or shift
 * by the sum. logSoftmax is the one that can come back from its vector form undone and start again
 * in the portable one.
 */
#include "engine/nn/ops.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/nn/cpu_features.h"
#include "engine/nn/simd.h"

namespace quorvane::nn {

namespace {

// erf through a Chebyshev fit of erfc (relative error < 1.2e-7): one exp, no branches.
inline float erfApprox(float x) {
    // erf is odd, so the fit is evaluated for |x| and the sign put back at the end.
    const float ax = std::fabs(x);
    // t falls from 1 at x = 0 towards 0 for large |x|; x = 2 gives 0.5. The polynomial in t is
    // only meant for this range.
    const float t = 1.0f / (1.0f + 0.5f * ax);
    const float poly =
        -ax * ax - 1.26551223f +
        t * (1.00002368f +
             t * (0.37409196f +
                  t * (0.09678418f +
                       t * (-0.18628806f +
                            t * (0.27886807f + t * (-1.13520398f +
                                                    t * (1.48851587f + t * (-0.82215223f +
                                                                            t * 0.17087277f))))))));
    // At x = 0, t is 1 and the coefficients cancel to about 3e-8, so erfc is 1 and the result 0.
    // For large |x| the −ax² term drives exp to 0 and the result to ±1.
    const float erfc = t * std::exp(poly);
    const float r = 1.0f - erfc;
    return x >= 0 ? r : -r;
}

// One row of the layer norm with four partial sums each: one long chain of dependent double
// adds was the bottleneck.
void layerNormRow(const float* x, float* y, std::size_t n, const float* g, const float* b,
                  float eps) {
    // Without b the mean stays 0, and the deviations below become the values themselves: that
    // alone turns the layer norm into the RMS norm.
    double mean = 0;
    if (b) {
        double part[4] = {0, 0, 0, 0};
        std::size_t c = 0;
        for (; c + 4 <= n; c += 4)
            for (int l = 0; l < 4; ++l) part[l] += x[c + std::size_t(l)];
        // Values past the last full group of four join part[0]; with n = 10 these are x[8] and
        // x[9].
        for (; c < n; ++c) part[0] += x[c];
        mean = ((part[0] + part[1]) + (part[2] + part[3])) / double(n);
    }
    double part[4] = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (int l = 0; l < 4; ++l) {
            const double e = x[i + std::size_t(l)] - mean;
            part[l] += e * e;
        }
    for (; i < n; ++i) part[0] += (x[i] - mean) * (x[i] - mean);
    const double square = (part[0] + part[1]) + (part[2] + part[3]);
    // eps under the root keeps the inverse finite for a constant row: with eps = 1e-5 and variance
    // 0, inv is about 316, x − m is 0, and the output is just b.
    const float inv = static_cast<float>(1.0 / std::sqrt(square / double(n) + eps));
    const float m = static_cast<float>(mean);
    // Both statistics are complete before the first write, and x[c] is read before y[c] is stored.
    // This is what lets x and y be the same row.
    for (std::size_t c = 0; c < n; ++c) y[c] = (x[c] - m) * inv * g[c] + (b ? b[c] : 0.0f);
}

#ifdef QUORVANE_X86

// Folds the upper half onto the lower and then adds the two remaining lanes: (v0 + v2) + (v1 +
// v3).
QUORVANE_AVX2 inline double hsumDouble(__m256d v) {
    __m128d s = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

// Takes the same three passes as layerNormRow (mean, squares, output) with two registers of four
// doubles as partial sums. The additions are grouped differently and the multiply-adds fused, so
// the last bits can differ from the portable row.
QUORVANE_AVX2 void layerNormRowAvx2(const float* x, float* y, std::size_t n, const float* g,
                                    const float* b, float eps) {
    // The part of the row handled in eights: n = 20 gives body = 16 and leaves four values to the
    // scalar loops.
    const std::size_t body = n - n % 8;
    double mean = 0;
    if (b) {
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
        for (std::size_t c = 0; c < body; c += 8) {
            const __m256 v = _mm256_loadu_ps(x + c);
            // Floats are widened before they are added; the conversion is exact, so rounding
            // happens only in the double sums.
            s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
            s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
        }
        double sum = hsumDouble(_mm256_add_pd(s0, s1));
        for (std::size_t c = body; c < n; ++c) sum += x[c];
        mean = sum / double(n);
    }
    const __m256d mv = _mm256_set1_pd(mean);
    __m256d q0 = _mm256_setzero_pd(), q1 = _mm256_setzero_pd();
    for (std::size_t c = 0; c < body; c += 8) {
        const __m256 v = _mm256_loadu_ps(x + c);
        const __m256d e0 = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), mv);
        const __m256d e1 = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), mv);
        q0 = _mm256_fmadd_pd(e0, e0, q0);
        q1 = _mm256_fmadd_pd(e1, e1, q1);
    }
    double square = hsumDouble(_mm256_add_pd(q0, q1));
    for (std::size_t c = body; c < n; ++c) square += (x[c] - mean) * (x[c] - mean);
    const float inv = static_cast<float>(1.0 / std::sqrt(square / double(n) + eps));
    const float m = static_cast<float>(mean);
    const __m256 mf = _mm256_set1_ps(m), invf = _mm256_set1_ps(inv);
    for (std::size_t c = 0; c < body; c += 8) {
        const __m256 t = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(x + c), mf), invf);
        // b is loaded only when present, since b + c on a null pointer must not be read. The zero
        // vector keeps one multiply-add for both norms.
        const __m256 bias = b ? _mm256_loadu_ps(b + c) : _mm256_setzero_ps();
        _mm256_storeu_ps(y + c, _mm256_fmadd_ps(t, _mm256_loadu_ps(g + c), bias));
    }
    for (std::size_t c = body; c < n; ++c) y[c] = (x[c] - m) * inv * g[c] + (b ? b[c] : 0.0f);
}

// Computes v · ½(1 + erf(v/√2)) with the steps of erfApprox written out for eight lanes. The tail
// calls erfApprox itself, so the coefficients here and there must stay equal, or a value's result
// would depend on its position in the array.
QUORVANE_AVX2 void geluAvx2(float* x, std::size_t n) {
    // −0.0f has only the sign bit set: andnot with it yields |z|, and the plain and further down
    // isolates the sign of z.
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        const __m256 z = _mm256_mul_ps(v, _mm256_set1_ps(0.70710678118654752f));
        const __m256 az = _mm256_andnot_ps(signMask, z);
        const __m256 t = _mm256_div_ps(
            _mm256_set1_ps(1.0f), _mm256_fmadd_ps(az, _mm256_set1_ps(0.5f), _mm256_set1_ps(1.0f)));
        // Horner's scheme from the innermost coefficient outwards; the order of these lines is the
        // order of the powers of t.
        __m256 p = _mm256_set1_ps(0.17087277f);
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.82215223f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.48851587f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.13520398f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.27886807f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.18628806f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.09678418f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.37409196f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.00002368f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.26551223f));
        // Subtracts az² from the polynomial, completing the exponent −z² + P(t).
        p = _mm256_fnmadd_ps(az, az, p);
        const __m256 erfc = _mm256_mul_ps(t, simd::exp(p));
        // erf(z) = ±(1 − erfc(|z|)) with the sign of z.
        const __m256 erf =
            _mm256_or_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), erfc), _mm256_and_ps(signMask, z));
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), v),
                                              _mm256_add_ps(_mm256_set1_ps(1.0f), erf)));
    }
    for (; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + erfApprox(x[i] * 0.70710678118654752f));
}

QUORVANE_AVX2 void reluAvx2(float* x, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, _mm256_max_ps(_mm256_loadu_ps(x + i), _mm256_setzero_ps()));
    for (; i < n; ++i) x[i] = std::max(x[i], 0.0f);
}

// Subtracting the maximum makes the largest exponent 0, so finite input cannot overflow: {1000,
// 999} becomes {1, 0.368} with sum 1.368, where exp(1000) itself would be infinite as a float.
QUORVANE_AVX2 float softmaxNumeratorsAvx2(float* x, std::size_t n) {
    std::size_t i = 0;
    // Minus infinity is neutral for max, so a row shorter than eight leaves the decision to the
    // scalar loop below.
    __m256 mx8 = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    for (; i + 8 <= n; i += 8) mx8 = _mm256_max_ps(mx8, _mm256_loadu_ps(x + i));
    float mx = simd::hmax(mx8);
    for (; i < n; ++i) mx = std::max(mx, x[i]);
    const __m256 m = _mm256_set1_ps(mx);
    __m256 sum8 = _mm256_setzero_ps();
    // The second pass restarts at 0 because it needs the maximum of the entire row, tail included.
    for (i = 0; i + 8 <= n; i += 8) {
        const __m256 e = simd::exp(_mm256_sub_ps(_mm256_loadu_ps(x + i), m));
        _mm256_storeu_ps(x + i, e);
        sum8 = _mm256_add_ps(sum8, e);
    }
    float sum = simd::hsum(sum8);
    for (; i < n; ++i) {
        x[i] = std::exp(x[i] - mx);
        sum += x[i];
    }
    return sum;
}

QUORVANE_AVX2 void softmaxAvx2(float* x, std::size_t n) {
    const float sum = softmaxNumeratorsAvx2(x, n);
    // For finite input the largest numerator is about 1, so the sum cannot be near zero and its
    // reciprocal is well defined. One division serves the whole row.
    const __m256 inv = _mm256_set1_ps(1.0f / sum);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), inv));
    for (; i < n; ++i) x[i] *= 1.0f / sum;
}

QUORVANE_AVX2 double hsumAsDouble(__m256 v) {
    // _mm256_store_ps needs a 32-byte aligned address.
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, v);
    double s = 0;
    for (float f : lanes) s += f;
    return s;
}

// False (row untouched) when the row holds a non-finite value.
QUORVANE_AVX2 bool logSoftmaxAvx2(float* row, std::size_t n) {
    __m256 best = _mm256_set1_ps(-INFINITY);
    // Gathers the non-finite lanes of the full vectors and is tested once after the loop, which
    // keeps branches out of the scan.
    __m256 bad = _mm256_setzero_ps();
    std::size_t v = 0;
    for (; v + 8 <= n; v += 8) {
        const __m256 x = _mm256_loadu_ps(row + v);
        bad = _mm256_or_ps(bad, simd::nonFinite(x));
        best = _mm256_max_ps(best, x);
    }
    // Both refusals come before the first store, so the caller still has the original row for the
    // portable form.
    if (_mm256_movemask_ps(bad) != 0) return false;
    float top = simd::hmax(best);
    for (std::size_t t = v; t < n; ++t) {
        if (!std::isfinite(row[t])) return false;
        top = std::max(top, row[t]);
    }
    // Float sums over blocks of 512 values, added in double.
    const __m256 shift = _mm256_set1_ps(top);
    double sum = 0;
    v = 0;
    while (v + 8 <= n) {
        // A fresh register per block limits each float lane to 64 additions. In one long float
        // sum, small terms would be lost against a large total.
        __m256 block = _mm256_setzero_ps();
        // The block also ends at the last full vector: for n = 1003 the blocks run 0–512 and
        // 512–1000, and three values remain for the scalar loop.
        const std::size_t blockEnd = std::min(n - n % 8, v + 512);
        for (; v < blockEnd; v += 8)
            block = _mm256_add_ps(block, simd::exp(_mm256_sub_ps(_mm256_loadu_ps(row + v), shift)));
        sum += hsumAsDouble(block);
    }
    for (std::size_t t = v; t < n; ++t) sum += std::exp(row[t] - top);
    // For the row {0, 0} top is 0 and sum 2, so logSum is 0.693 and both values become −0.693.
    const float logSum = top + static_cast<float>(std::log(sum));
    const __m256 subtract = _mm256_set1_ps(logSum);
    v = 0;
    for (; v + 8 <= n; v += 8)
        _mm256_storeu_ps(row + v, _mm256_sub_ps(_mm256_loadu_ps(row + v), subtract));
    for (; v < n; ++v) row[v] -= logSum;
    return true;
}

QUORVANE_AVX2 float dotAvx2(const float* a, const float* b, std::size_t n) {
    // Two independent sums let multiply-adds overlap instead of each waiting for the one before.
    // For n = 30 the loops take 16, then 8, then 6 values.
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    }
    for (; i + 8 <= n; i += 8)
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    float s = simd::hsum(_mm256_add_ps(s0, s1));
    for (; i < n; ++i) s += a[i] * b[i];
    return s;
}

QUORVANE_AVX2 void axpyAvx2(float a, const float* x, float* y, std::size_t n) {
    const __m256 av = _mm256_set1_ps(a);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(y + i,
                         _mm256_fmadd_ps(av, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    }
    for (; i < n; ++i) y[i] += a * x[i];
}
#endif

}  // namespace

void layerNormPortable(const float* in, float* out, std::size_t rows, std::size_t n, const float* g,
                       const float* b, float eps) {
    // Rows lie directly behind one another, n floats apart, in both the input and the output.
    for (std::size_t r = 0; r < rows; ++r) layerNormRow(in + r * n, out + r * n, n, g, b, eps);
}

void layerNorm(const float* in, float* out, std::size_t rows, std::size_t n, const float* g,
               const float* b, float eps) {
#ifdef QUORVANE_X86
    if (hasAvx2Fma()) {
        for (std::size_t r = 0; r < rows; ++r)
            layerNormRowAvx2(in + r * n, out + r * n, n, g, b, eps);
        return;
    }
#endif
    layerNormPortable(in, out, rows, n, g, b, eps);
}

std::optional<Activation> activationFromId(int id) {
    // The bounds test relies on the enumerators being contiguous, with Relu the lowest and Sigmoid
    // the highest. An id of −1 or 7 yields nullopt; an activation added behind Sigmoid would need
    // this bound moved.
    if (id < static_cast<int>(Activation::Relu) || id > static_cast<int>(Activation::Sigmoid))
        return std::nullopt;
    return static_cast<Activation>(id);
}

void gelu(float* x, std::size_t n) {
#ifdef QUORVANE_X86
    if (hasAvx2Fma()) return geluAvx2(x, n);
#endif
    for (std::size_t i = 0; i < n; ++i) {
        const float v = x[i];
        x[i] = 0.5f * v * (1.0f + erfApprox(v * 0.70710678118654752f));
    }
}

// Only Relu and Gelu have vector forms; the other cases are scalar loops over libm. A value
// outside the enumeration matches no case and leaves x as it was.
void activate(Activation a, float* x, std::size_t n) {
    constexpr float kSqrt2OverPi = 0.7978845608028654f;
    switch (a) {
        case Activation::Relu:
#ifdef QUORVANE_X86
            if (hasAvx2Fma()) return reluAvx2(x, n);
#endif
            for (std::size_t i = 0; i < n; ++i) x[i] = std::max(x[i], 0.0f);
            return;
        case Activation::Gelu:
            return gelu(x, n);
        case Activation::GeluTanh:
            for (std::size_t i = 0; i < n; ++i) {
                const float v = x[i];
                x[i] = 0.5f * v * (1.0f + std::tanh(kSqrt2OverPi * (v + 0.044715f * v * v * v)));
            }
            return;
        case Activation::Swish:
            // Dividing by 1 + exp(−x) copes with very negative x: at −100 the exp overflows to
            // infinity and the quotient is −0, whereas multiplying e^x/(1 + e^x) out for x = 100
            // would give infinity over infinity.
            for (std::size_t i = 0; i < n; ++i) x[i] = x[i] / (1.0f + std::exp(-x[i]));
            return;
        case Activation::GeluSigmoid:
            for (std::size_t i = 0; i < n; ++i) x[i] = x[i] / (1.0f + std::exp(-1.702f * x[i]));
            return;
        case Activation::Tanh:
            for (std::size_t i = 0; i < n; ++i) x[i] = std::tanh(x[i]);
            return;
        case Activation::Sigmoid:
            for (std::size_t i = 0; i < n; ++i) x[i] = 1.0f / (1.0f + std::exp(-x[i]));
            return;
    }
}

void softmax(float* x, std::size_t n) {
    // An empty row has no maximum: max_element would return the end pointer, which must not be
    // dereferenced.
    if (n == 0) return;
#ifdef QUORVANE_X86
    if (hasAvx2Fma()) return softmaxAvx2(x, n);
#endif
    const float mx = *std::max_element(x, x + n);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] - mx);
        sum += x[i];
    }
    const float inv = static_cast<float>(1.0 / sum);
    for (std::size_t i = 0; i < n; ++i) x[i] *= inv;
}

float softmaxNumerators(float* x, std::size_t n) {
    // The sum of an empty row is 0, so a caller that divides by the result has to rule out n = 0
    // itself.
    if (n == 0) return 0.0f;
#ifdef QUORVANE_X86
    if (hasAvx2Fma()) return softmaxNumeratorsAvx2(x, n);
#endif
    const float mx = *std::max_element(x, x + n);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] - mx);
        sum += x[i];
    }
    return static_cast<float>(sum);
}

// Also serves rows the vector form refuses. A −infinity entry beside finite ones adds exp(−inf) =
// 0 to the sum and stays −infinity, while a +infinity entry becomes NaN through inf − inf.
void logSoftmaxPortable(float* row, std::size_t n) {
    if (n == 0) return;
    const float best = *std::max_element(row, row + n);
    double sum = 0;
    for (std::size_t v = 0; v < n; ++v) sum += std::exp(row[v] - best);
    const float logSum = best + static_cast<float>(std::log(sum));
    for (std::size_t v = 0; v < n; ++v) row[v] -= logSum;
}

void logSoftmax(float* row, std::size_t n) {
    if (n == 0) return;
#ifdef QUORVANE_X86
    // The && leads on to the portable form both when the CPU lacks AVX2 and when the vector form
    // returns false.
    if (hasAvx2Fma() && logSoftmaxAvx2(row, n)) return;
#endif
    logSoftmaxPortable(row, n);
}

void addBias(float* x, std::size_t rows, std::size_t n, const float* bias) {
    for (std::size_t r = 0; r < rows; ++r) addInPlace(x + r * n, bias, n);
}

void addInPlace(float* x, const float* y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) x[i] += y[i];
}

float dot(const float* a, const float* b, std::size_t n) {
#ifdef QUORVANE_X86
    if (hasAvx2Fma()) return dotAvx2(a, b, n);
#endif
    // Eight partial sums: vectorisable without -ffast-math and more accurate than one chain.
    float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < 8; ++k) acc[k] += a[i + k] * b[i + k];
    }
    // The last n % 8 products have a sum of their own, joined with the eight partial sums in a
    // small tree of additions.
    float s = 0;
    for (; i < n; ++i) s += a[i] * b[i];
    return s + ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

void axpy(float a, const float* x, float* y, std::size_t n) {
#ifdef QUORVANE_X86
    if (hasAvx2Fma()) return axpyAvx2(a, x, y, n);
#endif
    for (std::size_t i = 0; i < n; ++i) y[i] += a * x[i];
}

}  // namespace quorvane::nn
