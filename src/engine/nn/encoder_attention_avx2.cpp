// The encoder self-attention kernel for AVX2: 24 query rows in three 8-lane vectors, 12 of the
// 16 registers accumulating.

#include <algorithm>

#include "engine/nn/encoder_attention_kernels.h"
#include "engine/nn/simd.h"

namespace quorvane::nn::attention {

#ifdef QUORVANE_X86

namespace {

constexpr int R = kRowVectors;
constexpr int kRows = kAvx2Rows;
// Four keys by three row vectors make 12 accumulators; with three query vectors and one broadcast
// key that fills all 16 YMM registers. A larger tile would spill to the stack.
constexpr int kKeyTile = 4;  // keys per score tile
constexpr int kDimTile = 4;  // output dimensions per tile of the weighted values
// Keys per pass of the weighted values: the block's numerators for them (12 KB) stay in L1
// while every dimension tile reads them.
constexpr int kKeyChunk = 128;

// Scores of keys [t, t + N) for the block (qT: head size × kRows), stored transposed; m holds
// each row's maximum so far.
template <int N>
QUORVANE_AVX2 inline void scoreTile(const float* qT, const float* k, std::size_t stride, int hd,
                                    float* scores, __m256 m[R]) {
    __m256 acc[N][R];
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i)
#pragma GCC unroll 3
        for (int j = 0; j < R; ++j) acc[i][j] = _mm256_setzero_ps();
    for (int d = 0; d < hd; ++d) {
        __m256 q[R];
#pragma GCC unroll 3
        // One run of qT holds dimension d of all 24 query rows, so a single broadcast key element
        // advances 24 scores at once.
        for (int j = 0; j < R; ++j) q[j] = _mm256_loadu_ps(qT + std::size_t(d) * kRows + 8 * j);
#pragma GCC unroll 4
        for (int i = 0; i < N; ++i) {
            const __m256 key = _mm256_set1_ps(k[std::size_t(i) * stride + std::size_t(d)]);
#pragma GCC unroll 3
            for (int j = 0; j < R; ++j) acc[i][j] = _mm256_fmadd_ps(q[j], key, acc[i][j]);
        }
    }
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i)
#pragma GCC unroll 3
        for (int j = 0; j < R; ++j) {
            _mm256_storeu_ps(scores + std::size_t(i) * kRows + 8 * j, acc[i][j]);
            // The maximum is taken only after all dimensions are summed, since a partial sum is
            // not a score. m carries over from tile to tile.
            m[j] = _mm256_max_ps(m[j], acc[i][j]);
        }
}

// outT (kDimTile × kRows, transposed) += Σ over keys [t0, t1) of numerator · value row.
QUORVANE_AVX2 inline void valueTile(const float* p, const float* v, std::size_t stride, int t0,
                                    int t1, bool first, float* outT) {
    __m256 acc[kDimTile][R];
#pragma GCC unroll 4
    // On the first chunk outT still holds whatever the scratch held before, so the sums start from
    // zero; later chunks continue from the stored ones.
    for (int i = 0; i < kDimTile; ++i)
#pragma GCC unroll 3
        for (int j = 0; j < R; ++j)
            acc[i][j] = first ? _mm256_setzero_ps()
                              : _mm256_loadu_ps(outT + std::size_t(i) * kRows + 8 * j);
    for (int t = t0; t < t1; ++t) {
        const float* pt = p + std::size_t(t) * kRows;
        const float* vt = v + std::size_t(t) * stride;
        __m256 w[R];
#pragma GCC unroll 3
        for (int j = 0; j < R; ++j) w[j] = _mm256_loadu_ps(pt + 8 * j);
#pragma GCC unroll 4
        for (int i = 0; i < kDimTile; ++i) {
            const __m256 value = _mm256_set1_ps(vt[i]);
#pragma GCC unroll 3
            for (int j = 0; j < R; ++j) acc[i][j] = _mm256_fmadd_ps(w[j], value, acc[i][j]);
        }
    }
#pragma GCC unroll 4
    for (int i = 0; i < kDimTile; ++i)
#pragma GCC unroll 3
        for (int j = 0; j < R; ++j)
            _mm256_storeu_ps(outT + std::size_t(i) * kRows + 8 * j, acc[i][j]);
}

// Runs one block from queries to outputs. The scratch is cut into three parts: with hd = 64 and A
// = 1500, qT takes 1536 floats, scores 36000 and outT 1536, together the 39072 of blockScratch().
QUORVANE_AVX2 void attendBlock(const AttentionHead& h, int r0, int rows, float* scratch) {
    const int A = h.positions, hd = h.headSize;
    const std::size_t stride = h.stride;
    float* qT = scratch;
    float* scores = qT + std::size_t(hd) * kRows;
    float* outT = scores + std::size_t(A) * kRows;

    for (int d = 0; d < hd; ++d)
        for (int r = 0; r < kRows; ++r)
            qT[std::size_t(d) * kRows + std::size_t(r)] =
                r < rows ? h.q[std::size_t(r0 + r) * stride + std::size_t(d)] : 0.0f;

    __m256 m[R];
    // Starting from minus infinity lets the first score replace it even when a row has only
    // negative scores.
    for (__m256& x : m) x = _mm256_set1_ps(-__builtin_inff());
    int t = 0;
    // Keys go four at a time and the rest singly: 1503 positions make 375 tiles and three single
    // keys.
    for (; t + kKeyTile <= A; t += kKeyTile)
        scoreTile<kKeyTile>(qT, h.k + std::size_t(t) * stride, stride, hd,
                            scores + std::size_t(t) * kRows, m);
    for (; t < A; ++t)
        scoreTile<1>(qT, h.k + std::size_t(t) * stride, stride, hd, scores + std::size_t(t) * kRows,
                     m);

    // Numerators exp(scale·(s − max)), the scale folded into one multiply-add.
    const __m256 scale = _mm256_set1_ps(h.scale);
    __m256 shift[R], sum[R];
    for (int j = 0; j < R; ++j) {
        shift[j] = _mm256_mul_ps(m[j], scale);
        sum[j] = _mm256_setzero_ps();
    }
    // The numerators replace the scores in place, so the maxima must be final before this loop
    // starts. With finite scores and a positive scale, the top score of a row gives about 1, which
    // keeps sum away from zero for the reciprocal below.
    for (t = 0; t < A; ++t) {
        float* st = scores + std::size_t(t) * kRows;
#pragma GCC unroll 3
        for (int j = 0; j < R; ++j) {
            const __m256 e =
                simd::exp(_mm256_fmsub_ps(_mm256_loadu_ps(st + 8 * j), scale, shift[j]));
            _mm256_storeu_ps(st + 8 * j, e);
            sum[j] = _mm256_add_ps(sum[j], e);
        }
    }

    for (int t0 = 0; t0 < A; t0 += kKeyChunk) {
        const int t1 = std::min(A, t0 + kKeyChunk);
        // hd is a multiple of 8, so tiles of four dimensions cover it without a remainder.
        for (int d = 0; d < hd; d += kDimTile)
            valueTile(scores, h.v + std::size_t(d), stride, t0, t1, t0 == 0,
                      outT + std::size_t(d) * kRows);
    }

    // _mm256_store_ps needs a 32-byte aligned address, hence the alignas; the scratch is accessed
    // with unaligned loads and stores instead.
    alignas(32) float inverse[kRows];
    for (int j = 0; j < R; ++j)
        _mm256_store_ps(inverse + 8 * j, _mm256_div_ps(_mm256_set1_ps(1.0f), sum[j]));
    // Only the real rows are copied out. Writing the padded lanes of a short block would touch
    // rows of out beyond the requested range.
    for (int r = 0; r < rows; ++r) {
        float* o = h.out + std::size_t(r0 + r) * stride;
        for (int d = 0; d < hd; ++d)
            o[d] = outT[std::size_t(d) * kRows + std::size_t(r)] * inverse[r];
    }
}

}  // namespace

// 60 rows run as blocks of 24, 24 and 12, one after the other in the same scratch.
QUORVANE_AVX2 void attendRowsAvx2(const AttentionHead& head, int r0, int rows, float* scratch) {
    for (int r = r0; r < r0 + rows; r += kRows)
        attendBlock(head, r, std::min(kRows, r0 + rows - r), scratch);
}

#endif

}  // namespace quorvane::nn::attention
