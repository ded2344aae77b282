// The byte kernel for AVX-512 VNNI on the column layout: a 512-bit vpdpbusd takes one step of
// a block for 16 outputs, and 32 vector registers hold a tile of 4 rows × 32 outputs in both
// planes.

#include <algorithm>

#include "engine/nn/quantized_gemm_kernels.h"
#include "engine/nn/simd.h"

// GCC 12's AVX-512 intrinsics start some results from _mm512_undefined_*(), which its
// uninitialised-value warnings mistake for a read of an unset variable.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace quorvane::nn::bytes {

#ifdef QUORVANE_X86

namespace {

// Weight bytes one thread keeps in its L2 cache while every row passes over them.
constexpr std::size_t kWeightChunkBytes = 320 << 10;

QUORVANE_AVX512VNNI inline __m512i broadcast4(const std::uint8_t* p) {
    std::int32_t v;
    __builtin_memcpy(&v, p, 4);
    return _mm512_set1_epi32(v);
}

// R activation rows against G groups of 16 outputs, every block of the row. With two planes
// the block's sums combine as 255 · plane 1 + plane 2; the offset of 128 on both comes off as
// −128 · 256 · Σw, which plane 2's sum starts from. A third plane, whose step is 1/255 of the
// second's, is added in float.
template <int R, int G, int Planes>
QUORVANE_AVX512VNNI void tile(const ColumnOperands& o, int r, int g) {
    const std::size_t B = o.blocks, rowBytes = B * 32 * std::size_t(Planes);
    const std::uint8_t* x = o.x + std::size_t(r) * rowBytes;
    const float* xs = o.xScale + std::size_t(r) * B;
    const std::int8_t* w = o.w + std::size_t(g) * B * kColumnBlockBytes;
    const float* ws = o.wScale + std::size_t(g) * B * kColumnGroup;
    const std::int32_t* wo = o.wOffset + std::size_t(g) * B * kColumnGroup;
    const std::size_t groupQuants = B * kColumnBlockBytes, groupScales = B * kColumnGroup;
    constexpr int R3 = Planes == 3 ? R : 1;
    __m512 f[R][G];
#pragma GCC unroll 4
    for (int i = 0; i < R; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < G; ++j) f[i][j] = _mm512_setzero_ps();
    for (std::size_t b = 0; b < B; ++b) {
        __m512i a1[R][G], a2[R][G], a3[R3][G];
#pragma GCC unroll 4
        for (int j = 0; j < G; ++j) {
            const __m512i offset =
                _mm512_loadu_si512(wo + std::size_t(j) * groupScales + b * kColumnGroup);
            const __m512i start = Planes >= 2 ? _mm512_slli_epi32(offset, 8) : offset;
#pragma GCC unroll 4
            for (int i = 0; i < R; ++i) {
                a2[i][j] = start;
                a1[i][j] = _mm512_setzero_si512();
                if constexpr (Planes == 3) a3[i][j] = offset;
            }
        }
        const std::int8_t* wb = w + b * kColumnBlockBytes;
#pragma GCC unroll 8
        for (int s = 0; s < 8; ++s) {
            __m512i wv[G];
#pragma GCC unroll 4
            for (int j = 0; j < G; ++j)
                wv[j] = _mm512_loadu_si512(wb + std::size_t(j) * groupQuants + std::size_t(s) * 64);
#pragma GCC unroll 4
            for (int i = 0; i < R; ++i) {
                const std::uint8_t* xi =
                    x + std::size_t(i) * rowBytes + b * 32 + std::size_t(s) * 4;
                const __m512i x1 = broadcast4(xi);
                if constexpr (Planes == 1) {
#pragma GCC unroll 4
                    for (int j = 0; j < G; ++j) a2[i][j] = _mm512_dpbusd_epi32(a2[i][j], x1, wv[j]);
                } else {
                    const __m512i x2 = broadcast4(xi + B * 32);
#pragma GCC unroll 4
                    for (int j = 0; j < G; ++j) {
                        a1[i][j] = _mm512_dpbusd_epi32(a1[i][j], x1, wv[j]);
                        a2[i][j] = _mm512_dpbusd_epi32(a2[i][j], x2, wv[j]);
                    }
                    if constexpr (Planes == 3) {
                        const __m512i x3 = broadcast4(xi + B * 64);
#pragma GCC unroll 4
                        for (int j = 0; j < G; ++j)
                            a3[i][j] = _mm512_dpbusd_epi32(a3[i][j], x3, wv[j]);
                    }
                }
            }
        }
#pragma GCC unroll 4
        for (int j = 0; j < G; ++j) {
            const __m512 wsv =
                _mm512_loadu_ps(ws + std::size_t(j) * groupScales + b * kColumnGroup);
#pragma GCC unroll 4
            for (int i = 0; i < R; ++i) {
                __m512i sum = a2[i][j];
                if constexpr (Planes >= 2)
                    sum = _mm512_add_epi32(
                        sum, _mm512_sub_epi32(_mm512_slli_epi32(a1[i][j], 8), a1[i][j]));
                __m512 total = _mm512_cvtepi32_ps(sum);
                if constexpr (Planes == 3)
                    total = _mm512_fmadd_ps(total, _mm512_set1_ps(255.0f),
                                            _mm512_cvtepi32_ps(a3[i][j]));
                const __m512 scale = _mm512_mul_ps(wsv, _mm512_set1_ps(xs[std::size_t(i) * B + b]));
                f[i][j] = _mm512_fmadd_ps(total, scale, f[i][j]);
            }
        }
    }
#pragma GCC unroll 4
    for (int j = 0; j < G; ++j) {
        const int c = (g + j) * kColumnGroup;
        const int n = std::min(kColumnGroup, o.outputs - c);
        const __mmask16 m = __mmask16((1u << n) - 1u);
        const __m512 bias = o.bias ? _mm512_maskz_loadu_ps(m, o.bias + c) : _mm512_setzero_ps();
#pragma GCC unroll 4
        for (int i = 0; i < R; ++i)
            _mm512_mask_storeu_ps(o.y + std::size_t(r + i) * o.ldy + std::size_t(c), m,
                                  _mm512_add_ps(f[i][j], bias));
    }
}

// Rows per tile: 4 fill the registers with one or two planes, 3 with three.
template <int Planes>
constexpr int kTileRows = Planes == 3 ? 3 : 4;

template <int G, int Planes>
QUORVANE_AVX512VNNI void rows(const ColumnOperands& o, int r0, int r1, int g) {
    int r = r0;
    constexpr int T = kTileRows<Planes>;
    for (; r + T <= r1; r += T) tile<T, G, Planes>(o, r, g);
    switch (r1 - r) {
        case 3:
            if constexpr (T > 3) return tile<3, G, Planes>(o, r, g);
            return;
        case 2:
            return tile<2, G, Planes>(o, r, g);
        case 1:
            return tile<1, G, Planes>(o, r, g);
        default:
            return;
    }
}

template <int Planes>
QUORVANE_AVX512VNNI void groups(const ColumnOperands& o, int r0, int r1, int g0, int g1) {
    // Column chunks small enough to stay in L2 while all the rows pass over them.
    const std::size_t perGroup = o.blocks * (kColumnBlockBytes + 2 * 4 * kColumnGroup);
    const int chunk = std::max(2, int(kWeightChunkBytes / std::max<std::size_t>(perGroup, 1)) & ~1);
    constexpr int T = kTileRows<Planes>;
    for (int c0 = g0; c0 < g1; c0 += chunk) {
        const int c1 = std::min(g1, c0 + chunk);
        for (int r = r0; r < r1; r += T) {
            const int re = std::min(r1, r + T);
            int g = c0;
            for (; g + 2 <= c1; g += 2) rows<2, Planes>(o, r, re, g);
            if (g < c1) rows<1, Planes>(o, r, re, g);
        }
    }
}

}  // namespace

void columnsAvx512Vnni(const ColumnOperands& o, int r0, int r1, int g0, int g1) {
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

void columnsAvx512Vnni(const ColumnOperands&, int, int, int, int) {}

#endif

}  // namespace quorvane::nn::bytes
