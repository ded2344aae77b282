// The byte kernel for AVX-512 VNNI: 512-bit vpdpbusd, one instruction for one step of two
// weight rows, and 32 vector registers for a larger tile.

#include "engine/nn/quantized_gemm_kernels.h"
#include "engine/nn/simd.h"

// GCC 12's AVX-512 intrinsics start some results from _mm512_undefined_*(), which its
// uninitialised-value warnings mistake for a read of an unset variable.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace quorvane::nn::bytes {

#ifdef QUORVANE_X86

namespace {

// The sum of each 256-bit half of v.
QUORVANE_AVX512VNNI inline void halfSums(__m512 v, float& low, float& high) {
    low = simd::hsum(_mm512_castps512_ps256(v));
    high = simd::hsum(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
}

// R activation rows (offset by 128, each step broadcast to both halves) against P pairs of
// weight rows (the pair's two rows in the two halves).
template <int R, int P>
QUORVANE_AVX512VNNI void tile(const Operands& o, int r, int p) {
    const std::size_t G = o.groups;
    const std::uint8_t* x = o.x + std::size_t(r) * G * kGroupBytes;
    const float* xs = o.xScale + std::size_t(r) * G * kGroupBlocks;
    __m512 f[R][P];
#pragma GCC unroll 4
    for (int i = 0; i < R; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < P; ++j) f[i][j] = _mm512_setzero_ps();
    for (std::size_t g = 0; g < G; ++g) {
        __m512i a[R][P];
#pragma GCC unroll 4
        for (int j = 0; j < P; ++j) {
            const __m512i start =
                _mm512_loadu_si512(o.wOffset + (std::size_t(p + j) * G + g) * 2 * kGroupBlocks);
#pragma GCC unroll 4
            for (int i = 0; i < R; ++i) a[i][j] = start;
        }
#pragma GCC unroll 8
        for (int s = 0; s < 8; ++s) {
            __m512i wv[P];
#pragma GCC unroll 4
            for (int j = 0; j < P; ++j)
                wv[j] = _mm512_loadu_si512(o.w + (std::size_t(p + j) * G + g) * 2 * kGroupBytes +
                                           std::size_t(s) * 64);
#pragma GCC unroll 4
            for (int i = 0; i < R; ++i) {
                const __m512i xv = _mm512_broadcast_i64x4(_mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(x + std::size_t(i) * G * kGroupBytes +
                                                     g * kGroupBytes + std::size_t(s) * 32)));
#pragma GCC unroll 4
                for (int j = 0; j < P; ++j) a[i][j] = _mm512_dpbusd_epi32(a[i][j], xv, wv[j]);
            }
        }
#pragma GCC unroll 4
        for (int i = 0; i < R; ++i) {
            const __m512 xsv = _mm512_castsi512_ps(
                _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                    xs + std::size_t(i) * G * kGroupBlocks + g * kGroupBlocks))));
#pragma GCC unroll 4
            for (int j = 0; j < P; ++j) {
                const __m512 wsv =
                    _mm512_loadu_ps(o.wScale + (std::size_t(p + j) * G + g) * 2 * kGroupBlocks);
                f[i][j] =
                    _mm512_fmadd_ps(_mm512_cvtepi32_ps(a[i][j]), _mm512_mul_ps(xsv, wsv), f[i][j]);
            }
        }
    }
#pragma GCC unroll 4
    for (int i = 0; i < R; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < P; ++j) {
            float sums[2];
            halfSums(f[i][j], sums[0], sums[1]);
            for (int h = 0; h < 2; ++h) {
                const int c = 2 * (p + j) + h;
                if (c >= o.outputs) break;
                store(o, r + i, c, sums[h]);
            }
        }
}

constexpr int kRows = 4, kPairs = 3;

template <int P>
QUORVANE_AVX512VNNI void rows(const Operands& o, int r0, int r1, int p) {
    int r = r0;
    for (; r + kRows <= r1; r += kRows) tile<kRows, P>(o, r, p);
    switch (r1 - r) {
        case 3:
            return tile<3, P>(o, r, p);
        case 2:
            return tile<2, P>(o, r, p);
        case 1:
            return tile<1, P>(o, r, p);
        default:
            return;
    }
}

}  // namespace

void tileAvx512Vnni(const Operands& o, int r0, int r1, int p0, int p1) {
    int p = p0;
    for (; p + kPairs <= p1; p += kPairs) rows<kPairs>(o, r0, r1, p);
    for (; p < p1; ++p) rows<1>(o, r0, r1, p);
}

#else

void tileAvx512Vnni(const Operands&, int, int, int, int) {}

#endif

}  // namespace quorvane::nn::bytes
