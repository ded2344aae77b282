#include "engine/nn/matvec.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/nn/cpu_features.h"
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

// Values i..i+7 of a float row.
template <TensorType T>
QV_AVX2 inline __m256 load8(const std::byte* row, std::size_t i) {
    if constexpr (T == TensorType::F32) {
        return _mm256_loadu_ps(reinterpret_cast<const float*>(row + 4 * i));
    } else {
        return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i)));
    }
}

// The 32 values of one quantized block as four vectors, scale (and minimum) applied.
template <TensorType T>
QV_AVX2 inline void decodeBlock(const std::byte* blk, __m256 out[4]) {
    const __m256 d = halfScale(blk);
    if constexpr (T == TensorType::Q8_0) {
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + 2));
        const __m128i lo = _mm256_castsi256_si128(q), hi = _mm256_extracti128_si256(q, 1);
        out[0] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(lo)), d);
        out[1] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(lo, 8))), d);
        out[2] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(hi)), d);
        out[3] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(hi, 8))), d);
    } else {
        constexpr bool hasMin = T == TensorType::Q4_1 || T == TensorType::Q5_1;
        constexpr bool five = T == TensorType::Q5_0 || T == TensorType::Q5_1;
        constexpr int qsAt = 2 + (hasMin ? 2 : 0) + (five ? 4 : 0);
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + qsAt));
        const __m128i mask = _mm_set1_epi8(0x0F);
        const __m128i lo = _mm_and_si128(raw, mask);                     // elements 0..15
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(raw, 4), mask);  // elements 16..31
        __m256i q[4] = {_mm256_cvtepu8_epi32(lo), _mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)),
                        _mm256_cvtepu8_epi32(hi), _mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8))};
        if constexpr (five) {
            std::uint32_t qh;
            std::memcpy(&qh, blk + 2 + (hasMin ? 2 : 0), 4);
            const __m256i shifts = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
            for (int g = 0; g < 4; ++g) {
                const __m256i bits =
                    _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(qh >> (8 * g))), shifts);
                q[g] = _mm256_or_si256(
                    q[g], _mm256_slli_epi32(_mm256_and_si256(bits, _mm256_set1_epi32(1)), 4));
            }
        }
        if constexpr (hasMin) {
            const __m256 m = halfScale(blk + 2);
            for (int g = 0; g < 4; ++g) out[g] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(q[g]), d, m);
        } else {
            const __m256i offset = _mm256_set1_epi32(five ? 16 : 8);
            for (int g = 0; g < 4; ++g)
                out[g] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(q[g], offset)), d);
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
    if constexpr (isQuantized(T)) {
        constexpr std::size_t bytes = T == TensorType::Q8_0   ? 34
                                      : T == TensorType::Q4_0 ? 18
                                      : T == TensorType::Q4_1 ? 20
                                      : T == TensorType::Q5_0 ? 22
                                                              : 24;
        for (; i + 32 <= cols; i += 32) {
            __m256 w[4];
            decodeBlock<T>(row + (i / 32) * bytes, w);
            for (int r = 0; r < R; ++r) {
                const float* xr = x + r * ldx + i;
                acc[r] = _mm256_fmadd_ps(w[0], _mm256_loadu_ps(xr), acc[r]);
                acc2[r] = _mm256_fmadd_ps(w[1], _mm256_loadu_ps(xr + 8), acc2[r]);
                acc[r] = _mm256_fmadd_ps(w[2], _mm256_loadu_ps(xr + 16), acc[r]);
                acc2[r] = _mm256_fmadd_ps(w[3], _mm256_loadu_ps(xr + 24), acc2[r]);
            }
        }
        for (int r = 0; r < R; ++r) out[r] = hsum(_mm256_add_ps(acc[r], acc2[r]));
        return;
    } else {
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
        // Float rows may end in a partial vector.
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

// ---- quantized weights times int8-quantized activations ----
//
// For a decoder step the float path of the 4- and 5-bit types is bound by decoding the
// blocks, not by memory. Like ggml, their activations are quantized once per product to
// int8 blocks of 32 (scale = max|x|/127), so each weight block costs one integer
// multiply-add chain. That costs about 1 % of accuracy, so Q8_0 uses int16 activations
// instead (below).

constexpr int kMaxActBlocks = 512;  // rows of up to 16384 inputs

struct Int8Rows {
    alignas(32) std::int8_t q[kMaxRows][kMaxActBlocks * 32];
    float d[kMaxRows][kMaxActBlocks];
    float sum[kMaxRows][kMaxActBlocks];  // Σx of the block, for the weight minimum
};

void quantizeActivations(const float* x, int nRows, std::size_t ldx, std::size_t cols,
                         Int8Rows& out) {
    for (int r = 0; r < nRows; ++r) {
        const float* xr = x + static_cast<std::size_t>(r) * ldx;
        for (std::size_t b = 0; b < cols / 32; ++b) {
            float amax = 0, sum = 0;
            for (int j = 0; j < 32; ++j) {
                amax = std::max(amax, std::fabs(xr[b * 32 + j]));
                sum += xr[b * 32 + j];
            }
            const float d = amax / 127.0f;
            const float id = d > 0 ? 1.0f / d : 0.0f;
            for (int j = 0; j < 32; ++j) {
                out.q[r][b * 32 + j] = static_cast<std::int8_t>(std::lrint(xr[b * 32 + j] * id));
            }
            out.d[r][b] = d;
            out.sum[r][b] = sum;
        }
    }
}

// The 32 quants of a block as bytes in element order: signed (offset removed) for the
// types without a minimum, unsigned 0..31 for those with one.
template <TensorType T>
QV_AVX2 inline __m256i blockBytes32(const std::byte* blk) {
    if constexpr (T == TensorType::Q8_0) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + 2));
    } else {
        constexpr bool hasMin = T == TensorType::Q4_1 || T == TensorType::Q5_1;
        constexpr bool five = T == TensorType::Q5_0 || T == TensorType::Q5_1;
        constexpr int qsAt = 2 + (hasMin ? 2 : 0) + (five ? 4 : 0);
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + qsAt));
        const __m128i mask = _mm_set1_epi8(0x0F);
        __m256i q =
            _mm256_set_m128i(_mm_and_si128(_mm_srli_epi16(raw, 4), mask), _mm_and_si128(raw, mask));
        if constexpr (five) {
            std::uint32_t qh;
            std::memcpy(&qh, blk + 2 + (hasMin ? 2 : 0), 4);
            // Byte i of the block takes bit i of qh.
            const __m256i spread = _mm256_shuffle_epi8(
                _mm256_set1_epi32(static_cast<int>(qh)),
                _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2,
                                 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
            const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
            const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
            q = _mm256_or_si256(q, _mm256_and_si256(set, _mm256_set1_epi8(0x10)));
        }
        if constexpr (T == TensorType::Q4_0) q = _mm256_sub_epi8(q, _mm256_set1_epi8(8));
        if constexpr (T == TensorType::Q5_0) q = _mm256_sub_epi8(q, _mm256_set1_epi8(16));
        return q;
    }
}

template <TensorType T, int R>
QV_AVX2 void rowsInt8Fixed(const std::byte* row, std::size_t cols, const Int8Rows& a, int r0,
                           float* out) {
    constexpr bool hasMin = T == TensorType::Q4_1 || T == TensorType::Q5_1;
    constexpr std::size_t bytes = T == TensorType::Q8_0   ? 34
                                  : T == TensorType::Q4_0 ? 18
                                  : T == TensorType::Q4_1 ? 20
                                  : T == TensorType::Q5_0 ? 22
                                                          : 24;
    const __m256i ones = _mm256_set1_epi16(1);
    __m256 acc[R];
    float minAcc[R];
    for (int r = 0; r < R; ++r) {
        acc[r] = _mm256_setzero_ps();
        minAcc[r] = 0;
    }
    for (std::size_t b = 0; b < cols / 32; ++b) {
        const std::byte* blk = row + b * bytes;
        std::uint16_t dh;
        std::memcpy(&dh, blk, 2);
        const float dw = _cvtsh_ss(dh);
        const __m256i w = blockBytes32<T>(blk);
        // maddubs multiplies unsigned by signed bytes: move the weights' signs onto the
        // activations for the signed types.
        const __m256i wu = hasMin ? w : _mm256_sign_epi8(w, w);
        for (int r = 0; r < R; ++r) {
            const __m256i x =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(a.q[r0 + r] + b * 32));
            const __m256i xs = hasMin ? x : _mm256_sign_epi8(x, w);
            const __m256i dot = _mm256_madd_epi16(_mm256_maddubs_epi16(wu, xs), ones);
            acc[r] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot), _mm256_set1_ps(dw * a.d[r0 + r][b]),
                                     acc[r]);
            if constexpr (hasMin) {
                std::uint16_t mh;
                std::memcpy(&mh, blk + 2, 2);
                minAcc[r] += _cvtsh_ss(mh) * a.sum[r0 + r][b];
            }
        }
    }
    for (int r = 0; r < R; ++r) out[r] = hsum(acc[r]) + minAcc[r];
}

template <TensorType T>
QV_AVX2 void rowsInt8(const WeightMatrix& w, int o, const Int8Rows& a, int r0, int nRows,
                      float* out) {
    const std::byte* row = w.row(o);
    const auto cols = static_cast<std::size_t>(w.cols);
    switch (nRows) {
        case 1:
            rowsInt8Fixed<T, 1>(row, cols, a, r0, out);
            break;
        case 2:
            rowsInt8Fixed<T, 2>(row, cols, a, r0, out);
            break;
        case 3:
            rowsInt8Fixed<T, 3>(row, cols, a, r0, out);
            break;
        default:
            rowsInt8Fixed<T, 4>(row, cols, a, r0, out);
            break;
    }
}

using Int8Fn = void (*)(const WeightMatrix&, int, const Int8Rows&, int, int, float*);

Int8Fn int8Kernel(TensorType t) {
    switch (t) {
        case TensorType::Q4_0:
            return rowsInt8<TensorType::Q4_0>;
        case TensorType::Q4_1:
            return rowsInt8<TensorType::Q4_1>;
        case TensorType::Q5_0:
            return rowsInt8<TensorType::Q5_0>;
        case TensorType::Q5_1:
            return rowsInt8<TensorType::Q5_1>;
        default:
            return nullptr;
    }
}

// ---- Q8_0 weights times int16-quantized activations ----
//
// Q8_0 keeps nearly float accuracy: its activations are quantized to int16 blocks of 32
// (scale = max|x|/32767, a relative error near 3e-5), the weights are sign-extended to
// int16 and each block's 32 products are summed exactly in int32 by two madd_epi16. A lane
// holds at most 4 · 127 · 32767 < 2^24, so even its conversion to float is exact. This
// replaces the float path's 16 conversions and multiplies per block by about six integer
// operations. (Pairing two weight rows per loop measured slower: two streams per thread.)

struct Int16Rows {
    alignas(32) std::int16_t q[kMaxRows][kMaxActBlocks * 32];
    float d[kMaxRows][kMaxActBlocks];
};

void quantizeActivations16(const float* x, int nRows, std::size_t ldx, std::size_t cols,
                           Int16Rows& out) {
    for (int r = 0; r < nRows; ++r) {
        const float* xr = x + static_cast<std::size_t>(r) * ldx;
        for (std::size_t b = 0; b < cols / 32; ++b) {
            float amax = 0;
            for (int j = 0; j < 32; ++j) amax = std::max(amax, std::fabs(xr[b * 32 + j]));
            const float d = amax / 32767.0f;
            const float id = d > 0 ? 1.0f / d : 0.0f;
            for (int j = 0; j < 32; ++j) {
                const long v = std::lrint(xr[b * 32 + j] * id);
                out.q[r][b * 32 + j] = static_cast<std::int16_t>(std::clamp(v, -32767L, 32767L));
            }
            out.d[r][b] = d;
        }
    }
}

template <int R>
QV_AVX2 void q8Int16Fixed(const std::byte* row, std::size_t blocks, const Int16Rows& a,
                          float* out) {
    __m256 acc[R];
    for (int r = 0; r < R; ++r) acc[r] = _mm256_setzero_ps();
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::byte* blk = row + b * 34;
        std::uint16_t dh;
        std::memcpy(&dh, blk, 2);
        const float dw = _cvtsh_ss(dh);
        const auto* qp = reinterpret_cast<const __m128i*>(blk + 2);
        const __m256i w0 = _mm256_cvtepi8_epi16(_mm_loadu_si128(qp));
        const __m256i w1 = _mm256_cvtepi8_epi16(_mm_loadu_si128(qp + 1));
        for (int r = 0; r < R; ++r) {
            const auto* xp = reinterpret_cast<const __m256i*>(a.q[r] + b * 32);
            const __m256i dot = _mm256_add_epi32(_mm256_madd_epi16(w0, _mm256_load_si256(xp)),
                                                 _mm256_madd_epi16(w1, _mm256_load_si256(xp + 1)));
            acc[r] =
                _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot), _mm256_set1_ps(dw * a.d[r][b]), acc[r]);
        }
    }
    for (int r = 0; r < R; ++r) out[r] = hsum(acc[r]);
}

QV_AVX2 void q8Int16(const WeightMatrix& w, int o, const Int16Rows& a, int nRows, float* out) {
    const std::byte* row = w.row(o);
    const auto blocks = static_cast<std::size_t>(w.cols) / 32;
    switch (nRows) {
        case 1:
            return q8Int16Fixed<1>(row, blocks, a, out);
        case 2:
            return q8Int16Fixed<2>(row, blocks, a, out);
        case 3:
            return q8Int16Fixed<3>(row, blocks, a, out);
        default:
            return q8Int16Fixed<4>(row, blocks, a, out);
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
    return hasAvx2Fma() ? KernelIsa::Avx2 : KernelIsa::Portable;
}

void matmulRows(ThreadPool& pool, const WeightMatrix& w, const float* x, int nRows, int ldx,
                const float* bias, float* y, int ldy, KernelIsa isa) {
    RowsFn fn = rowsPortable;
    const bool avx2 = isa == KernelIsa::Avx2 && bestKernelIsa() == KernelIsa::Avx2;
#if defined(__x86_64__)
    if (avx2) fn = avx2Kernel(w.type);
    const Int8Fn int8 = avx2 && w.cols <= kMaxActBlocks * 32 ? int8Kernel(w.type) : nullptr;
    const bool q8 = avx2 && w.type == TensorType::Q8_0 && w.cols <= kMaxActBlocks * 32;
#else
    (void)avx2;
#endif
    // Enough outputs per range that each thread streams a useful stretch of the matrix.
    const std::size_t grain = std::max<std::size_t>(8, 16384 / std::max(1, w.cols));
    const auto ld = static_cast<std::size_t>(ldy);
    for (int r0 = 0; r0 < nRows; r0 += kMaxRows) {
        const int nr = std::min(kMaxRows, nRows - r0);
        const float* xr = x + static_cast<std::size_t>(r0) * static_cast<std::size_t>(ldx);
        float* yr = y + static_cast<std::size_t>(r0) * ld;
#if defined(__x86_64__)
        if (q8) {
            Int16Rows act;  // on the stack: no allocation per decoder step
            quantizeActivations16(xr, nr, static_cast<std::size_t>(ldx),
                                  static_cast<std::size_t>(w.cols), act);
            pool.parallelFor(
                static_cast<std::size_t>(w.rows),
                [&](std::size_t ob, std::size_t oe) {
                    float out[kMaxRows];
                    for (std::size_t o = ob; o < oe; ++o) {
                        q8Int16(w, static_cast<int>(o), act, nr, out);
                        const float b = bias ? bias[o] : 0.0f;
                        for (int r = 0; r < nr; ++r)
                            yr[static_cast<std::size_t>(r) * ld + o] = out[r] + b;
                    }
                },
                grain);
            continue;
        }
        if (int8) {
            Int8Rows act;  // on the stack: no allocation per decoder step
            quantizeActivations(xr, nr, static_cast<std::size_t>(ldx),
                                static_cast<std::size_t>(w.cols), act);
            pool.parallelFor(
                static_cast<std::size_t>(w.rows),
                [&](std::size_t ob, std::size_t oe) {
                    float out[kMaxRows];
                    for (std::size_t o = ob; o < oe; ++o) {
                        int8(w, static_cast<int>(o), act, 0, nr, out);
                        const float b = bias ? bias[o] : 0.0f;
                        for (int r = 0; r < nr; ++r)
                            yr[static_cast<std::size_t>(r) * ld + o] = out[r] + b;
                    }
                },
                grain);
            continue;
        }
#endif
        pool.parallelFor(
            static_cast<std::size_t>(w.rows),
            [&](std::size_t ob, std::size_t oe) {
                float out[kMaxRows];
                for (std::size_t o = ob; o < oe; ++o) {
                    fn(w, static_cast<int>(o), xr, nr, ldx, out);
                    const float b = bias ? bias[o] : 0.0f;
                    for (int r = 0; r < nr; ++r)
                        yr[static_cast<std::size_t>(r) * ld + o] = out[r] + b;
                }
            },
            grain);
    }
}

}  // namespace quorvane::nn
