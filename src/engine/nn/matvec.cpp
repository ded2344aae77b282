/*
 * Multiplies a weight matrix, in its stored type, by a set of float input rows and adds an
 * optional bias. matmulRows takes the input rows in batches of at most four, picks one kernel from
 * the weight type, the column count and the CPU, and splits the matrix rows over the pool. Each
 * kernel call reads one weight row once and yields its dot products with the whole batch, so
 * decoding a block is paid for once per batch. For quantized weights on AVX2 the batch is itself
 * quantized first, in the calling thread, and the pool's ranges then only read that copy. Wider
 * matrices, float types and other CPUs go through kernels that work on the float inputs directly.
 */
#include "engine/nn/matvec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/nn/cpu_features.h"
#include "engine/nn/half.h"
#include "engine/nn/ops.h"
#include "engine/nn/simd.h"

namespace quorvane::nn {

namespace {

// Sizes the accumulator and activation arrays and is also the default case of withRowCount, so a
// larger value needs more cases there. With four rows, the quantized float kernel holds eight
// accumulators and four decoded weight vectors, 12 of the 16 AVX2 registers.
constexpr int kMaxRows = 4;

// Calls f(std::integral_constant<int, R>) with R = nRows (1 to kMaxRows), so kernels can keep
// R accumulators in registers.
template <class F>
void withRowCount(int nRows, F&& f) {
    // The default takes every count other than 1 to 3 as four rows, so the kernel would then read
    // and write four rows whatever nRows says. matmulRows keeps the count within 1 to 4.
    switch (nRows) {
        case 1:
            return f(std::integral_constant<int, 1>{});
        case 2:
            return f(std::integral_constant<int, 2>{});
        case 3:
            return f(std::integral_constant<int, 3>{});
        default:
            return f(std::integral_constant<int, kMaxRows>{});
    }
}
// Must stay a multiple of the block length, since rowsPortable turns a column offset into a block
// offset by division: column 1024 starts block 32 when blocks hold 32 elements.
constexpr std::size_t kChunk = 1024;  // columns expanded at a time by the portable kernel

// Portable kernel: expand a chunk of the weight row, then plain dot products.
void rowsPortable(const WeightMatrix& w, int o, const float* x, int nRows, int ldx, float* out) {
    alignas(32) float buf[kChunk];
    // Running sums live across chunks and reach out only at the end.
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

#ifdef QUORVANE_X86
using simd::hsum;

// The scale sits at an arbitrary byte offset within the block, so it is copied out with memcpy
// rather than read through a cast pointer.
QUORVANE_AVX2 inline __m256 halfScale(const std::byte* p) {
    std::uint16_t h;
    std::memcpy(&h, p, 2);
    return _mm256_set1_ps(_cvtsh_ss(h));
}

// Values i..i+7 of a float row.
template <TensorType T>
QUORVANE_AVX2 inline __m256 load8(const std::byte* row, std::size_t i) {
    // The index counts elements while row counts bytes, hence the factors 4 and 2. Rows need no
    // alignment, as both loads are unaligned.
    if constexpr (T == TensorType::F32) {
        return _mm256_loadu_ps(reinterpret_cast<const float*>(row + 4 * i));
    } else {
        return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i)));
    }
}

// The 32 values of one quantized block as four vectors, scale (and minimum) applied.
template <TensorType T>
QUORVANE_AVX2 inline void decodeBlock(const std::byte* blk, __m256 out[4]) {
    constexpr TypeTraits t = traits(T);
    const __m256 d = halfScale(blk + t.scaleAt);
    if constexpr (T == TensorType::Q8_0) {
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + t.quantsAt));
        // cvtepi8_epi32 widens only the lowest 8 bytes of its operand, so each 16-byte half is
        // used twice, the second time shifted down by 8 bytes.
        const __m128i lo = _mm256_castsi256_si128(q), hi = _mm256_extracti128_si256(q, 1);
        out[0] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(lo)), d);
        out[1] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(lo, 8))), d);
        out[2] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(hi)), d);
        out[3] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(hi, 8))), d);
    } else {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + t.quantsAt));
        const __m128i mask = _mm_set1_epi8(0x0F);
        const __m128i lo = _mm_and_si128(raw, mask);                     // elements 0..15
        // There is no byte-wise shift, so the 16-bit shift drags bits of the upper byte into the
        // lower one, and the mask removes them. A byte 0xAB gives 0xB to the first half and 0xA to
        // the second.
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(raw, 4), mask);  // elements 16..31
        __m256i q[4] = {_mm256_cvtepu8_epi32(lo), _mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)),
                        _mm256_cvtepu8_epi32(hi), _mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8))};
        if constexpr (t.bits == 5) {
            std::uint32_t qh;
            std::memcpy(&qh, blk + t.highBitsAt, 4);
            const __m256i shifts = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
            // Group g uses byte g of qh, and lane j shifts by j more, so each lane isolates its
            // own bit and adds it as 16. Element 10 is lane 2 of group 1 and reads bit 8 + 2 = 10;
            // with a nibble of 3 and that bit set it becomes 19.
            for (int g = 0; g < 4; ++g) {
                const __m256i bits =
                    _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(qh >> (8 * g))), shifts);
                q[g] = _mm256_or_si256(
                    q[g], _mm256_slli_epi32(_mm256_and_si256(bits, _mm256_set1_epi32(1)), 4));
            }
        }
        if constexpr (t.hasMin()) {
            const __m256 m = halfScale(blk + t.minAt);
            for (int g = 0; g < 4; ++g) out[g] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(q[g]), d, m);
        } else {
            // Types without a minimum store their quants shifted up by t.zero, so a stored value
            // equal to t.zero decodes to exactly 0.
            const __m256i offset = _mm256_set1_epi32(t.zero);
            for (int g = 0; g < 4; ++g)
                out[g] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(q[g], offset)), d);
        }
    }
}

// Dot products of one weight row with R input rows, ldx floats apart. Quantized types are read in
// whole blocks of 32 with no tail loop, so cols has to be a multiple of 32 for them; float types
// accept any length.
template <TensorType T, int R>
QUORVANE_AVX2 void rowsAvx2Fixed(const std::byte* row, std::size_t cols, const float* x,
                                 std::size_t ldx, float* out) {
    __m256 acc[R];
    __m256 acc2[R];
    for (int r = 0; r < R; ++r) acc[r] = acc2[r] = _mm256_setzero_ps();
    std::size_t i = 0;
    if constexpr (isQuantized(T)) {
        constexpr std::size_t bytes = traits(T).blockBytes;
        for (; i + 32 <= cols; i += 32) {
            __m256 w[4];
            decodeBlock<T>(row + (i / 32) * bytes, w);
            // The four vectors alternate between the two accumulators, so consecutive
            // multiply-adds on the same row do not wait for each other.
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
        // Runs at most once, as fewer than 16 columns remain. A row of 29 columns takes one step
        // of 16, one of 8 and then 5 single elements.
        for (; i + 8 <= cols; i += 8) {
            const __m256 w0 = load8<T>(row, i);
            for (int r = 0; r < R; ++r)
                acc[r] = _mm256_fmadd_ps(w0, _mm256_loadu_ps(x + r * ldx + i), acc[r]);
        }
        // The vectors are reduced before the tail loop because that loop adds straight into out.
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
QUORVANE_AVX2 void rowsAvx2(const WeightMatrix& w, int o, const float* x, int nRows, int ldx,
                            float* out) {
    const std::byte* row = w.row(o);
    const auto cols = static_cast<std::size_t>(w.cols);
    const auto ld = static_cast<std::size_t>(ldx);
    withRowCount(nRows, [&]<int R>(std::integral_constant<int, R>) {
        rowsAvx2Fixed<T, R>(row, cols, x, ld, out);
    });
}

// ---- quantized weights times int8-quantized activations ----
//
// For a decoder step the float path of the 4- and 5-bit types is bound by decoding the
// blocks, not by memory. Like ggml, their activations are quantized once per product to
// int8 blocks of 32 (scale = max|x|/127), so each weight block costs one integer
// multiply-add chain. That costs about 1 % of accuracy, so Q8_0 uses int16 activations
// instead (below).

constexpr int kMaxActBlocks = 512;  // rows of up to 16384 inputs

// One batch of activations in int8, filled by quantizeActivations and then only read. Only the
// first cols / 32 blocks of the rows in use are written; the rest stays uninitialized. At full
// size it takes 80 KiB.
struct Int8Rows {
    // The kernel uses aligned loads at q[r] + b * 32, which hold because the array is 32-byte
    // aligned and each row's length is a multiple of 32.
    alignas(32) std::int8_t q[kMaxRows][kMaxActBlocks * 32];
    float d[kMaxRows][kMaxActBlocks];
    float sum[kMaxRows][kMaxActBlocks];  // Σx of the block, for the weight minimum
};

// Scales each block of 32 inputs by its own largest magnitude, so one outlier costs precision only
// within its block. With a maximum of 2.54 the scale is 0.02, and an input of 1.0 is stored as 50.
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
            // An all-zero block has d = 0; the zero inverse avoids a division by zero and gives
            // quants of 0.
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
QUORVANE_AVX2 inline __m256i blockQuants(const std::byte* blk) {
    constexpr TypeTraits t = traits(T);
    if constexpr (T == TensorType::Q8_0) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + t.quantsAt));
    } else {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + t.quantsAt));
        const __m128i mask = _mm_set1_epi8(0x0F);
        // The high nibbles go to the upper 128-bit lane because they hold elements 16 to 31, which
        // keeps the bytes in the order of the activations.
        __m256i q =
            _mm256_set_m128i(_mm_and_si128(_mm_srli_epi16(raw, 4), mask), _mm_and_si128(raw, mask));
        if constexpr (t.bits == 5) {
            std::uint32_t qh;
            std::memcpy(&qh, blk + t.highBitsAt, 4);
            // Byte i of the block takes bit i of qh.
            const __m256i spread = _mm256_shuffle_epi8(
                _mm256_set1_epi32(static_cast<int>(qh)),
                _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2,
                                 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
            // Each byte tests a different bit of the qh byte copied into it. Element 10 gets byte
            // 1 of qh and the mask 0x04, which is bit 10 of the whole word. Comparing with the
            // mask turns a set bit into 0xFF, from which 0x10 is kept as the fifth bit.
            const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
            const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
            q = _mm256_or_si256(q, _mm256_and_si256(set, _mm256_set1_epi8(0x10)));
        }
        if constexpr (t.zero != 0) q = _mm256_sub_epi8(q, _mm256_set1_epi8(t.zero));
        return q;
    }
}

// Dot products of one weight row with R quantized activation rows, starting at row r0 of a. The
// integer sums cannot run on across blocks, since both scales change with each block, so every
// block is converted to float and scaled on its own.
template <TensorType T, int R>
QUORVANE_AVX2 void rowsInt8Fixed(const std::byte* row, std::size_t cols, const Int8Rows& a, int r0,
                                 float* out) {
    constexpr TypeTraits t = traits(T);
    constexpr bool hasMin = t.hasMin();
    constexpr std::size_t bytes = t.blockBytes;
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
        std::memcpy(&dh, blk + t.scaleAt, 2);
        const float dw = _cvtsh_ss(dh);
        const __m256i w = blockQuants<T>(blk);
        // maddubs multiplies unsigned by signed bytes: move the weights' signs onto the
        // activations for the signed types.
        const __m256i wu = hasMin ? w : _mm256_sign_epi8(w, w);
        for (int r = 0; r < R; ++r) {
            const __m256i x =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(a.q[r0 + r] + b * 32));
            // The product is unchanged by moving the sign: a weight of -5 and an activation of 7
            // become 5 and -7, still -35. A zero weight zeroes the activation too.
            const __m256i xs = hasMin ? x : _mm256_sign_epi8(x, w);
            // maddubs saturates at 16 bits, which small quants stay clear of: at 31 times 127, two
            // products make 7874, well below 32767. The multiplication by ones then adds
            // neighbouring pairs into 32-bit lanes.
            const __m256i dot = _mm256_madd_epi16(_mm256_maddubs_epi16(wu, xs), ones);
            acc[r] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot), _mm256_set1_ps(dw * a.d[r0 + r][b]),
                                     acc[r]);
            // A weight is quant * scale + minimum, so the minimum's share of the dot product is
            // the minimum times the sum of the inputs. With a minimum of -1 and inputs summing to
            // 3 it adds -3. The sum comes from the float inputs, so this term carries no
            // activation quantization error.
            if constexpr (hasMin) {
                std::uint16_t mh;
                std::memcpy(&mh, blk + t.minAt, 2);
                minAcc[r] += _cvtsh_ss(mh) * a.sum[r0 + r][b];
            }
        }
    }
    for (int r = 0; r < R; ++r) out[r] = hsum(acc[r]) + minAcc[r];
}

template <TensorType T>
QUORVANE_AVX2 void rowsInt8(const WeightMatrix& w, int o, const Int8Rows& a, int r0, int nRows,
                            float* out) {
    const std::byte* row = w.row(o);
    const auto cols = static_cast<std::size_t>(w.cols);
    withRowCount(nRows, [&]<int R>(std::integral_constant<int, R>) {
        rowsInt8Fixed<T, R>(row, cols, a, r0, out);
    });
}

using Int8Fn = void (*)(const WeightMatrix&, int, const Int8Rows&, int, int, float*);

// A null result tells matmulRows that the type has no int8 path. Q8_0 gets null as well, since it
// has its int16 path instead.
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
    // As in Int8Rows, the aligned loads rely on this alignment and on row lengths that are
    // multiples of 32. At full size the quants take 128 KiB.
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
            // A block maximum of 3.2767 gives a scale of 0.0001, so an input of 1.0 is stored as
            // 10000.
            const float d = amax / 32767.0f;
            const float id = d > 0 ? 1.0f / d : 0.0f;
            for (int j = 0; j < 32; ++j) {
                const long v = std::lrint(xr[b * 32 + j] * id);
                // Without the clamp, a product rounded beyond the int16 range would wrap in the
                // cast and flip its sign. It also keeps -32768 out, which the bound on the lane
                // sums assumes.
                out.q[r][b * 32 + j] = static_cast<std::int16_t>(std::clamp(v, -32767L, 32767L));
            }
            out.d[r][b] = d;
        }
    }
}

template <int R>
QUORVANE_AVX2 void q8Int16Fixed(const std::byte* row, std::size_t blocks, const Int16Rows& a,
                                float* out) {
    __m256 acc[R];
    for (int r = 0; r < R; ++r) acc[r] = _mm256_setzero_ps();
    constexpr TypeTraits t = traits(TensorType::Q8_0);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::byte* blk = row + b * t.blockBytes;
        std::uint16_t dh;
        std::memcpy(&dh, blk + t.scaleAt, 2);
        const float dw = _cvtsh_ss(dh);
        const auto* qp = reinterpret_cast<const __m128i*>(blk + t.quantsAt);
        const __m256i w0 = _mm256_cvtepi8_epi16(_mm_loadu_si128(qp));
        const __m256i w1 = _mm256_cvtepi8_epi16(_mm_loadu_si128(qp + 1));
        for (int r = 0; r < R; ++r) {
            const auto* xp = reinterpret_cast<const __m256i*>(a.q[r] + b * 32);
            // Adding the two halves lane by lane mixes distant elements, so lane 0 sums products
            // 0, 1, 16 and 17. The order does not matter, because hsum adds all lanes in the end.
            const __m256i dot = _mm256_add_epi32(_mm256_madd_epi16(w0, _mm256_load_si256(xp)),
                                                 _mm256_madd_epi16(w1, _mm256_load_si256(xp + 1)));
            acc[r] =
                _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot), _mm256_set1_ps(dw * a.d[r][b]), acc[r]);
        }
    }
    for (int r = 0; r < R; ++r) out[r] = hsum(acc[r]);
}

QUORVANE_AVX2 void q8Int16(const WeightMatrix& w, int o, const Int16Rows& a, int nRows,
                           float* out) {
    const std::byte* row = w.row(o);
    // Columns past the last whole block would not be counted, so the width must be a multiple of
    // 32, as in the other quantized kernels.
    const auto blocks = static_cast<std::size_t>(w.cols) / 32;
    withRowCount(nRows, [&]<int R>(std::integral_constant<int, R>) {
        q8Int16Fixed<R>(row, blocks, a, out);
    });
}

using RowsFn = void (*)(const WeightMatrix&, int, const float*, int, int, float*);

// Kernels that take float inputs. The float types use them at any width, the quantized ones only
// when a row is too wide for the activation buffers. A type with no case here runs the portable
// kernel.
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

// Writes y[r * ldy + o] as the dot product of input row r with weight row o, plus bias[o] unless
// bias is null. ldx and ldy are row strides in floats and may exceed the row lengths. With nRows
// of zero nothing is written.
void matmulRows(ComputePool& pool, const WeightMatrix& w, const float* x, int nRows, int ldx,
                const float* bias, float* y, int ldy, KernelIsa isa) {
    RowsFn fn = rowsPortable;
    // Any instruction set other than Portable selects the AVX2 kernels, provided the CPU can run
    // it; otherwise the portable kernel stays in place.
    const bool avx2 = isa != KernelIsa::Portable && canRun(isa);
#ifdef QUORVANE_X86
    if (avx2) fn = avx2Kernel(w.type);
    // The column limit, 512 * 32 = 16384, is the capacity of the activation buffers, which the
    // quantizing functions fill without checking.
    const Int8Fn int8 = avx2 && w.cols <= kMaxActBlocks * 32 ? int8Kernel(w.type) : nullptr;
    const bool q8 = avx2 && w.type == TensorType::Q8_0 && w.cols <= kMaxActBlocks * 32;
#else
    (void)avx2;
#endif
    // Enough outputs per range that each thread streams a useful stretch of the matrix.
    const std::size_t grain = std::max<std::size_t>(8, 16384 / std::max(1, w.cols));
    const auto ld = static_cast<std::size_t>(ldy);
    // Ten input rows are handled as batches of 4, 4 and 2, each with its own pass over the matrix.
    for (int r0 = 0; r0 < nRows; r0 += kMaxRows) {
        const int nr = std::min(kMaxRows, nRows - r0);
        const float* xr = x + static_cast<std::size_t>(r0) * static_cast<std::size_t>(ldx);
        float* yr = y + static_cast<std::size_t>(r0) * ld;
        // kernel(o, out) writes the nr dot products of output o.
        auto outputs = [&](auto&& kernel) {
            // The grain is 32 outputs at 512 columns and stays at 8 at 4096, where the quotient is
            // only 4.
            pool.parallelFor(
                static_cast<std::size_t>(w.rows),
                [&](std::size_t ob, std::size_t oe) {
                    // Each range has its own out, and ranges cover different outputs o, so threads
                    // never write the same element of y.
                    float out[kMaxRows];
                    for (std::size_t o = ob; o < oe; ++o) {
                        kernel(static_cast<int>(o), out);
                        const float b = bias ? bias[o] : 0.0f;
                        for (int r = 0; r < nr; ++r)
                            yr[static_cast<std::size_t>(r) * ld + o] = out[r] + b;
                    }
                },
                grain);
        };
#ifdef QUORVANE_X86
        if (q8) {
            // The kernels read act by reference from the pool's threads, so it has to outlive the
            // parallelFor call in outputs. Quantizing before that call does the work once per
            // batch instead of once per output.
            Int16Rows act;  // on the stack: no allocation per decoder step
            quantizeActivations16(xr, nr, static_cast<std::size_t>(ldx),
                                  static_cast<std::size_t>(w.cols), act);
            outputs([&](int o, float* out) { q8Int16(w, o, act, nr, out); });
            continue;
        }
        if (int8) {
            Int8Rows act;  // on the stack: no allocation per decoder step
            quantizeActivations(xr, nr, static_cast<std::size_t>(ldx),
                                static_cast<std::size_t>(w.cols), act);
            outputs([&](int o, float* out) { int8(w, o, act, 0, nr, out); });
            continue;
        }
#endif
        // Reached by float types, by quantized rows of more than 16384 columns, and by every type
        // when AVX2 is not in use.
        outputs([&](int o, float* out) { fn(w, o, xr, nr, ldx, out); });
    }
}

}  // namespace quorvane::nn
