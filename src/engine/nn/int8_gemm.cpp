/*
 * Computes products and expansions of int8 weight matrices in float32, taking one weight row at a
 * time so that its conversion to float is shared by several activation rows. The public functions
 * split the output rows over the pool through forRows, and each range goes to an AVX2 kernel when
 * the build and the CPU allow it, or to a plain loop otherwise. A range [begin, end) of a product
 * writes only columns begin to end - 1 of y, so ranges share inputs but no outputs. The two
 * product kernels add their terms in a different order, so their results can differ by rounding.
 */
#include "engine/nn/int8_gemm.h"

#include "engine/nn/compute_pool.h"
#include "engine/nn/cpu_features.h"
#include "engine/nn/parallel.h"
#include "engine/nn/simd.h"

namespace quorvane::nn {

namespace {

template <class Rows>
void forRows(std::size_t n, std::size_t work, ComputePool* pool, Rows&& rows) {
    // The caller supplies work because it differs by job: m * n * k multiply-adds for a product,
    // rows * k conversions for a dequantization. Both are held against the same threshold.
    parallelForIfWorth(pool, n, work, rows, kInt8RowGrain, kInt8ParallelWork);
}

void portableRows(const float* x, std::size_t m, std::size_t k, const std::int8_t* w,
                  const float* rowScale, const float* bias, std::size_t n, float* y,
                  std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) {
        const std::int8_t* wr = w + j * k;
        for (std::size_t i = 0; i < m; ++i) {
            const float* xr = x + i * k;
            float sum = 0;
            for (std::size_t c = 0; c < k; ++c) sum += xr[c] * float(wr[c]);
            // The row scale is applied once to the finished sum, which saves a multiplication per
            // weight. With k = 0 the sum stays 0 and the output is just the bias.
            y[i * n + j] = sum * rowScale[j] + (bias ? bias[j] : 0.0f);
        }
    }
}

#ifdef QUORVANE_X86

// Up to four activation rows share each load and conversion of a weight row. U independent
// accumulators per row keep the FMA units busy despite their latency when R is small.
template <int R, int U>
QUORVANE_AVX2 void avx2Block(const float* x, std::size_t k, const std::int8_t* wr, float* out) {
    // The instantiations below use 4x2, 3x2, 2x4 and 1x8 accumulators, at most eight vectors,
    // which leaves room in the sixteen AVX registers for the weights. Raising R or U past that
    // would spill accumulators to memory.
    __m256 acc[R][U];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
        for (int u = 0; u < U; ++u) acc[r][u] = _mm256_setzero_ps();
    std::size_t c = 0;
    // The index c runs on through three loops, so no column is counted twice. With U = 2 and k =
    // 45, this loop takes columns 0 to 31, the next one 32 to 39, and the scalar tail 40 to 44.
    for (; c + 8 * U <= k; c += 8 * U) {
#pragma GCC unroll 8
        for (int u = 0; u < U; ++u) {
            // This load reads exactly 8 bytes, so the last full vector of a weight row does not
            // reach beyond the row.
            const __m256 w = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(wr + c + 8 * u))));
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r)
                acc[r][u] = _mm256_fmadd_ps(_mm256_loadu_ps(x + r * k + c + 8 * u), w, acc[r][u]);
        }
    }
    for (; c + 8 <= k; c += 8) {
        const __m256 w = _mm256_cvtepi32_ps(
            _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(wr + c))));
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r)
            acc[r][0] = _mm256_fmadd_ps(_mm256_loadu_ps(x + r * k + c), w, acc[r][0]);
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
        __m256 total = acc[r][0];
#pragma GCC unroll 8
        for (int u = 1; u < U; ++u) total = _mm256_add_ps(total, acc[r][u]);
        float sum = simd::hsum(total);
        const float* xr = x + r * k;
        // Each activation row restarts its tail at the same c, which therefore must not be
        // advanced here.
        for (std::size_t t = c; t < k; ++t) sum += xr[t] * float(wr[t]);
        out[r] = sum;
    }
}

QUORVANE_AVX2 void avx2Rows(const float* x, std::size_t m, std::size_t k, const std::int8_t* w,
                            const float* rowScale, const float* bias, std::size_t n, float* y,
                            std::size_t begin, std::size_t end) {
    float dots[4];
    for (std::size_t j = begin; j < end; ++j) {
        const std::int8_t* wr = w + j * k;
        const float b = bias ? bias[j] : 0.0f;
        std::size_t i = 0;
        for (; i + 4 <= m; i += 4) {
            avx2Block<4, 2>(x + i * k, k, wr, dots);
            for (int r = 0; r < 4; ++r) y[(i + r) * n + j] = dots[r] * rowScale[j] + b;
        }
        // One to three rows can remain, and fewer rows get more accumulators each. With m = 7 the
        // loop above handles rows 0 to 3 and case 3 handles rows 4 to 6. With nothing left, dots
        // holds old values, but the loop after the switch then runs zero times.
        switch (m - i) {
            case 3:
                avx2Block<3, 2>(x + i * k, k, wr, dots);
                break;
            case 2:
                avx2Block<2, 4>(x + i * k, k, wr, dots);
                break;
            case 1:
                avx2Block<1, 8>(x + i * k, k, wr, dots);
                break;
            default:
                break;
        }
        for (std::size_t r = 0; i + r < m; ++r) y[(i + r) * n + j] = dots[r] * rowScale[j] + b;
    }
}

QUORVANE_AVX2 void avx2Dequantize(const std::int8_t* src, float scale, std::size_t k, float* dst) {
    const __m256 s = _mm256_set1_ps(scale);
    std::size_t c = 0;
    for (; c + 8 <= k; c += 8) {
        const __m256 w = _mm256_cvtepi32_ps(
            _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + c))));
        _mm256_storeu_ps(dst + c, _mm256_mul_ps(w, s));
    }
    for (; c < k; ++c) dst[c] = float(src[c]) * scale;
}

#endif

}  // namespace

void int8GemmTransposedPortable(const float* x, std::size_t m, std::size_t k, const std::int8_t* w,
                                const float* rowScale, const float* bias, std::size_t n, float* y,
                                ComputePool* pool) {
    forRows(n, m * n * k, pool, [&](std::size_t b, std::size_t e) {
        portableRows(x, m, k, w, rowScale, bias, n, y, b, e);
    });
}

void int8GemmTransposed(const float* x, std::size_t m, std::size_t k, const std::int8_t* w,
                        const float* rowScale, const float* bias, std::size_t n, float* y,
                        ComputePool* pool) {
#ifdef QUORVANE_X86
    if (hasAvx2Fma()) {
        forRows(n, m * n * k, pool, [&](std::size_t b, std::size_t e) {
            avx2Rows(x, m, k, w, rowScale, bias, n, y, b, e);
        });
        return;
    }
#endif
    int8GemmTransposedPortable(x, m, k, w, rowScale, bias, n, y, pool);
}

void int8Dequantize(const std::int8_t* w, const float* rowScale, std::size_t rows, std::size_t k,
                    float* out, ComputePool* pool) {
    forRows(rows, rows * k, pool, [&](std::size_t b, std::size_t e) {
        for (std::size_t r = b; r < e; ++r) {
            // The restrict qualifiers promise that out does not overlap the weights; a caller
            // expanding in place would break that.
            const std::int8_t* __restrict src = w + r * k;
            float* __restrict dst = out + r * k;
            const float s = rowScale[r];
#ifdef QUORVANE_X86
            if (hasAvx2Fma()) {
                avx2Dequantize(src, s, k, dst);
                continue;
            }
#endif
            for (std::size_t c = 0; c < k; ++c) dst[c] = float(src[c]) * s;
        }
    });
}

}  // namespace quorvane::nn
