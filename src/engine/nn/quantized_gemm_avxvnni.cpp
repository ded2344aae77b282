// The byte kernel for AVX-VNNI on the column layout: 256-bit vpdpbusd in its VEX form (Intel
// since Alder Lake, AMD since Zen 4), one step of a block for 8 outputs per instruction. With
// 16 vector registers a tile is 2 rows × one group of 16 outputs in both planes.

#include <algorithm>

#include "engine/nn/quantized_gemm_kernels.h"
#include "engine/nn/simd.h"

namespace quorvane::nn::bytes {

#ifdef QUORVANE_X86

// Multiplies quantized activation rows by column-grouped weights with 256-bit byte dot products
// and writes float outputs. The entry point turns the plane count into a template argument,
// groups() cuts the work into chunks of weight groups and small row tiles, and tile() sums every
// block of its rows in registers before it stores to y. Outputs are set, not added to, so one tile
// has to cover a row's whole input. The instruction set is enabled on the functions alone, so a
// caller must know that the CPU has AVX-VNNI before it enters here.
#define QUORVANE_AVXVNNI __attribute__((target("avx2,fma,f16c,avxvnni")))

namespace {

// Bounds the weights that are reread for successive row tiles. With 1024 inputs a group takes 32 ·
// (512 + 128) = 20480 bytes, so a chunk is 16 groups, or 256 outputs.
constexpr std::size_t kWeightChunkBytes = 320 << 10;

// Repeats four neighbouring activation bytes in all 8 lanes, so each output's lane meets the same
// four inputs. The memcpy allows any alignment of p.
QUORVANE_AVXVNNI inline __m256i broadcast4(const std::uint8_t* p) {
    std::int32_t v;
    __builtin_memcpy(&v, p, 4);
    return _mm256_set1_epi32(v);
}

QUORVANE_AVXVNNI inline __m256i load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// R activation rows against one group of 16 outputs (its two halves), every block of the row;
// the planes combine as in the AVX-512 kernel.
template <int R, int Planes>
QUORVANE_AVXVNNI void tile(const ColumnOperands& o, int r, int g) {
    const std::size_t B = o.blocks, rowBytes = B * 32 * std::size_t(Planes);
    const std::uint8_t* x = o.x + std::size_t(r) * rowBytes;
    const float* xs = o.xScale + std::size_t(r) * B;
    const std::int8_t* w = o.w + std::size_t(g) * B * kColumnBlockBytes;
    const float* ws = o.wScale + std::size_t(g) * B * kColumnGroup;
    const std::int32_t* wo = o.wOffset + std::size_t(g) * B * kColumnGroup;
    // a3 is used with three planes only; one row keeps the array valid otherwise.
    constexpr int R3 = Planes == 3 ? R : 1;
    __m256 f[R][2];
#pragma GCC unroll 4
    for (int i = 0; i < R; ++i) f[i][0] = f[i][1] = _mm256_setzero_ps();
    for (std::size_t b = 0; b < B; ++b) {
        __m256i a1[R][2], a2[R][2], a3[R3][2];
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            const __m256i offset = load(wo + b * kColumnGroup + std::size_t(h) * 8);
            // Cancels the 128 added to the activations. The planes combine as 255 · S1 + S2, so
            // the excess is 255 + 1 = 256 times one plane's, hence the shift by 8. With a quant
            // sum of 10 the offset is -1280 and the start -327680.
            const __m256i start = Planes >= 2 ? _mm256_slli_epi32(offset, 8) : offset;
#pragma GCC unroll 4
            for (int i = 0; i < R; ++i) {
                a2[i][h] = start;
                a1[i][h] = _mm256_setzero_si256();
                if constexpr (Planes == 3) a3[i][h] = offset;
            }
        }
        const std::int8_t* wb = w + b * kColumnBlockBytes;
#pragma GCC unroll 8
        for (int s = 0; s < 8; ++s) {
            const __m256i w0 = load(wb + s * 64), w1 = load(wb + s * 64 + 32);
#pragma GCC unroll 4
            for (int i = 0; i < R; ++i) {
                const std::uint8_t* xi =
                    x + std::size_t(i) * rowBytes + b * 32 + std::size_t(s) * 4;
                const __m256i x1 = broadcast4(xi);
                if constexpr (Planes == 1) {
                    // The activations must be the unsigned operand and the weights the signed one;
                    // swapping them changes the result. Each lane adds four products without
                    // saturation.
                    a2[i][0] = _mm256_dpbusd_avx_epi32(a2[i][0], x1, w0);
                    a2[i][1] = _mm256_dpbusd_avx_epi32(a2[i][1], x1, w1);
                } else {
                    a1[i][0] = _mm256_dpbusd_avx_epi32(a1[i][0], x1, w0);
                    a1[i][1] = _mm256_dpbusd_avx_epi32(a1[i][1], x1, w1);
                    const __m256i x2 = broadcast4(xi + B * 32);
                    a2[i][0] = _mm256_dpbusd_avx_epi32(a2[i][0], x2, w0);
                    a2[i][1] = _mm256_dpbusd_avx_epi32(a2[i][1], x2, w1);
                    if constexpr (Planes == 3) {
                        const __m256i x3 = broadcast4(xi + B * 64);
                        a3[i][0] = _mm256_dpbusd_avx_epi32(a3[i][0], x3, w0);
                        a3[i][1] = _mm256_dpbusd_avx_epi32(a3[i][1], x3, w1);
                    }
                }
            }
        }
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            const __m256 wsv = _mm256_loadu_ps(ws + b * kColumnGroup + std::size_t(h) * 8);
#pragma GCC unroll 4
            for (int i = 0; i < R; ++i) {
                // 256 · a1 - a1 gives 255 · a1 without a multiply. A block's 32 products are at
                // most 255 · 128 in size, so even 255 times their sum is about 266 million and the
                // total stays within int32.
                __m256i sum = a2[i][h];
                if constexpr (Planes >= 2)
                    sum = _mm256_add_epi32(
                        sum, _mm256_sub_epi32(_mm256_slli_epi32(a1[i][h], 8), a1[i][h]));
                // A further factor of 255 could overflow int32, so the third plane joins after the
                // conversion to float.
                __m256 total = _mm256_cvtepi32_ps(sum);
                if constexpr (Planes == 3)
                    total = _mm256_fmadd_ps(total, _mm256_set1_ps(255.0f),
                                            _mm256_cvtepi32_ps(a3[i][h]));
                const __m256 scale = _mm256_mul_ps(wsv, _mm256_set1_ps(xs[std::size_t(i) * B + b]));
                f[i][h] = _mm256_fmadd_ps(total, scale, f[i][h]);
            }
        }
    }
    const int c = g * kColumnGroup;
    // The last group may be short: with 40 outputs, group 2 starts at 32 and has n = 8.
    const int n = std::min(kColumnGroup, o.outputs - c);
    alignas(32) float out[2][8];
#pragma GCC unroll 4
    for (int i = 0; i < R; ++i) {
        float* y = o.y + std::size_t(r + i) * o.ldy + std::size_t(c);
        if (n == kColumnGroup && !o.bias) {
            _mm256_storeu_ps(y, f[i][0]);
            _mm256_storeu_ps(y + 8, f[i][1]);
            continue;
        }
        // Going through a buffer keeps the padded outputs of a short group from being written past
        // the row's end.
        _mm256_store_ps(out[0], f[i][0]);
        _mm256_store_ps(out[1], f[i][1]);
        for (int l = 0; l < n; ++l) y[l] = out[l / 8][l % 8] + (o.bias ? o.bias[c + l] : 0.0f);
    }
}

// Rows per tile: 16 registers hold 2 rows in one or two planes, 1 in three.
template <int Planes>
QUORVANE_AVXVNNI void groups(const ColumnOperands& o, int r0, int r1, int g0, int g1) {
    const std::size_t perGroup = o.blocks * (kColumnBlockBytes + 2 * 4 * kColumnGroup);
    // The inner max avoids a division by zero when there are no blocks; the outer one keeps the
    // loop advancing when a single group exceeds the budget.
    const int chunk = std::max(1, int(kWeightChunkBytes / std::max<std::size_t>(perGroup, 1)));
    constexpr int T = Planes == 3 ? 1 : 2;
    for (int c0 = g0; c0 < g1; c0 += chunk) {
        const int c1 = std::min(g1, c0 + chunk);
        int r = r0;
        // All rows pass over one chunk before the next chunk starts, so its weights can be reused
        // from cache.
        for (; r + T <= r1; r += T)
            for (int g = c0; g < c1; ++g) tile<T, Planes>(o, r, g);
        // With T = 2 at most one row is left over; with T = 1 none is.
        if (r < r1)
            for (int g = c0; g < c1; ++g) tile<1, Planes>(o, r, g);
    }
}

}  // namespace

void columnsAvxVnni(const ColumnOperands& o, int r0, int r1, int g0, int g1) {
    switch (o.planes) {
        case 3:
            return groups<3>(o, r0, r1, g0, g1);
        case 2:
            return groups<2>(o, r0, r1, g0, g1);
        default:
            return groups<1>(o, r0, r1, g0, g1);
    }
}

#else

// Keeps the symbol defined on other platforms; it leaves y untouched.
void columnsAvxVnni(const ColumnOperands&, int, int, int, int) {}

#endif

}  // namespace quorvane::nn::bytes
