/*
 * Converts rows of weights between float32 and the storage types, in both directions.
 * dequantizeRow and quantizeRow switch on the run-time type and enter block templates, which take
 * offsets, bit widths and zero points from the traits table as compile-time constants. Reading has
 * AVX2 paths for F16 and Q8_0, chosen at run time, beside the scalar code. No state is kept
 * between calls; the caller owns both buffers and sizes the stored one with storageBytes.
 */
#include "engine/nn/tensor_type.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/nn/cpu_features.h"
#include "engine/nn/half.h"
#include "engine/nn/simd.h"

namespace quorvane::nn {

// Searches the table instead of casting, so ids in the gaps of the enum, such as 4 and 5, give
// nullopt.
std::optional<TensorType> tensorTypeFromId(int id) {
    for (const TypeTraits& t : kTypeTraits)
        if (static_cast<int>(t.type) == id) return t.type;
    return std::nullopt;
}

std::optional<std::uint64_t> storageBytes(TensorType type, std::uint64_t elements) {
    const auto per = static_cast<std::uint64_t>(blockElements(type));
    // A partial block has no stored form. For Q4_0, 64 elements give 2 · 18 = 36 bytes, while 40
    // elements give nullopt.
    if (elements % per != 0) return std::nullopt;
    return elements / per * static_cast<std::uint64_t>(blockBytes(type));
}

namespace {

template <TensorType T>
void dequantizeBlocks(const std::byte* src, float* dst, std::size_t blocks) {
    constexpr TypeTraits t = traits(T);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::byte* blk = src + b * t.blockBytes;
        float* out = dst + b * kQuantBlockElements;
        const float d = loadHalf(blk + t.scaleAt);
        // Q8_0 needs its own branch because its quants are signed bytes and unsignedQuant compiles
        // only for 4 and 5 bits.
        if constexpr (T == TensorType::Q8_0) {
            for (int j = 0; j < 32; ++j)
                out[j] = static_cast<float>(static_cast<std::int8_t>(blk[t.quantsAt + j])) * d;
        } else if constexpr (t.hasMin()) {
            const float m = loadHalf(blk + t.minAt);
            for (int j = 0; j < 32; ++j)
                out[j] = static_cast<float>(unsignedQuant<T>(blk, j)) * d + m;
        } else {
            // The zero point is subtracted before scaling: in Q4_0, quant 3 with d = 0.5 gives (3
            // - 8) · 0.5 = -2.5.
            for (int j = 0; j < 32; ++j)
                out[j] = static_cast<float>(unsignedQuant<T>(blk, j) - t.zero) * d;
        }
    }
}

#ifdef QUORVANE_X86
QUORVANE_AVX2 void halvesAvx2(const std::byte* src, float* dst, std::size_t n) {
    std::size_t i = 0;
    // Each step reads 16 bytes, so it runs only while 8 whole halves remain; the scalar loop takes
    // the last 0 to 7.
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(dst + i, simd::loadHalf8(src + 2 * i));
    for (; i < n; ++i) dst[i] = loadHalf(src + 2 * i);
}

QUORVANE_AVX2 void q8Avx2(const std::byte* src, float* dst, std::size_t blocks) {
    constexpr TypeTraits t = traits(TensorType::Q8_0);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::byte* blk = src + b * t.blockBytes;
        const __m256 d = _mm256_set1_ps(loadHalf(blk + t.scaleAt));
        for (int g = 0; g < 4; ++g) {
            // Loads exactly 8 bytes. A 16-byte load for the last group would start at byte 26 of
            // the 34-byte block and run past its end.
            const __m128i q =
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(blk + t.quantsAt + 8 * g));
            _mm256_storeu_ps(dst + b * kQuantBlockElements + 8 * g,
                             _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(q)), d));
        }
    }
}
#endif

}  // namespace

void dequantizeRow(TensorType type, const std::byte* src, float* dst, std::size_t n) {
    // Rounds down and is used by the quantized types only, so for those n must be a multiple of 32
    // or the tail of dst stays unwritten.
    const std::size_t blocks = n / kQuantBlockElements;
    switch (type) {
        case TensorType::F32:
            std::memcpy(dst, src, n * sizeof(float));
            return;
        case TensorType::F16:
#ifdef QUORVANE_X86
            // halvesAvx2 is compiled for AVX2 whatever the build's baseline, so the CPU has to be
            // asked first.
            if (hasAvx2Fma()) return halvesAvx2(src, dst, n);
#endif
            for (std::size_t i = 0; i < n; ++i) dst[i] = loadHalf(src + 2 * i);
            return;
        case TensorType::Q4_0:
            return dequantizeBlocks<TensorType::Q4_0>(src, dst, blocks);
        case TensorType::Q4_1:
            return dequantizeBlocks<TensorType::Q4_1>(src, dst, blocks);
        case TensorType::Q5_0:
            return dequantizeBlocks<TensorType::Q5_0>(src, dst, blocks);
        case TensorType::Q5_1:
            return dequantizeBlocks<TensorType::Q5_1>(src, dst, blocks);
        case TensorType::Q8_0:
#ifdef QUORVANE_X86
            if (hasAvx2Fma()) return q8Avx2(src, dst, blocks);
#endif
            return dequantizeBlocks<TensorType::Q8_0>(src, dst, blocks);
    }
}

namespace {

// Copies bytes because p may have any alignment inside a block.
void storeHalf(std::byte* p, float v) {
    const std::uint16_t h = floatToHalf(v);
    std::memcpy(p, &h, sizeof h);
}

template <TensorType T>
void quantizeBlocks(const float* src, std::byte* dst, std::size_t blocks) {
    constexpr TypeTraits t = traits(T);
    for (std::size_t b = 0; b < blocks; ++b) {
        const float* x = src + b * kQuantBlockElements;
        std::byte* blk = dst + b * t.blockBytes;
        std::memset(blk, 0, static_cast<std::size_t>(t.blockBytes));
        int q[kQuantBlockElements];
        if constexpr (T == TensorType::Q8_0) {
            float amax = 0;
            for (int j = 0; j < 32; ++j) amax = std::max(amax, std::fabs(x[j]));
            const float d = amax / 127.0f;
            // A block of zeros has d = 0; an inverse of 0 then makes every quant 0 instead of
            // dividing by zero.
            const float id = d != 0 ? 1.0f / d : 0.0f;
            // Only the stored scale is rounded to half precision; the quants below use the full
            // float inverse. With a largest magnitude of 2.54, d is 0.02 and -1 becomes -50.
            storeHalf(blk + t.scaleAt, d);
            for (int j = 0; j < 32; ++j)
                blk[t.quantsAt + j] = static_cast<std::byte>(
                    static_cast<std::int8_t>(std::clamp(std::lround(x[j] * id), -128L, 127L)));
            // These bytes are already in place, so the nibble packing below must not run.
            continue;
        } else if constexpr (t.hasMin()) {
            float lo = x[0], hi = x[0];
            for (int j = 1; j < 32; ++j) lo = std::min(lo, x[j]), hi = std::max(hi, x[j]);
            const int top = (1 << t.bits) - 1;
            const float d = (hi - lo) / static_cast<float>(top);
            const float id = d != 0 ? 1.0f / d : 0.0f;
            storeHalf(blk + t.scaleAt, d);
            storeHalf(blk + t.minAt, lo);
            // x - lo is never negative, so adding 0.5 and truncating rounds to nearest. With 4
            // bits and a range of -1 to 2, d is 0.2 and 0 becomes quant 5, read back as 5 · 0.2 -
            // 1 = 0. A constant block gets d = 0 and quants of 0, and reads back as its minimum.
            for (int j = 0; j < 32; ++j)
                q[j] = std::min(top, static_cast<int>((x[j] - lo) * id + 0.5f));
        } else {
            float mx = 0, amax = 0;
            for (int j = 0; j < 32; ++j) {
                // mx keeps the sign of the largest element, which decides the sign of d; on a tie
                // the first one wins.
                if (std::fabs(x[j]) > amax) amax = std::fabs(x[j]), mx = x[j];
            }
            const int levels = 1 << (t.bits - 1);
            // Dividing by -levels maps mx to quant 0, the far end of the asymmetric range, so d is
            // negative when mx is positive. In Q4_0 with mx = -4, d is 0.5: -4 becomes quant 0 and
            // reads back exactly, while 4 would need quant 16, is capped at 15 and reads back as
            // 3.5.
            const float d = mx / static_cast<float>(-levels);
            const float id = d != 0 ? 1.0f / d : 0.0f;
            storeHalf(blk + t.scaleAt, d);
            for (int j = 0; j < 32; ++j)
                q[j] = std::min(2 * levels - 1,
                                static_cast<int>(x[j] * id + (static_cast<float>(levels) + 0.5f)));
        }
        if constexpr (T != TensorType::Q8_0) {
            std::uint32_t qh = 0;
            for (int j = 0; j < 16; ++j) {
                // Element j goes in the low nibble and j + 16 in the high one, the order
                // unsignedQuant reads. The masks drop the fifth bit of 5-bit quants.
                blk[t.quantsAt + j] =
                    static_cast<std::byte>((q[j] & 0x0F) | ((q[j + 16] & 0x0F) << 4));
            }
            if constexpr (t.bits == 5) {
                // Collects the dropped bits, element j at bit j: quant 21 leaves 5 in its nibble
                // and sets its bit here.
                for (int j = 0; j < 32; ++j) qh |= static_cast<std::uint32_t>((q[j] >> 4) & 1) << j;
                std::memcpy(blk + t.highBitsAt, &qh, sizeof qh);
            }
        }
    }
}

}  // namespace

void quantizeRow(TensorType type, const float* src, std::byte* dst, std::size_t n) {
    // As in dequantizeRow, values beyond the last whole block are not converted for the quantized
    // types.
    const std::size_t blocks = n / kQuantBlockElements;
    switch (type) {
        case TensorType::F32:
            std::memcpy(dst, src, n * sizeof(float));
            return;
        case TensorType::F16:
            for (std::size_t i = 0; i < n; ++i) storeHalf(dst + 2 * i, src[i]);
            return;
        case TensorType::Q4_0:
            return quantizeBlocks<TensorType::Q4_0>(src, dst, blocks);
        case TensorType::Q4_1:
            return quantizeBlocks<TensorType::Q4_1>(src, dst, blocks);
        case TensorType::Q5_0:
            return quantizeBlocks<TensorType::Q5_0>(src, dst, blocks);
        case TensorType::Q5_1:
            return quantizeBlocks<TensorType::Q5_1>(src, dst, blocks);
        case TensorType::Q8_0:
            return quantizeBlocks<TensorType::Q8_0>(src, dst, blocks);
    }
}

}  // namespace quorvane::nn
