// The AVX2 byte kernel and the activation quantizer every vector kernel shares.

#include <cmath>
#include <cstring>

#include "engine/nn/quantized_gemm_kernels.h"
#include "engine/nn/simd.h"

namespace quorvane::nn::bytes {

#ifdef QUORVANE_X86

namespace {

// R activation rows against P pairs of weight rows. maddubs multiplies unsigned by signed
// bytes: the weights give their magnitudes (|−128| reads as 128) and their signs move onto the
// activations (|x| ≤ 127, so a pair's sum stays within 16 bits); madd with ones widens to 32.
template <int R>
QUORVANE_AVX2 void pairRows(const Operands& o, int r, int p) {
    // The weight rows of a pair sit interleaved: each of the 8 steps of a group holds 32 bytes of
    // row 2p and then 32 of row 2p + 1, and the scales follow as 8 for the first row and 8 for the
    // second. That is why weight strides carry a factor of 2 that the activation strides lack.
    const std::size_t G = o.groups;
    const std::int8_t* w = o.w + std::size_t(p) * G * 2 * kGroupBytes;
    const float* ws = o.wScale + std::size_t(p) * G * 2 * kGroupBlocks;
    const std::uint8_t* x = o.x + std::size_t(r) * G * kGroupBytes;
    const float* xs = o.xScale + std::size_t(r) * G * kGroupBlocks;
    const __m256i ones = _mm256_set1_epi16(1);
    __m256 f[R][2];
#pragma GCC unroll 4
    for (int i = 0; i < R; ++i) f[i][0] = f[i][1] = _mm256_setzero_ps();
    for (std::size_t g = 0; g < G; ++g) {
        __m256i a[R][2];
#pragma GCC unroll 4
        // The integer sums restart for every group because each 32-bit lane belongs to one block
        // and must be scaled by that block's own factors. A lane takes 32 products of at most 128
        // · 127, so it stays within 520192, which int32 holds and float represents exactly.
        for (int i = 0; i < R; ++i) a[i][0] = a[i][1] = _mm256_setzero_si256();
        const std::int8_t* wg = w + g * 2 * kGroupBytes;
#pragma GCC unroll 8
        for (int s = 0; s < 8; ++s) {
            const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wg + s * 64));
            const __m256i w1 =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wg + s * 64 + 32));
            const __m256i u0 = _mm256_sign_epi8(w0, w0), u1 = _mm256_sign_epi8(w1, w1);
#pragma GCC unroll 4
            for (int i = 0; i < R; ++i) {
                const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                    x + std::size_t(i) * G * kGroupBytes + g * kGroupBytes + std::size_t(s) * 32));
                // The extreme pair is 2 · 128 · 127 = 32512, just under the 32767 at which maddubs
                // would saturate. An activation of −128 would break this, since sign_epi8 negates
                // it to itself, so the quantizer has to keep to ±127.
                a[i][0] = _mm256_add_epi32(
                    a[i][0],
                    _mm256_madd_epi16(_mm256_maddubs_epi16(u0, _mm256_sign_epi8(xv, w0)), ones));
                a[i][1] = _mm256_add_epi32(
                    a[i][1],
                    _mm256_madd_epi16(_mm256_maddubs_epi16(u1, _mm256_sign_epi8(xv, w1)), ones));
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
            // With an odd number of outputs the second row of the last pair is padding: for 5
            // outputs, pair 2 with h = 1 gives c = 5, which is not stored. Its weights and scales
            // are still loaded above, so the buffers must cover whole pairs.
            if (c >= o.outputs) break;
            store(o, r + i, c, simd::hsum(f[i][h]));
        }
}

// The 32 values v of one block as bytes, rounded to nearest, in element order, their scale,
// and what the rounding left over (v − q · scale, rounded once) when residual is not null. The
// step is max|v| / 127, or `step` when that is not negative (a second plane's, which can round
// to ±128 at a tie and is held to ±127).
QUORVANE_AVX2 void quantizeBlock(const __m256 v[4], bool offset, __m256i* out, float* scale,
                                 __m256* residual, float step = -1.0f) {
    float d = step, inverse = step > 0 ? 1.0f / step : 0.0f;
    // Only a negative step asks for the block's own maximum. A step of 0 comes from an all-zero
    // block in the previous plane and leaves inverse at 0, so the bytes become 0 without a
    // division by zero.
    if (step < 0) {
        __m256 top = _mm256_setzero_ps();
        for (int i = 0; i < 4; ++i)
            top = _mm256_max_ps(top, _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v[i]));
        const float largest = simd::hmax(top);
        // For a largest value of 2.54 the inverse is 50 and the step 0.02, so 1.0 becomes 50. An
        // all-zero block gets inverse 0 and scale 0.
        inverse = largest > 0 ? 127.0f / largest : 0.0f;
        d = largest / 127.0f;
    }
    *scale = d;
    const __m256 inv = _mm256_set1_ps(inverse);
    __m256i q[4];
    for (int i = 0; i < 4; ++i) {
        // A leftover can reach half the previous step, which is 127.5 of the new steps; the
        // default rounding to even makes that 128, hence the clamp.
        q[i] = _mm256_min_epi32(
            _mm256_max_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(v[i], inv)), _mm256_set1_epi32(-127)),
            _mm256_set1_epi32(127));
        // Callers pass v itself as residual. That works because the maximum has already been taken
        // over all four vectors and q[i] is computed before v[i] is overwritten.
        if (residual)
            residual[i] = _mm256_fnmadd_ps(_mm256_cvtepi32_ps(q[i]), _mm256_set1_ps(d), v[i]);
    }
    // packs works per 128-bit lane: [0:0-3 1:0-3 2:0-3 3:0-3 | 0:4-7 1:4-7 2:4-7 3:4-7].
    __m256i b = _mm256_packs_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
    b = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    // Flipping the top bit adds 128 to each byte, so −127, 0 and 127 become 1, 128 and 255 for
    // kernels that need unsigned activations.
    if (offset) b = _mm256_xor_si256(b, _mm256_set1_epi8(char(0x80)));
    *out = b;
}

// The block at x as 4 vectors, false if a value is not finite.
QUORVANE_AVX2 bool loadBlock(const float* x, __m256 v[4]) {
    __m256 bad = _mm256_setzero_ps();
    for (int i = 0; i < 4; ++i) {
        v[i] = _mm256_loadu_ps(x + 8 * i);
        bad = _mm256_or_ps(bad, simd::nonFinite(v[i]));
    }
    return _mm256_movemask_ps(bad) == 0;
}

QUORVANE_AVX2 float blockSum(const __m256 v[4]) {
    return simd::hsum(_mm256_add_ps(_mm256_add_ps(v[0], v[1]), _mm256_add_ps(v[2], v[3])));
}

}  // namespace

// Both ranges are half-open. Each weight pair meets all the rows before the next pair is loaded; 7
// rows run as one tile of 4 and one of 3.
void tileAvx2(const Operands& o, int r0, int r1, int p0, int p1) {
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

// Rows r0 to r1 write only their own stretches of q, scale and blockSums, so separate ranges don't
// overlap. A non-finite value ends the call at once with part of the output already written, so
// after false none of it may be used. The planes count must not exceed kMaxPlanes, which sizes the
// local arrays.
QUORVANE_AVX2 bool quantizeAvx2(const float* x, std::size_t k, int r0, int r1, std::size_t groups,
                                int planes, std::uint8_t* q, float* scale, float* blockSums) {
    const std::size_t blocks = k / 32;
    const std::size_t rowBytes = groups * kGroupBytes, rowScales = groups * kGroupBlocks;
    for (int r = r0; r < r1; ++r) {
        const float* xr = x + std::size_t(r) * k;
        std::uint8_t* qr = q + std::size_t(r) * std::size_t(planes) * rowBytes;
        float* sr = scale + std::size_t(r) * std::size_t(planes) * rowScales;
        float* sums = blockSums ? blockSums + std::size_t(r) * blocks : nullptr;
        for (std::size_t g = 0; g < groups; ++g) {
            // The group's blocks in element order, then each block's 4-byte pieces to its lane
            // of the eight steps.
            alignas(32) std::uint32_t natural[kMaxPlanes][kGroupBlocks][8];
            for (int l = 0; l < kGroupBlocks; ++l) {
                const std::size_t b = g * kGroupBlocks + std::size_t(l);
                __m256i bytes[kMaxPlanes];
                float d[kMaxPlanes];
                // Zero bytes and a zero scale are the defaults for slots past the last block. With
                // k = 320 there are 10 blocks in 2 groups, and the 6 spare slots add nothing to a
                // product.
                for (int p = 0; p < kMaxPlanes; ++p) {
                    bytes[p] = _mm256_setzero_si256();
                    d[p] = 0;
                }
                if (b < blocks) {
                    __m256 v[4];
                    if (!loadBlock(xr + b * 32, v)) return false;
                    // The sum has to be taken before quantizing, which replaces v with the
                    // leftover when there are further planes.
                    if (sums) sums[b] = blockSum(v);
                    for (int p = 0; p < planes; ++p)
                        quantizeBlock(v, false, &bytes[p], &d[p], p + 1 < planes ? v : nullptr,
                                      p == 0 ? -1.0f : d[p - 1] / 255.0f);
                }
                for (int p = 0; p < planes; ++p) {
                    _mm256_store_si256(reinterpret_cast<__m256i*>(natural[p][l]), bytes[p]);
                    sr[std::size_t(p) * rowScales + g * kGroupBlocks + std::size_t(l)] = d[p];
                }
            }
            for (int p = 0; p < planes; ++p) {
                std::uint8_t* out = qr + std::size_t(p) * rowBytes + g * kGroupBytes;
                // Four bytes of each block share a step, so lane l of the kernel sees only block
                // l. Bytes 12 to 15 of block 5 (s = 3, l = 5) land at 3 · 32 + 5 · 4 = 116.
                for (int s = 0; s < 8; ++s)
                    for (int l = 0; l < kGroupBlocks; ++l)
                        std::memcpy(out + s * 32 + l * 4, &natural[p][l][s], 4);
            }
        }
    }
    return true;
}

// Same contract on failure as quantizeAvx2, but the bytes stay in element order, carry the offset
// of 128 and have no padding to whole groups. Each plane of a row is a run of k bytes, with the
// planes one after another.
QUORVANE_AVX2 bool quantizeColumnsAvx2(const float* x, std::size_t k, int r0, int r1, int planes,
                                       std::uint8_t* q, float* scale, float* blockSums) {
    const std::size_t blocks = k / 32;
    for (int r = r0; r < r1; ++r) {
        const float* xr = x + std::size_t(r) * k;
        std::uint8_t* qr = q + std::size_t(r) * std::size_t(planes) * k;
        float* sr = scale + std::size_t(r) * blocks;
        for (std::size_t b = 0; b < blocks; ++b) {
            __m256 v[4];
            if (!loadBlock(xr + b * 32, v)) return false;
            if (blockSums) blockSums[std::size_t(r) * blocks + b] = blockSum(v);
            float d = -1.0f;
            // d carries the step from one plane to the next: the argument d / 255 is evaluated
            // before the call overwrites d with the step it used.
            for (int p = 0; p < planes; ++p) {
                __m256i bytes;
                quantizeBlock(v, true, &bytes, &d, p + 1 < planes ? v : nullptr,
                              p == 0 ? -1.0f : d / 255.0f);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(qr + std::size_t(p) * k + b * 32),
                                    bytes);
            }
            // One scale per block is enough because the earlier steps are multiples of 255 of the
            // last. With two planes, bytes of 50 and 10 before the offset stand for 255 · 50 + 10
            // = 12760 last steps.
            sr[b] = d;  // the last plane's step
        }
    }
    return true;
}

#else

// Without QUORVANE_X86 both quantizers report failure just as they do for a non-finite input, and
// tileAvx2 writes no output.
bool quantizeColumnsAvx2(const float*, std::size_t, int, int, int, std::uint8_t*, float*, float*) {
    return false;
}
void tileAvx2(const Operands&, int, int, int, int) {}
bool quantizeAvx2(const float*, std::size_t, int, int, std::size_t, int, std::uint8_t*, float*,
                  float*) {
    return false;
}

#endif

}  // namespace quorvane::nn::bytes
