/*
 * Computes single-query attention where each key and value row is found through a list of row
 * numbers instead of lying at consecutive positions. attendRows chooses between the AVX2 kernels
 * and attendRowsPortable by processor and head size. Either way position t in rows, scores and the
 * weighted sum refers to the same entry, so the cache is only read and its rows may be listed in
 * any order or more than once.
 */
#include "engine/nn/attention_rows.h"

#include <algorithm>

#include "engine/nn/cpu_features.h"
#include "engine/nn/ops.h"
#include "engine/nn/simd.h"

namespace quorvane::nn {

namespace {

// Sizes the stack buffer in attendAvx2 and is also the limit attendRows checks before calling it;
// the two uses must agree.
constexpr int kMaxVectorHead = 512;

#ifdef QUORVANE_X86

// N = d/8 vectors per row: a fixed N keeps the query and the output in registers, N = 0 loops
// over any multiple of 8 up to kMaxVectorHead.
template <int N>
QUORVANE_AVX2 void attendAvx2(const float* q, const float* k, const float* v,
                              const std::uint32_t* rows, int keys, int d, std::size_t stride,
                              float scale, float* scores, float* out) {
    const int n = N > 0 ? N : d / 8;
    // Holds the query multiplied by scale, so each score needs no further scaling. It has to be
    // 32-byte aligned for the aligned loads below.
    alignas(32) float scaled[kMaxVectorHead];
    for (int j = 0; j < n; ++j)
        _mm256_store_ps(scaled + 8 * j,
                        _mm256_mul_ps(_mm256_loadu_ps(q + 8 * j), _mm256_set1_ps(scale)));
    int t = 0;
    // Eight keys at a time, so one transposing reduction replaces eight horizontal sums.
    for (; t + 8 <= keys; t += 8) {
        const float* kr[8];
        // Row addresses are resolved once per block, because the listed rows need not be adjacent.
        // With stride 64 and rows 3, 0, 7 the first keys start at offsets 192, 0 and 448.
        for (int r = 0; r < 8; ++r) kr[r] = k + std::size_t(rows[t + r]) * stride;
        __m256 acc[8];
        // Vector 0 is handled outside the loop to initialise the sums, so n must be at least 1.
        const __m256 q0 = _mm256_load_ps(scaled);
        for (int r = 0; r < 8; ++r) acc[r] = _mm256_mul_ps(q0, _mm256_loadu_ps(kr[r]));
        for (int j = 1; j < n; ++j) {
            const __m256 qj = _mm256_load_ps(scaled + 8 * j);
            for (int r = 0; r < 8; ++r)
                acc[r] = _mm256_fmadd_ps(qj, _mm256_loadu_ps(kr[r] + 8 * j), acc[r]);
        }
        _mm256_storeu_ps(scores + t, simd::hsum8x8(acc));
    }
    // The last keys % 8 keys are reduced one by one; with fewer than eight keys this loop does all
    // the work.
    for (; t < keys; ++t) {
        const float* kr = k + std::size_t(rows[t]) * stride;
        __m256 acc = _mm256_mul_ps(_mm256_load_ps(scaled), _mm256_loadu_ps(kr));
        for (int j = 1; j < n; ++j)
            acc = _mm256_fmadd_ps(_mm256_load_ps(scaled + 8 * j), _mm256_loadu_ps(kr + 8 * j), acc);
        scores[t] = simd::hsum(acc);
    }
    // All scores must be in place before this call, since each weight depends on the whole list.
    // From here on scores holds weights.
    softmax(scores, static_cast<std::size_t>(keys));
    if constexpr (N > 0) {
        __m256 o[N];
        for (int j = 0; j < N; ++j) o[j] = _mm256_setzero_ps();
        // Values are picked with the same rows[s] as the keys, which keeps each weight paired with
        // its own entry. A row listed twice contributes twice.
        for (int s = 0; s < keys; ++s) {
            const float* vr = v + std::size_t(rows[s]) * stride;
            const __m256 p = _mm256_set1_ps(scores[s]);
            for (int j = 0; j < N; ++j)
                o[j] = _mm256_fmadd_ps(p, _mm256_loadu_ps(vr + 8 * j), o[j]);
        }
        for (int j = 0; j < N; ++j) _mm256_storeu_ps(out + 8 * j, o[j]);
    } else {
        // Builds one output vector at a time over all keys, so a single accumulator is enough
        // whatever n is.
        for (int j = 0; j < n; ++j) {
            __m256 o = _mm256_setzero_ps();
            for (int s = 0; s < keys; ++s)
                o = _mm256_fmadd_ps(_mm256_set1_ps(scores[s]),
                                    _mm256_loadu_ps(v + std::size_t(rows[s]) * stride + 8 * j), o);
            _mm256_storeu_ps(out + 8 * j, o);
        }
    }
}

#endif

}  // namespace

// Accepts any head size, including those that aren't multiples of 8, and is the fallback for
// attendRows.
void attendRowsPortable(const float* q, const float* k, const float* v, const std::uint32_t* rows,
                        int keys, int d, std::size_t stride, float scale, float* scores,
                        float* out) {
    for (int t = 0; t < keys; ++t) {
        const float* kr = k + std::size_t(rows[t]) * stride;
        // Eight partial sums: vectorisable without reassociation.
        float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        int i = 0;
        for (; i + 8 <= d; i += 8)
            for (int l = 0; l < 8; ++l) acc[l] += q[i + l] * kr[i + l];
        float s = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
        // Elements past the last full group of eight join the sum here, before scaling; for d = 12
        // these are 8 to 11.
        for (; i < d; ++i) s += q[i] * kr[i];
        scores[t] = s * scale;
    }
    softmax(scores, static_cast<std::size_t>(keys));
    std::fill(out, out + d, 0.0f);
    for (int t = 0; t < keys; ++t) {
        const float* vr = v + std::size_t(rows[t]) * stride;
        const float p = scores[t];
        for (int i = 0; i < d; ++i) out[i] += p * vr[i];
    }
}

void attendRows(const float* q, const float* k, const float* v, const std::uint32_t* rows, int keys,
                int d, std::size_t stride, float scale, float* scores, float* out) {
#ifdef QUORVANE_X86
    // A head size that fails this test would leave elements unprocessed or overrun the
    // scaled-query buffer in the kernel.
    if (hasAvx2Fma() && d % 8 == 0 && d > 0 && d <= kMaxVectorHead) {
        switch (d) {
            case 32:
                return attendAvx2<4>(q, k, v, rows, keys, d, stride, scale, scores, out);
            case 64:
                return attendAvx2<8>(q, k, v, rows, keys, d, stride, scale, scores, out);
            case 128:
                return attendAvx2<16>(q, k, v, rows, keys, d, stride, scale, scores, out);
            // Head sizes such as 96 run here with n = 12.
            default:
                return attendAvx2<0>(q, k, v, rows, keys, d, stride, scale, scores, out);
        }
    }
#endif
    attendRowsPortable(q, k, v, rows, keys, d, stride, scale, scores, out);
}

}  // namespace quorvane::nn
