/*
 * Multiplies rows of float activations by a block-quantized weight matrix, doing the inner sums in
 * integers. Callers first ask hasQuantizedProduct() about the weights, then fill a QuantizedRows
 * with quantize(), and pass both to quantizedProduct(). That function brings the weights to the
 * Q8_0 layout in a reusable scratch buffer unless they already have it, and runs tiles of up to
 * four activation rows by two weight rows over the pool. Weight types with block minimums need a
 * second step, a float product of the activations' block sums and those minimums, added to the
 * output.
 */
#include "engine/nn/quantized_gemm.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/nn/blas.h"
#include "engine/nn/compute_pool.h"
#include "engine/nn/half.h"
#include "engine/nn/int8_activations.h"
#include "engine/nn/simd.h"

namespace quorvane::nn {

namespace {

constexpr int kBlock = kQuantBlockElements;
// The one layout the kernels read; other weight types are rewritten to it first, so no kernel is
// needed per type.
constexpr TypeTraits kQ8 = traits(TensorType::Q8_0);
// Longest row the kernels take: the weight scales of a pair of rows stay on the stack.
constexpr int kMaxBlocks = 512;
// Activation rows per task: their quants (rows × cols int16) should stay in L2 while every
// output column passes over them.
constexpr std::size_t kPanelBytes = 192 << 10;

// Rewrites the rows of w as Q8_0 blocks with the same scales; minimums go to their own table.
template <TensorType T>
void widenRows(const WeightMatrix& w, std::size_t r0, std::size_t r1, std::byte* out,
               float* minimums) {
    constexpr TypeTraits t = traits(T);
    const std::size_t blocks = std::size_t(w.cols) / kBlock;
    for (std::size_t r = r0; r < r1; ++r) {
        const std::byte* row = w.row(int(r));
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::byte* blk = row + b * t.blockBytes;
            // Placed by the absolute row number, so tasks working on different row ranges write to
            // separate parts of the shared buffer.
            std::byte* dst = out + (r * blocks + b) * kQ8.blockBytes;
            std::memcpy(dst + kQ8.scaleAt, blk + t.scaleAt, 2);
            for (int j = 0; j < kBlock; ++j)
                dst[kQ8.quantsAt + j] = static_cast<std::byte>(unsignedQuant<T>(blk, j) - t.zero);
            // Types without a minimum must not touch this table, since widen() does not size it
            // for them.
            if constexpr (t.hasMin()) minimums[r * blocks + b] = loadHalf(blk + t.minAt);
        }
    }
}

// Rewrites the whole matrix into scratch. Buffers only grow, so a later call with a smaller matrix
// reuses the memory, and their size may exceed what the current matrix fills. Resizing must come
// before the parallel part, whose tasks hold raw pointers into them.
void widen(ComputePool& pool, const WeightMatrix& w, QuantizedScratch& scratch) {
    const std::size_t blocks = std::size_t(w.cols) / kBlock;
    const std::size_t rows = std::size_t(w.rows);
    scratch.blocks.resize(std::max(scratch.blocks.size(), rows * blocks * kQ8.blockBytes));
    if (traits(w.type).hasMin())
        scratch.minimums.resize(std::max(scratch.minimums.size(), rows * blocks));
    pool.parallelFor(
        rows,
        [&](std::size_t b, std::size_t e) {
            std::byte* out = scratch.blocks.data();
            float* m = scratch.minimums.data();
            // Turns the run-time type into a template argument, once per range of rows. The
            // default has nothing to do because quantizedProduct() reads Q8_0 weights in place.
            switch (w.type) {
                case TensorType::Q4_0:
                    return widenRows<TensorType::Q4_0>(w, b, e, out, m);
                case TensorType::Q4_1:
                    return widenRows<TensorType::Q4_1>(w, b, e, out, m);
                case TensorType::Q5_0:
                    return widenRows<TensorType::Q5_0>(w, b, e, out, m);
                case TensorType::Q5_1:
                    return widenRows<TensorType::Q5_1>(w, b, e, out, m);
                default:
                    return;
            }
        },
        16);
}

// One weight row's block scales as floats.
void blockScales(const std::byte* row, std::size_t blocks, float* out) {
    // Takes the half-float from the first bytes of each block, so it depends on kQ8.scaleAt being
    // 0.
    for (std::size_t b = 0; b < blocks; ++b) out[b] = loadHalf(row + b * kQ8.blockBytes);
}

// Output columns [c0, c0 + J) of activation rows [r0, r0 + R): sums[r][j] = Σ_b d · Σ q·w.
void tilePortable(const std::byte* const* wrow, const float* const* scales, int J,
                  const QuantizedRows& x, int r0, int R, std::size_t blocks, float* sums) {
    for (int r = 0; r < R; ++r) {
        const std::int16_t* q = x.q.data() + std::size_t(r0 + r) * std::size_t(x.cols);
        for (int j = 0; j < J; ++j) {
            float acc = 0;
            for (std::size_t b = 0; b < blocks; ++b) {
                const std::byte* blk = wrow[j] + b * kQ8.blockBytes + kQ8.quantsAt;
                // Integer sums are exact within a block and cannot overflow: 32 products of at
                // most 32767·128 reach 134,213,632, far below the int32 limit. Scales differ from
                // block to block, so the sum must become a float before the next block.
                std::int32_t s = 0;
                for (int i = 0; i < kBlock; ++i)
                    s += std::int32_t(q[b * kBlock + std::size_t(i)]) *
                         std::int32_t(static_cast<std::int8_t>(blk[i]));
                acc += scales[j][b] * float(s);
            }
            // Packed with J values per row, not kTileColumns; quantizedProduct() reads it back
            // with the same J.
            sums[r * J + j] = acc;
        }
    }
}

#ifdef QUORVANE_X86

// R activation rows against J weight rows: each weight block is widened to int16 once for the
// R rows, each activation block loaded once for the J weight rows.
template <int R, int J>
QUORVANE_AVX2 void tileAvx2(const std::byte* const* wrow, const float* const* scales,
                            const std::int16_t* q, std::size_t ldq, std::size_t blocks,
                            float* sums) {
    // At the full 4×2 size there are 8 accumulators, 4 widened weight halves and 2 activation
    // halves, 14 of the 16 AVX2 registers. A larger tile would force values out to memory.
    __m256 acc[R][J];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int j = 0; j < J; ++j) acc[r][j] = _mm256_setzero_ps();
    for (std::size_t b = 0; b < blocks; ++b) {
        __m256i lo[J], hi[J];
#pragma GCC unroll 4
        for (int j = 0; j < J; ++j) {
            const auto* p =
                reinterpret_cast<const __m128i*>(wrow[j] + b * kQ8.blockBytes + kQ8.quantsAt);
            // Two loads of 16 signed bytes make up a block, so this kernel is tied to blocks of 32
            // elements.
            lo[j] = _mm256_cvtepi8_epi16(_mm_loadu_si128(p));
            hi[j] = _mm256_cvtepi8_epi16(_mm_loadu_si128(p + 1));
        }
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const auto* xp =
                reinterpret_cast<const __m256i*>(q + std::size_t(r) * ldq + b * kBlock);
            const __m256i x0 = _mm256_loadu_si256(xp), x1 = _mm256_loadu_si256(xp + 1);
#pragma GCC unroll 4
            for (int j = 0; j < J; ++j) {
                // madd multiplies int16 pairs and adds neighbours into int32. Each lane of s holds
                // four products, at most 4·32767·128 = 16,776,704 in size, just under 2^24, so the
                // conversion to float below is exact.
                const __m256i s =
                    _mm256_add_epi32(_mm256_madd_epi16(x0, lo[j]), _mm256_madd_epi16(x1, hi[j]));
                acc[r][j] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(s),
                                            _mm256_broadcast_ss(scales[j] + b), acc[r][j]);
            }
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int j = 0; j < J; ++j) sums[r * J + j] = simd::hsum(acc[r][j]);
}

template <int J>
QUORVANE_AVX2 void rowsAvx2(const std::byte* const* wrow, const float* const* scales,
                            const QuantizedRows& x, int r0, int R, std::size_t blocks,
                            float* sums) {
    const auto ldq = static_cast<std::size_t>(x.cols);
    const std::int16_t* q = x.q.data() + std::size_t(r0) * ldq;
    // Maps the run-time row count to a tile of fixed size. R must be 1 to 4, and the default case
    // stands for 4.
    switch (R) {
        case 1:
            return tileAvx2<1, J>(wrow, scales, q, ldq, blocks, sums);
        case 2:
            return tileAvx2<2, J>(wrow, scales, q, ldq, blocks, sums);
        case 3:
            return tileAvx2<3, J>(wrow, scales, q, ldq, blocks, sums);
        default:
            return tileAvx2<4, J>(wrow, scales, q, ldq, blocks, sums);
    }
}
#endif

// The AVX2 path has tiles for up to four rows, so a larger kTileRows would also need new cases in
// rowsAvx2.
constexpr int kTileRows = 4, kTileColumns = 2;

}  // namespace

// Fills the object for a batch of n rows of k floats and returns whether it can be used. Shape and
// flags are set first, with usable at false, so a refused width leaves the object marked as
// unusable. Widths must be whole blocks.
bool QuantizedRows::quantize(ComputePool& pool, const float* x, int n, int k, bool withBlockSums) {
    rows = n;
    cols = k;
    usable = false;
    hasBlockSums = withBlockSums;
    if (n < 0 || k <= 0 || k % kBlock != 0) return false;
    const auto un = static_cast<std::size_t>(n), uk = static_cast<std::size_t>(k);
    // Grows but never shrinks, so q.size() may exceed rows·cols; readers go by rows and cols.
    q.resize(std::max(q.size(), un * uk));
    scale.resize(std::max(scale.size(), un));
    if (withBlockSums) blockSums.resize(std::max(blockSums.size(), un * uk / kBlock));
    // Shared by all tasks. It only ever goes from true to false and is read after parallelFor, so
    // relaxed stores are enough. One failing row makes the whole batch unusable.
    std::atomic<bool> finite{true};
    pool.parallelFor(
        un,
        [&](std::size_t b, std::size_t e) {
            if (!quantizeRows(x + b * uk, e - b, uk, q.data() + b * uk, scale.data() + b, 32767))
                finite.store(false, std::memory_order_relaxed);
            if (!withBlockSums) return;
            for (std::size_t r = b; r < e; ++r)
                for (std::size_t blk = 0; blk < uk / kBlock; ++blk) {
                    // Summed from the original floats, not the quants, so the minimum term of
                    // quantizedProduct() carries no activation quantization error.
                    float s = 0;
                    for (int i = 0; i < kBlock; ++i) s += x[r * uk + blk * kBlock + std::size_t(i)];
                    blockSums[r * (uk / kBlock) + blk] = s;
                }
        },
        16);
    usable = finite.load();
    return usable;
}

bool hasQuantizedProduct(const WeightMatrix& w) {
    // The block limit protects the fixed stack array scaleRows in quantizedProduct(); with
    // 32-element blocks it allows 16,384 columns.
    return isQuantized(w.type) && w.cols % kBlock == 0 && w.cols / kBlock <= kMaxBlocks;
}

// Requires hasQuantizedProduct(w), a usable x of the same width as w and, for weight types with
// minimums, an x quantized with block sums. Row r of y starts at r·ldy.
void quantizedProduct(ComputePool& pool, const WeightMatrix& w, const float* bias,
                      const QuantizedRows& x, float* y, int ldy, QuantizedScratch& scratch,
                      KernelIsa isa) {
    const std::size_t blocks = std::size_t(w.cols) / kBlock;
    const bool widened = w.type != TensorType::Q8_0;
    if (widened) widen(pool, w, scratch);
    const std::byte* base = widened ? scratch.blocks.data() : w.data;
    const std::size_t rowBytes = widened ? blocks * kQ8.blockBytes : w.rowBytes;
    // A request for AVX2 is honoured only if the CPU has it; otherwise the portable tile runs.
    const bool avx2 = isa == KernelIsa::Avx2 && bestKernelIsa() == KernelIsa::Avx2;

    // Rounded down to a multiple of four, so only the last panel can have an incomplete tile. For
    // 1024 columns this gives 196608 / 2048 = 96 rows; for 16,384 it gives 6, cut to 4.
    const std::size_t panel = std::max<std::size_t>(
        kTileRows, kPanelBytes / (2 * std::size_t(w.cols)) / kTileRows * kTileRows);
    // Rounds up: 200 rows in panels of 96 make three tasks, the last with 8 rows.
    const std::size_t tasks = (std::size_t(x.rows) + panel - 1) / panel;
    const auto ld = static_cast<std::size_t>(ldy);
    pool.parallelFor(tasks, [&](std::size_t tb, std::size_t te) {
        alignas(32) float scaleRows[kTileColumns][kMaxBlocks];
        float sums[kTileRows * kTileColumns];
        for (std::size_t task = tb; task < te; ++task) {
            const int r0 = int(task * panel);
            const int r1 = std::min(x.rows, int((task + 1) * panel));
            // Weight rows form the outer loop, so the scales of a pair are decoded once and serve
            // every activation row of the panel.
            for (int c0 = 0; c0 < w.rows; c0 += kTileColumns) {
                const int J = std::min(kTileColumns, w.rows - c0);
                const std::byte* wrow[kTileColumns];
                const float* scales[kTileColumns];
                for (int j = 0; j < J; ++j) {
                    wrow[j] = base + std::size_t(c0 + j) * rowBytes;
                    blockScales(wrow[j], blocks, scaleRows[j]);
                    scales[j] = scaleRows[j];
                }
                for (int r = r0; r < r1; r += kTileRows) {
                    const int R = std::min(kTileRows, r1 - r);
#ifdef QUORVANE_X86
                    if (avx2) {
                        if (J == kTileColumns)
                            rowsAvx2<kTileColumns>(wrow, scales, x, r, R, blocks, sums);
                        else
                            rowsAvx2<1>(wrow, scales, x, r, R, blocks, sums);
                    } else
#endif
                        tilePortable(wrow, scales, J, x, r, R, blocks, sums);
                    for (int i = 0; i < R; ++i) {
                        float* out = y + std::size_t(r + i) * ld + std::size_t(c0);
                        // Brings the integer-based sums back to the activations' range. The
                        // assignment below overwrites y, so it needs no clearing beforehand.
                        const float s = x.scale[std::size_t(r + i)];
                        for (int j = 0; j < J; ++j)
                            out[j] = sums[i * J + j] * s + (bias ? bias[c0 + j] : 0.0f);
                    }
                }
            }
        }
    });
    (void)avx2;
    // Must follow the tiles, because it adds to the y they have assigned. A weight is d·q + m, and
    // m times the block's activations is m times their sum: with d = 0.5, q = 3, m = -1 and x = 2,
    // the tile gives 3 and this step adds -2, which makes 1 = 0.5·2.
    if (widened && traits(w.type).hasMin())
        parallelSgemm(pool, x.rows, w.rows, int(blocks), 1.0f, x.blockSums.data(), int(blocks),
                      scratch.minimums.data(), int(blocks), true, 1.0f, y, ldy);
}

}  // namespace quorvane::nn
