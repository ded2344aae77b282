/*
 * Computes attention of a single query over contiguous key and value rows, stored either as floats
 * or as half floats. The public attendOne overloads go through attend, which picks a vector kernel
 * specialised by head size or falls back to attendPortable. Both kernels work in the same three
 * stages: scaled dot products into scores, softmax over scores in place, then a sum of value rows
 * weighted by them. toHalf produces the half-float form that the second overload reads.
 */
#include "engine/nn/attention.h"

#include <algorithm>

#include "engine/nn/cpu_features.h"
#include "engine/nn/half.h"
#include "engine/nn/ops.h"
#include "engine/nn/simd.h"

namespace quorvane::nn {

namespace {

// This overload pair lets one template serve both storage types: floats pass through and halves
// are widened on reading.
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
        // Eight partial sums: vectorisable without reassociation.
        float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        int i = 0;
        // With d = 20 this covers elements 0 to 15 in two rounds, and the scalar loop below adds
        // 16 to 19.
        for (; i + 8 <= d; i += 8)
            for (int l = 0; l < 8; ++l) acc[l] += q[i + l] * value(kr[i + l]);
        float s = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
        for (; i < d; ++i) s += q[i] * value(kr[i]);
        scores[t] = s * scale;
    }
    softmax(scores, static_cast<std::size_t>(keys));
    // The value loop accumulates into out, so whatever it held before must be cleared.
    std::fill(out, out + d, 0.0f);
    for (int t = 0; t < keys; ++t) {
        const E* vr = v + static_cast<std::size_t>(t) * stride;
        const float p = scores[t];
        for (int i = 0; i < d; ++i) out[i] += p * value(vr[i]);
    }
}

#ifdef QUORVANE_X86

QUORVANE_AVX2 inline __m256 load8(const float* p) {
    return _mm256_loadu_ps(p);
}
QUORVANE_AVX2 inline __m256 load8(const std::uint16_t* p) {
    return simd::loadHalf8(p);
}

// Vector j of the scaled query: from registers or from the stack.
template <int N>
QUORVANE_AVX2 inline __m256 query(const __m256* qv, const float* scaled, int j) {
    if constexpr (N > 0)
        return qv[j];
    else
        return _mm256_load_ps(scaled + 8 * j);
}

// Head sizes up to this many floats take the vector kernel.
constexpr int kMaxVectorHead = 512;

// N = D/8 vectors per row; a fixed N keeps the query and the output in registers (head sizes
// up to 128), N = 0 loops over any multiple of 8 up to kMaxVectorHead.
template <int N, class E>
QUORVANE_AVX2 void attendAvx2(const float* q, const E* k, const E* v, int keys, int d,
                              std::size_t stride, float scale, float* scores, float* out) {
    // For a fixed N the loop bound is a compile-time constant and d is not consulted, so the
    // caller must pass d = 8 * N.
    const int n = N > 0 ? N : d / 8;
    // Only one of these two buffers is used in each instantiation. The other shrinks to a small
    // placeholder, since standard C++ has no zero-length arrays.
    __m256 qv[N > 0 ? N : 1];
    // The 32-byte alignment is required by the aligned load and store used on this buffer.
    alignas(32) float scaled[N > 0 ? 8 : kMaxVectorHead];
    // Scaling the query once makes every dot product come out already scaled. The portable loop
    // scales each sum instead, so the two may differ in the last bits.
    if constexpr (N > 0) {
        for (int j = 0; j < N; ++j)
            qv[j] = _mm256_mul_ps(_mm256_loadu_ps(q + 8 * j), _mm256_set1_ps(scale));
    } else {
        for (int j = 0; j < n; ++j)
            _mm256_store_ps(scaled + 8 * j,
                            _mm256_mul_ps(_mm256_loadu_ps(q + 8 * j), _mm256_set1_ps(scale)));
    }
    int t = 0;
    // Eight keys at a time, so one transposing reduction replaces eight horizontal sums.
    for (; t + 8 <= keys; t += 8) {
        const E* kr = k + static_cast<std::size_t>(t) * stride;
        __m256 acc[8];
        // Vector 0 starts the sums with a plain multiply, which spares zeroing them but relies on
        // n being at least 1.
        const __m256 q0 = query<N>(qv, scaled, 0);
        for (int r = 0; r < 8; ++r) acc[r] = _mm256_mul_ps(q0, load8(kr + r * stride));
        for (int j = 1; j < n; ++j) {
            const __m256 qj = query<N>(qv, scaled, j);
            for (int r = 0; r < 8; ++r)
                acc[r] = _mm256_fmadd_ps(qj, load8(kr + r * stride + 8 * j), acc[r]);
        }
        // Lane r of the reduced vector is the sum of acc[r], which is the score of key t + r.
        _mm256_storeu_ps(scores + t, simd::hsum8x8(acc));
    }
    // Takes the keys left over from the blocks of eight: with 19 keys, numbers 16 to 18.
    for (; t < keys; ++t) {
        const E* kr = k + static_cast<std::size_t>(t) * stride;
        __m256 acc = _mm256_mul_ps(query<N>(qv, scaled, 0), load8(kr));
        for (int j = 1; j < n; ++j)
            acc = _mm256_fmadd_ps(query<N>(qv, scaled, j), load8(kr + 8 * j), acc);
        scores[t] = simd::hsum(acc);
    }
    softmax(scores, static_cast<std::size_t>(keys));
    if constexpr (N > 0) {
        // The whole output fits in N accumulators, so each value row is read once, in order, and
        // out is written only at the end.
        __m256 o[N];
        for (int j = 0; j < N; ++j) o[j] = _mm256_setzero_ps();
        for (int s = 0; s < keys; ++s) {
            const E* vr = v + static_cast<std::size_t>(s) * stride;
            const __m256 p = _mm256_set1_ps(scores[s]);
            for (int j = 0; j < N; ++j) o[j] = _mm256_fmadd_ps(p, load8(vr + 8 * j), o[j]);
        }
        for (int j = 0; j < N; ++j) _mm256_storeu_ps(out + 8 * j, o[j]);
    } else {
        // Eight output lanes at a time over all keys.
        for (int j = 0; j < n; ++j) {
            // Without a fixed N the output can't all stay in registers. Finishing one vector over
            // all keys avoids reloading and storing out for every key, at the price of striding
            // through the value rows n times.
            __m256 o = _mm256_setzero_ps();
            for (int s = 0; s < keys; ++s)
                o = _mm256_fmadd_ps(_mm256_set1_ps(scores[s]),
                                    load8(v + static_cast<std::size_t>(s) * stride + 8 * j), o);
            _mm256_storeu_ps(out + 8 * j, o);
        }
    }
}

QUORVANE_AVX2 void toHalfAvx2(const float* in, std::uint16_t* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The rounding mode is given in the instruction, so the result doesn't depend on the
        // thread's current floating-point rounding setting.
        const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), h);
    }
    for (; i < n; ++i) out[i] = floatToHalf(in[i]);
}
#endif

template <class E>
void attend(const float* q, const E* k, const E* v, int keys, int d, std::size_t stride,
            float scale, float* scores, float* out) {
#ifdef QUORVANE_X86
    // The kernels have no scalar tail, hence the multiple of 8; they load vector 0
    // unconditionally, hence d > 0; and the upper bound is the capacity of the stack buffer for
    // the scaled query.
    if (hasAvx2Fma() && d % 8 == 0 && d > 0 && d <= kMaxVectorHead) {
        switch (d) {
            case 32:
                return attendAvx2<4>(q, k, v, keys, d, stride, scale, scores, out);
            case 64:
                return attendAvx2<8>(q, k, v, keys, d, stride, scale, scores, out);
            case 80:
                return attendAvx2<10>(q, k, v, keys, d, stride, scale, scores, out);
            case 96:
                return attendAvx2<12>(q, k, v, keys, d, stride, scale, scores, out);
            case 128:
                return attendAvx2<16>(q, k, v, keys, d, stride, scale, scores, out);
            default:
                // Other multiples of 8 run the looping version; d = 40 gives n = 5.
                return attendAvx2<0>(q, k, v, keys, d, stride, scale, scores, out);
        }
    }
#endif
    attendPortable(q, k, v, keys, d, stride, scale, scores, out);
}

}  // namespace

void attendOne(const float* q, const float* k, const float* v, int keys, int d, std::size_t stride,
               float scale, float* scores, float* out) {
    attend(q, k, v, keys, d, stride, scale, scores, out);
}

void attendOne(const float* q, const std::uint16_t* k, const std::uint16_t* v, int keys, int d,
               std::size_t stride, float scale, float* scores, float* out) {
    attend(q, k, v, keys, d, stride, scale, scores, out);
}

// Bypasses the dispatch in attend, so the scalar path can be run even on a processor with AVX2.
void attendOnePortable(const float* q, const float* k, const float* v, int keys, int d,
                       std::size_t stride, float scale, float* scores, float* out) {
    attendPortable(q, k, v, keys, d, stride, scale, scores, out);
}

void toHalf(const float* in, std::uint16_t* out, std::size_t n) {
#ifdef QUORVANE_X86
    // The vector version finishes the last n % 8 values with the same scalar conversion as the
    // loop below.
    if (hasAvx2Fma()) return toHalfAvx2(in, out, n);
#endif
    for (std::size_t i = 0; i < n; ++i) out[i] = floatToHalf(in[i]);
}

}  // namespace quorvane::nn
