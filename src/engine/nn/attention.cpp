#include "engine/nn/attention.h"

#include <algorithm>

#include "engine/nn/cpu_features.h"
#include "engine/nn/ops.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorvane::nn {

namespace {

void attendPortable(const float* q, const float* k, const float* v, int keys, int d,
                    std::size_t stride, float scale, float* scores, float* out) {
    const auto n = static_cast<std::size_t>(d);
    for (int t = 0; t < keys; ++t)
        scores[t] = dot(q, k + static_cast<std::size_t>(t) * stride, n) * scale;
    softmax(scores, static_cast<std::size_t>(keys));
    std::fill(out, out + d, 0.0f);
    for (int t = 0; t < keys; ++t)
        axpy(scores[t], v + static_cast<std::size_t>(t) * stride, out, n);
}

#if defined(__x86_64__)
#define QV_AVX2 __attribute__((target("avx2,fma")))

QV_AVX2 inline float hsum8(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// Head widths up to 128 keep the query and the output in registers.
template <int D>
QV_AVX2 void attendAvx2(const float* q, const float* k, const float* v, int keys,
                        std::size_t stride, float scale, float* scores, float* out) {
    constexpr int n = D / 8;
    __m256 qv[n];
    for (int j = 0; j < n; ++j)
        qv[j] = _mm256_mul_ps(_mm256_loadu_ps(q + 8 * j), _mm256_set1_ps(scale));
    for (int t = 0; t < keys; ++t) {
        const float* kr = k + static_cast<std::size_t>(t) * stride;
        __m256 acc = _mm256_mul_ps(qv[0], _mm256_loadu_ps(kr));
        for (int j = 1; j < n; ++j) acc = _mm256_fmadd_ps(qv[j], _mm256_loadu_ps(kr + 8 * j), acc);
        scores[t] = hsum8(acc);
    }
    softmax(scores, static_cast<std::size_t>(keys));
    __m256 o[n];
    for (int j = 0; j < n; ++j) o[j] = _mm256_setzero_ps();
    for (int t = 0; t < keys; ++t) {
        const float* vr = v + static_cast<std::size_t>(t) * stride;
        const __m256 p = _mm256_set1_ps(scores[t]);
        for (int j = 0; j < n; ++j) o[j] = _mm256_fmadd_ps(p, _mm256_loadu_ps(vr + 8 * j), o[j]);
    }
    for (int j = 0; j < n; ++j) _mm256_storeu_ps(out + 8 * j, o[j]);
}
#endif

}  // namespace

void attendOne(const float* q, const float* k, const float* v, int keys, int d, std::size_t stride,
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

}  // namespace quorvane::nn
