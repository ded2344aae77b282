#include "engine/nn/matvec.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "engine/nn/half.h"
#include "engine/nn/ops.h"

namespace quorvane::nn {

namespace {

constexpr int kMaxRows = 4;
constexpr std::size_t kChunk = 1024;  // columns expanded at a time by the portable kernel

// Portable kernel: expand a chunk of the weight row, then plain dot products.
void rowsPortable(const WeightMatrix& w, int o, const float* x, int nRows, int ldx, float* out) {
    alignas(32) float buf[kChunk];
    float acc[kMaxRows] = {};
    const std::byte* row = w.row(o);
    const auto cols = static_cast<std::size_t>(w.cols);
    const std::size_t perBlock = static_cast<std::size_t>(blockElements(w.type));
    const std::size_t bytesPerBlock = static_cast<std::size_t>(blockBytes(w.type));
    for (std::size_t c0 = 0; c0 < cols; c0 += kChunk) {
        const std::size_t n = std::min(kChunk, cols - c0);
        dequantizeRow(w.type, row + c0 / perBlock * bytesPerBlock, buf, n);
        for (int r = 0; r < nRows; ++r) {
            acc[r] +=
                dot(buf, x + static_cast<std::size_t>(r) * static_cast<std::size_t>(ldx) + c0, n);
        }
    }
    for (int r = 0; r < nRows; ++r) out[r] = acc[r];
}

#if defined(__x86_64__)
#define QV_AVX2 __attribute__((target("avx2,fma,f16c")))

QV_AVX2 inline float hsum(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

QV_AVX2 inline __m256 halfScale(const std::byte* p) {
    std::uint16_t h;
    std::memcpy(&h, p, 2);
    return _mm256_set1_ps(_cvtsh_ss(h));
}

QV_AVX2 inline __m256i load8Bytes(const std::byte* p) {
    std::int64_t v;
    std::memcpy(&v, p, 8);
    return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(v));
}

// Eight 4-bit values j..j+7 (j a multiple of 8) of a block's 16 nibble bytes.
QV_AVX2 inline __m256i nibbles8(const std::byte* qs, int j) {
    const __m256i b = load8Bytes(qs + (j & 15));
    return j < 16 ? _mm256_and_si256(b, _mm256_set1_epi32(0x0F)) : _mm256_srli_epi32(b, 4);
}

// The fifth bits (value 16) of elements j..j+7 from the block's 32-bit qh word.
QV_AVX2 inline __m256i highBits8(const std::byte* qhp, int j) {
    std::uint32_t qh;
    std::memcpy(&qh, qhp, 4);
    const __m256i bits = _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(qh >> j)),
                                           _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    return _mm256_slli_epi32(_mm256_and_si256(bits, _mm256_set1_epi32(1)), 4);
}

// Values j..j+7 of one 32-element block (or of a float row, with j counted from the row start).
template <TensorType T>
QV_AVX2 inline __m256 load8(const std::byte* row, std::size_t i) {
    if constexpr (T == TensorType::F32) {
        return _mm256_loadu_ps(reinterpret_cast<const float*>(row + 4 * i));
    } else if constexpr (T == TensorType::F16) {
        return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i)));
    } else {
        constexpr std::size_t bytes = T == TensorType::Q8_0   ? 34
                                      : T == TensorType::Q4_0 ? 18
                                      : T == TensorType::Q4_1 ? 20
                                      : T == TensorType::Q5_0 ? 22
                                                              : 24;
        const std::byte* blk = row + (i / 32) * bytes;
        const int j = static_cast<int>(i % 32);
        const __m256 d = halfScale(blk);
        if constexpr (T == TensorType::Q8_0) {
            std::int64_t v;
            std::memcpy(&v, blk + 2 + j, 8);
            const __m256i q = _mm256_cvtepi8_epi32(_mm_cvtsi64_si128(v));
            return _mm256_mul_ps(_mm256_cvtepi32_ps(q), d);
        } else if constexpr (T == TensorType::Q4_0) {
            const __m256i q = _mm256_sub_epi32(nibbles8(blk + 2, j), _mm256_set1_epi32(8));
            return _mm256_mul_ps(_mm256_cvtepi32_ps(q), d);
        } else if constexpr (T == TensorType::Q4_1) {
            return _mm256_fmadd_ps(_mm256_cvtepi32_ps(nibbles8(blk + 4, j)), d, halfScale(blk + 2));
        } else if constexpr (T == TensorType::Q5_0) {
            const __m256i q =
                _mm256_sub_epi32(_mm256_or_si256(nibbles8(blk + 6, j), highBits8(blk + 2, j)),
                                 _mm256_set1_epi32(16));
            return _mm256_mul_ps(_mm256_cvtepi32_ps(q), d);
        } else {
            const __m256i q = _mm256_or_si256(nibbles8(blk + 8, j), highBits8(blk + 4, j));
            return _mm256_fmadd_ps(_mm256_cvtepi32_ps(q), d, halfScale(blk + 2));
        }
    }
}

template <TensorType T, int R>
QV_AVX2 void rowsAvx2Fixed(const std::byte* row, std::size_t cols, const float* x, std::size_t ldx,
                           float* out) {
    __m256 acc[R];
    __m256 acc2[R];
    for (int r = 0; r < R; ++r) acc[r] = acc2[r] = _mm256_setzero_ps();
    std::size_t i = 0;
    // Two accumulator chains hide the FMA latency.
    for (; i + 16 <= cols; i += 16) {
        const __m256 w0 = load8<T>(row, i);
        const __m256 w1 = load8<T>(row, i + 8);
        for (int r = 0; r < R; ++r) {
            acc[r] = _mm256_fmadd_ps(w0, _mm256_loadu_ps(x + r * ldx + i), acc[r]);
            acc2[r] = _mm256_fmadd_ps(w1, _mm256_loadu_ps(x + r * ldx + i + 8), acc2[r]);
        }
    }
    for (; i + 8 <= cols; i += 8) {
        const __m256 w0 = load8<T>(row, i);
        for (int r = 0; r < R; ++r)
            acc[r] = _mm256_fmadd_ps(w0, _mm256_loadu_ps(x + r * ldx + i), acc[r]);
    }
    for (int r = 0; r < R; ++r) out[r] = hsum(_mm256_add_ps(acc[r], acc2[r]));
    // Float rows may have a tail that is not a multiple of 8.
    if (i < cols) {
        if constexpr (T == TensorType::F32 || T == TensorType::F16) {
            for (; i < cols; ++i) {
                float wv;
                if constexpr (T == TensorType::F32)
                    std::memcpy(&wv, row + 4 * i, 4);
                else
                    wv = loadHalf(row + 2 * i);
                for (int r = 0; r < R; ++r) out[r] += wv * x[r * ldx + i];
            }
        }
    }
}

template <TensorType T>
QV_AVX2 void rowsAvx2(const WeightMatrix& w, int o, const float* x, int nRows, int ldx,
                      float* out) {
    const std::byte* row = w.row(o);
    const auto cols = static_cast<std::size_t>(w.cols);
    const auto ld = static_cast<std::size_t>(ldx);
    switch (nRows) {
        case 1:
            rowsAvx2Fixed<T, 1>(row, cols, x, ld, out);
            break;
        case 2:
            rowsAvx2Fixed<T, 2>(row, cols, x, ld, out);
            break;
        case 3:
            rowsAvx2Fixed<T, 3>(row, cols, x, ld, out);
            break;
        default:
            rowsAvx2Fixed<T, 4>(row, cols, x, ld, out);
            break;
    }
}

using RowsFn = void (*)(const WeightMatrix&, int, const float*, int, int, float*);

RowsFn avx2Kernel(TensorType t) {
    switch (t) {
        case TensorType::F32:
            return rowsAvx2<TensorType::F32>;
        case TensorType::F16:
            return rowsAvx2<TensorType::F16>;
        case TensorType::Q8_0:
            return rowsAvx2<TensorType::Q8_0>;
        case TensorType::Q4_0:
            return rowsAvx2<TensorType::Q4_0>;
        case TensorType::Q4_1:
            return rowsAvx2<TensorType::Q4_1>;
        case TensorType::Q5_0:
            return rowsAvx2<TensorType::Q5_0>;
        case TensorType::Q5_1:
            return rowsAvx2<TensorType::Q5_1>;
    }
    return rowsPortable;
}
#endif

}  // namespace

KernelIsa bestKernelIsa() {
#if defined(__x86_64__)
    static const KernelIsa best = [] {
        __builtin_cpu_init();
        const bool ok = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                        __builtin_cpu_supports("f16c");
        return ok ? KernelIsa::Avx2 : KernelIsa::Portable;
    }();
    return best;
#else
    return KernelIsa::Portable;
#endif
}

void matmulRows(ThreadPool& pool, const WeightMatrix& w, const float* x, int nRows, int ldx,
                const float* bias, float* y, int ldy, KernelIsa isa) {
    RowsFn fn = rowsPortable;
#if defined(__x86_64__)
    if (isa == KernelIsa::Avx2 && bestKernelIsa() == KernelIsa::Avx2) fn = avx2Kernel(w.type);
#else
    (void)isa;
#endif
    // Enough outputs per range that each thread streams a useful stretch of the matrix.
    const std::size_t grain = std::max<std::size_t>(8, 16384 / std::max(1, w.cols));
    pool.parallelFor(
        static_cast<std::size_t>(w.rows),
        [&](std::size_t ob, std::size_t oe) {
            for (int r0 = 0; r0 < nRows; r0 += kMaxRows) {
                const int nr = std::min(kMaxRows, nRows - r0);
                const float* xr = x + static_cast<std::size_t>(r0) * static_cast<std::size_t>(ldx);
                float out[kMaxRows];
                for (std::size_t o = ob; o < oe; ++o) {
                    fn(w, static_cast<int>(o), xr, nr, ldx, out);
                    const float b = bias ? bias[o] : 0.0f;
                    for (int r = 0; r < nr; ++r) {
                        y[static_cast<std::size_t>(r0 + r) * static_cast<std::size_t>(ldy) + o] =
                            out[r] + b;
                    }
                }
            }
        },
        grain);
}

}  // namespace quorvane::nn
