// The encoder self-attention kernel for AVX-512: 48 query rows in three 16-lane vectors, 24 of
// the 32 registers accumulating, and the keys' and values' elements as embedded broadcasts.

#include <algorithm>

#include "engine/nn/encoder_attention_kernels.h"
#include "engine/nn/simd.h"

// GCC 12's AVX-512 intrinsics start some results from _mm512_undefined_*(), which its
// uninitialised-value warnings mistake for a read of an unset variable.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace quorvane::nn::attention {

#ifdef QUORVANE_X86

namespace {

constexpr int R = kRowVectors;
constexpr int kRows = kAvx512Rows;
constexpr int kKeyTile = 8;  // keys per score tile
constexpr int kDimTile = 8;  // output dimensions per tile of the weighted values
// Keys per pass of the weighted values: the block's numerators for them (24 KB) stay in L1
// while every dimension tile reads them.
constexpr int kKeyChunk = 128;

// exp of 16 lanes: the range reduction by ln 2 (in two parts) and the degree-6 polynomial of
// simd::exp, the power of two applied by vscalefps. Lanes below -87 give 0; NaN stays NaN.
QUORVANE_AVX512F inline __m512 exp(__m512 x) {
    const __mmask16 keep = _mm512_cmp_ps_mask(x, _mm512_set1_ps(-87.0f), _CMP_NLT_UQ);
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    return _mm512_maskz_scalef_ps(keep, p, n);
}

// Scores of keys [t, t + N) for the block (qT: head size × kRows), stored transposed; m holds
// each row's maximum so far.
template <int N>
QUORVANE_AVX512F inline void scoreTile(const float* qT, const float* k, std::size_t stride, int hd,
                                       float* scores, __m512 m[R]) {
    __m512 acc[N][R];
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i)
#pragma GCC unroll 3
        for (int j = 0; j < R; ++j) acc[i][j] = _mm512_setzero_ps();
    for (int d = 0; d < hd; ++d) {
        __m512 q[R];
#pragma GCC unroll 3
        for (int j = 0; j < R; ++j) q[j] = _mm512_loadu_ps(qT + std::size_t(d) * kRows + 16 * j);
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i) {
            const __m512 key = _mm512_set1_ps(k[std::size_t(i) * stride + std::size_t(d)]);
#pragma GCC unroll 3
            for (int j = 0; j < R; ++j) acc[i][j] = _mm512_fmadd_ps(q[j], key, acc[i][j]);
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i)
#pragma GCC unroll 3
        for (int j = 0; j < R; ++j) {
            _mm512_storeu_ps(scores + std::size_t(i) * kRows + 16 * j, acc[i][j]);
            m[j] = _mm512_max_ps(m[j], acc[i][j]);
        }
}

// outT (kDimTile × kRows, transposed) += Σ over keys [t0, t1) of numerator · value row.
QUORVANE_AVX512F inline void valueTile(const float* p, const float* v, std::size_t stride, int t0,
                                       int t1, bool first, float* outT) {
    __m512 acc[kDimTile][R];
#pragma GCC unroll 8
    for (int i = 0; i < kDimTile; ++i)
#pragma GCC unroll 3
        for (int j = 0; j < R; ++j)
            acc[i][j] = first ? _mm512_setzero_ps()
                              : _mm512_loadu_ps(outT + std::size_t(i) * kRows + 16 * j);
    for (int t = t0; t < t1; ++t) {
        const float* pt = p + std::size_t(t) * kRows;
        const float* vt = v + std::size_t(t) * stride;
        __m512 w[R];
#pragma GCC unroll 3
        for (int j = 0; j < R; ++j) w[j] = _mm512_loadu_ps(pt + 16 * j);
#pragma GCC unroll 8
        for (int i = 0; i < kDimTile; ++i) {
            const __m512 value = _mm512_set1_ps(vt[i]);
#pragma GCC unroll 3
            for (int j = 0; j < R; ++j) acc[i][j] = _mm512_fmadd_ps(w[j], value, acc[i][j]);
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < kDimTile; ++i)
#pragma GCC unroll 3
        for (int j = 0; j < R; ++j)
            _mm512_storeu_ps(outT + std::size_t(i) * kRows + 16 * j, acc[i][j]);
}

QUORVANE_AVX512F void attendBlock(const AttentionHead& h, int r0, int rows, float* scratch) {
    const int A = h.positions, hd = h.headSize;
    const std::size_t stride = h.stride;
    float* qT = scratch;
    float* scores = qT + std::size_t(hd) * kRows;
    float* outT = scores + std::size_t(A) * kRows;

    for (int d = 0; d < hd; ++d)
        for (int r = 0; r < kRows; ++r)
            qT[std::size_t(d) * kRows + std::size_t(r)] =
                r < rows ? h.q[std::size_t(r0 + r) * stride + std::size_t(d)] : 0.0f;

    __m512 m[R];
    for (__m512& x : m) x = _mm512_set1_ps(-__builtin_inff());
    int t = 0;
    for (; t + kKeyTile <= A; t += kKeyTile)
        scoreTile<kKeyTile>(qT, h.k + std::size_t(t) * stride, stride, hd,
                            scores + std::size_t(t) * kRows, m);
    for (; t < A; ++t)
        scoreTile<1>(qT, h.k + std::size_t(t) * stride, stride, hd, scores + std::size_t(t) * kRows,
                     m);

    // Numerators exp(scale·(s − max)), the scale folded into one multiply-add.
    const __m512 scale = _mm512_set1_ps(h.scale);
    __m512 shift[R], sum[R];
    for (int j = 0; j < R; ++j) {
        shift[j] = _mm512_mul_ps(m[j], scale);
        sum[j] = _mm512_setzero_ps();
    }
    for (t = 0; t < A; ++t) {
        float* st = scores + std::size_t(t) * kRows;
#pragma GCC unroll 3
        for (int j = 0; j < R; ++j) {
            const __m512 e = exp(_mm512_fmsub_ps(_mm512_loadu_ps(st + 16 * j), scale, shift[j]));
            _mm512_storeu_ps(st + 16 * j, e);
            sum[j] = _mm512_add_ps(sum[j], e);
        }
    }

    for (int t0 = 0; t0 < A; t0 += kKeyChunk) {
        const int t1 = std::min(A, t0 + kKeyChunk);
        for (int d = 0; d < hd; d += kDimTile)
            valueTile(scores, h.v + std::size_t(d), stride, t0, t1, t0 == 0,
                      outT + std::size_t(d) * kRows);
    }

    alignas(64) float inverse[kRows];
    for (int j = 0; j < R; ++j)
        _mm512_store_ps(inverse + 16 * j, _mm512_div_ps(_mm512_set1_ps(1.0f), sum[j]));
    for (int r = 0; r < rows; ++r) {
        float* o = h.out + std::size_t(r0 + r) * stride;
        for (int d = 0; d < hd; ++d)
            o[d] = outT[std::size_t(d) * kRows + std::size_t(r)] * inverse[r];
    }
}

}  // namespace

QUORVANE_AVX512F void attendRowsAvx512(const AttentionHead& head, int r0, int rows,
                                       float* scratch) {
    for (int r = r0; r < r0 + rows; r += kRows)
        attendBlock(head, r, std::min(kRows, r0 + rows - r), scratch);
}

#endif

}  // namespace quorvane::nn::attention
