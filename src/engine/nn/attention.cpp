#include "engine/nn/attention.h"

#include <algorithm>

#include "engine/nn/cpu_features.h"
#include "engine/nn/half.h"
#include "engine/nn/ops.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorvane::nn {

namespace {

inline float value(float x) {
    return x;
}
inline float value(std::uint16_t h) {
    return halfToFloat(h);
}

template <class E>
void attendPortable(const float* q, const E* k, const E* v, int keys, int d, std::size_t stride,
                    float scale, float* scores, float* out) {
    for (int t = 0; t < keys; ++t) {
        const E* kr = k + static_cast<std::size_t>(t) * stride;
        float s = 0;
        for (int i = 0; i < d; ++i) s += q[i] * value(kr[i]);
        scores[t] = s * scale;
    }
    softmax(scores, static_cast<std::size_t>(keys));
    std::fill(out, out + d, 0.0f);
    for (int t = 0; t < keys; ++t) {
        const E* vr = v + static_cast<std::size_t>(t) * stride;
        for (int i = 0; i < d; ++i) out[i] += scores[t] * value(vr[i]);
    }
}

#if defined(__x86_64__)
#define QV_AVX2 __attribute__((target("avx2,fma,f16c")))

QV_AVX2 inline __m256 load8(const float* p) {
    return _mm256_loadu_ps(p);
}
QV_AVX2 inline __m256 load8(const std::uint16_t* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

QV_AVX2 inline float hsum8(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// Head widths up to 128 keep the query and the output in registers.
template <int D, class E>
QV_AVX2 void attendAvx2(const float* q, const E* k, const E* v, int keys, std::size_t stride,
                        float scale, float* scores, float* out) {
    constexpr int n = D / 8;
    __m256 qv[n];
    for (int j = 0; j < n; ++j)
        qv[j] = _mm256_mul_ps(_mm256_loadu_ps(q + 8 * j), _mm256_set1_ps(scale));
    int t = 0;
    // Eight keys at a time, so one transposing reduction replaces eight horizontal sums.
    for (; t + 8 <= keys; t += 8) {
        const E* kr = k + static_cast<std::size_t>(t) * stride;
        __m256 acc[8];
        for (int r = 0; r < 8; ++r) acc[r] = _mm256_mul_ps(qv[0], load8(kr + r * stride));
        for (int j = 1; j < n; ++j) {
            for (int r = 0; r < 8; ++r)
                acc[r] = _mm256_fmadd_ps(qv[j], load8(kr + r * stride + 8 * j), acc[r]);
        }
        const __m256 h01 = _mm256_hadd_ps(acc[0], acc[1]), h23 = _mm256_hadd_ps(acc[2], acc[3]);
        const __m256 h45 = _mm256_hadd_ps(acc[4], acc[5]), h67 = _mm256_hadd_ps(acc[6], acc[7]);
        const __m256 lo = _mm256_hadd_ps(h01, h23), hi = _mm256_hadd_ps(h45, h67);
        const __m256 sum = _mm256_add_ps(_mm256_permute2f128_ps(lo, hi, 0x20),
                                         _mm256_permute2f128_ps(lo, hi, 0x31));
        _mm256_storeu_ps(scores + t, sum);
    }
    for (; t < keys; ++t) {
        const E* kr = k + static_cast<std::size_t>(t) * stride;
        __m256 acc = _mm256_mul_ps(qv[0], load8(kr));
        for (int j = 1; j < n; ++j) acc = _mm256_fmadd_ps(qv[j], load8(kr + 8 * j), acc);
        scores[t] = hsum8(acc);
    }
    softmax(scores, static_cast<std::size_t>(keys));
    __m256 o[n];
    for (int j = 0; j < n; ++j) o[j] = _mm256_setzero_ps();
    for (int t = 0; t < keys; ++t) {
        const E* vr = v + static_cast<std::size_t>(t) * stride;
        const __m256 p = _mm256_set1_ps(scores[t]);
        for (int j = 0; j < n; ++j) o[j] = _mm256_fmadd_ps(p, load8(vr + 8 * j), o[j]);
    }
    for (int j = 0; j < n; ++j) _mm256_storeu_ps(out + 8 * j, o[j]);
}
#endif

}  // namespace

namespace {

template <class E>
void attend(const float* q, const E* k, const E* v, int keys, int d, std::size_t stride,
            float scale, float* scores, float* out) {
#if defined(__x86_64__)
    if (hasAvx2Fma()) {
        switch (d) {
            case 32:
                return attendAvx2<32>(q, k, v, keys, stride, scale, scores, out);
            case 64:
                return attendAvx2<64>(q, k, v, keys, stride, scale, scores, out);
            case 80:
                return attendAvx2<80>(q, k, v, keys, stride, scale, scores, out);
            case 96:
                return attendAvx2<96>(q, k, v, keys, stride, scale, scores, out);
            case 128:
                return attendAvx2<128>(q, k, v, keys, stride, scale, scores, out);
            default:
                break;
        }
    }
#endif
    attendPortable(q, k, v, keys, d, stride, scale, scores, out);
}

#if defined(__x86_64__)
QV_AVX2 void toHalfAvx2(const float* in, std::uint16_t* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), h);
    }
    for (; i < n; ++i) out[i] = floatToHalf(in[i]);
}
#endif

}  // namespace

void attendOne(const float* q, const float* k, const float* v, int keys, int d, std::size_t stride,
               float scale, float* scores, float* out) {
    attend(q, k, v, keys, d, stride, scale, scores, out);
}

void attendOne(const float* q, const std::uint16_t* k, const std::uint16_t* v, int keys, int d,
               std::size_t stride, float scale, float* scores, float* out) {
    attend(q, k, v, keys, d, stride, scale, scores, out);
}

void toHalf(const float* in, std::uint16_t* out, std::size_t n) {
#if defined(__x86_64__)
    if (hasAvx2Fma()) return toHalfAvx2(in, out, n);
#endif
    for (std::size_t i = 0; i < n; ++i) out[i] = floatToHalf(in[i]);
}

}  // namespace quorvane::nn
