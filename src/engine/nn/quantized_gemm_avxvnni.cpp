// The byte kernel for AVX-VNNI: 256-bit vpdpbusd in its VEX form (Intel since Alder Lake, AMD
// since Zen 4), 32 byte multiply-adds into eight 32-bit sums per instruction.

#include "engine/nn/quantized_gemm_kernels.h"
#include "engine/nn/simd.h"

namespace quorvane::nn::bytes {

#ifdef QUORVANE_X86

#define QUORVANE_AVXVNNI __attribute__((target("avx2,fma,f16c,avxvnni")))

namespace {

// R activation rows (offset by 128) against one pair of weight rows. Each block's sum starts
// at −128 · Σw, which takes the offset back off exactly.
template <int R>
QUORVANE_AVXVNNI void pairRows(const Operands& o, int r, int p) {
    const std::size_t G = o.groups;
    const std::int8_t* w = o.w + std::size_t(p) * G * 2 * kGroupBytes;
    const float* ws = o.wScale + std::size_t(p) * G * 2 * kGroupBlocks;
    const std::int32_t* wo = o.wOffset + std::size_t(p) * G * 2 * kGroupBlocks;
    const std::uint8_t* x = o.x + std::size_t(r) * G * kGroupBytes;
    const float* xs = o.xScale + std::size_t(r) * G * kGroupBlocks;
    __m256 f[R][2];
#pragma GCC unroll 4
    for (int i = 0; i < R; ++i) f[i][0] = f[i][1] = _mm256_setzero_ps();
    for (std::size_t g = 0; g < G; ++g) {
        const __m256i o0 =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wo + g * 2 * kGroupBlocks));
        const __m256i o1 = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(wo + g * 2 * kGroupBlocks + kGroupBlocks));
        __m256i a[R][2];
#pragma GCC unroll 4
        for (int i = 0; i < R; ++i) {
            a[i][0] = o0;
            a[i][1] = o1;
        }
        const std::int8_t* wg = w + g * 2 * kGroupBytes;
#pragma GCC unroll 8
        for (int s = 0; s < 8; ++s) {
            const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wg + s * 64));
            const __m256i w1 =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wg + s * 64 + 32));
#pragma GCC unroll 4
            for (int i = 0; i < R; ++i) {
                const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                    x + std::size_t(i) * G * kGroupBytes + g * kGroupBytes + std::size_t(s) * 32));
                a[i][0] = _mm256_dpbusd_avx_epi32(a[i][0], xv, w0);
                a[i][1] = _mm256_dpbusd_avx_epi32(a[i][1], xv, w1);
            }
        }
        const __m256 s0 = _mm256_loadu_ps(ws + g * 2 * kGroupBlocks);
        const __m256 s1 = _mm256_loadu_ps(ws + g * 2 * kGroupBlocks + kGroupBlocks);
#pragma GCC unroll 4
        for (int i = 0; i < R; ++i) {
            const __m256 xsv =
                _mm256_loadu_ps(xs + std::size_t(i) * G * kGroupBlocks + g * kGroupBlocks);
            f[i][0] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(a[i][0]), _mm256_mul_ps(xsv, s0), f[i][0]);
            f[i][1] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(a[i][1]), _mm256_mul_ps(xsv, s1), f[i][1]);
        }
    }
#pragma GCC unroll 4
    for (int i = 0; i < R; ++i)
        for (int h = 0; h < 2; ++h) {
            const int c = 2 * p + h;
            if (c >= o.outputs) break;
            store(o, r + i, c, simd::hsum(f[i][h]));
        }
}

}  // namespace

void tileAvxVnni(const Operands& o, int r0, int r1, int p0, int p1) {
    for (int p = p0; p < p1; ++p) {
        int r = r0;
        for (; r + 4 <= r1; r += 4) pairRows<4>(o, r, p);
        switch (r1 - r) {
            case 3:
                pairRows<3>(o, r, p);
                break;
            case 2:
                pairRows<2>(o, r, p);
                break;
            case 1:
                pairRows<1>(o, r, p);
                break;
            default:
                break;
        }
    }
}

#else

void tileAvxVnni(const Operands&, int, int, int, int) {}

#endif

}  // namespace quorvane::nn::bytes
