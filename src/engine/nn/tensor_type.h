#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace quorvane::nn {

// Storage types of weight tensors; the values are the ggml per-tensor type ids.
enum class TensorType : int {
    F32 = 0,
    F16 = 1,
    Q4_0 = 2,
    Q4_1 = 3,
    Q5_0 = 6,
    Q5_1 = 7,
    Q8_0 = 8,
};

// ---- the quantized blocks ----
//
// 32 values share one half-float scale d (and, for the _1 types, a minimum m):
//   value = d · (q − zero)   or   value = d · q + m
// with q the element's unsigned 4- or 5-bit quant (Q8_0: a signed byte, zero 0). 4-bit quants
// are packed two to a byte, elements 0..15 in the low nibbles and 16..31 in the high ones; the
// fifth bit of element j is bit j of the little-endian word qh. The structs fix the byte layout
// (files give no alignment, so kernels read the bytes at the offsets below, never through the
// structs).

inline constexpr int kQuantBlockElements = 32;

struct BlockQ4_0 {
    std::uint16_t d;
    std::uint8_t qs[16];
};
struct BlockQ4_1 {
    std::uint16_t d, m;
    std::uint8_t qs[16];
};
struct BlockQ5_0 {
    std::uint16_t d;
    std::uint8_t qh[4];
    std::uint8_t qs[16];
};
struct BlockQ5_1 {
    std::uint16_t d, m;
    std::uint8_t qh[4];
    std::uint8_t qs[16];
};
struct BlockQ8_0 {
    std::uint16_t d;
    std::int8_t qs[32];
};
static_assert(sizeof(BlockQ4_0) == 18 && sizeof(BlockQ4_1) == 20 && sizeof(BlockQ5_0) == 22 &&
              sizeof(BlockQ5_1) == 24 && sizeof(BlockQ8_0) == 34);

// Everything the loaders, kernels and tests need to know about one storage type.
struct TypeTraits {
    TensorType type;
    std::string_view name;
    int blockElements;  // 1 for the float types
    int blockBytes;
    // Quantized types only: byte offsets in the block (-1: absent), quant width, and the
    // zero point subtracted from unsigned quants.
    int scaleAt = -1, minAt = -1, highBitsAt = -1, quantsAt = -1;
    int bits = 0, zero = 0;

    constexpr bool quantized() const { return blockElements > 1; }
    constexpr bool hasMin() const { return minAt >= 0; }
};

inline constexpr std::array<TypeTraits, 7> kTypeTraits{{
    {TensorType::F32, "F32", 1, 4},
    {TensorType::F16, "F16", 1, 2},
    {TensorType::Q4_0, "Q4_0", 32, sizeof(BlockQ4_0), offsetof(BlockQ4_0, d), -1, -1,
     offsetof(BlockQ4_0, qs), 4, 8},
    {TensorType::Q4_1, "Q4_1", 32, sizeof(BlockQ4_1), offsetof(BlockQ4_1, d),
     offsetof(BlockQ4_1, m), -1, offsetof(BlockQ4_1, qs), 4, 0},
    {TensorType::Q5_0, "Q5_0", 32, sizeof(BlockQ5_0), offsetof(BlockQ5_0, d), -1,
     offsetof(BlockQ5_0, qh), offsetof(BlockQ5_0, qs), 5, 16},
    {TensorType::Q5_1, "Q5_1", 32, sizeof(BlockQ5_1), offsetof(BlockQ5_1, d),
     offsetof(BlockQ5_1, m), offsetof(BlockQ5_1, qh), offsetof(BlockQ5_1, qs), 5, 0},
    {TensorType::Q8_0, "Q8_0", 32, sizeof(BlockQ8_0), offsetof(BlockQ8_0, d), -1, -1,
     offsetof(BlockQ8_0, qs), 8, 0},
}};

constexpr const TypeTraits& traits(TensorType type) {
    for (const TypeTraits& t : kTypeTraits)
        if (t.type == type) return t;
    return kTypeTraits[0];  // unreachable for a valid enumerator
}

static_assert(traits(TensorType::Q8_0).blockElements == kQuantBlockElements);
static_assert(traits(TensorType::Q5_1).quantsAt + 16 == traits(TensorType::Q5_1).blockBytes);

// The unsigned quant (0..15 or 0..31) of element j (0..31) of a 4- or 5-bit block.
template <TensorType T>
int unsignedQuant(const std::byte* blk, int j) {
    constexpr TypeTraits t = traits(T);
    static_assert(t.bits == 4 || t.bits == 5);
    const auto b = std::to_integer<int>(blk[t.quantsAt + (j & 15)]);
    int q = j < 16 ? (b & 0x0F) : (b >> 4);
    if constexpr (t.bits == 5) {
        std::uint32_t qh;
        std::memcpy(&qh, blk + t.highBitsAt, sizeof qh);
        q |= static_cast<int>(((qh >> j) & 1u) << 4);
    }
    return q;
}

std::optional<TensorType> tensorTypeFromId(int id);

constexpr std::string_view tensorTypeName(TensorType type) {
    return traits(type).name;
}
constexpr int blockElements(TensorType type) {
    return traits(type).blockElements;
}
constexpr int blockBytes(TensorType type) {
    return traits(type).blockBytes;
}
constexpr bool isQuantized(TensorType type) {
    return traits(type).quantized();
}

// Bytes taken by `elements` values of one row, or nullopt when `elements` is not a whole
// number of blocks.
std::optional<std::uint64_t> storageBytes(TensorType type, std::uint64_t elements);

// Expands `n` consecutive stored values (n a multiple of the block size) to float32. The
// source may be unaligned.
void dequantizeRow(TensorType type, const std::byte* src, float* dst, std::size_t n);

// Stores `n` values (n a multiple of the block size) in `type`, as ggml's reference quantizers
// make model files: F16 rounds to nearest even; Q8_0 takes d = max|x|/127 and q = round(x/d);
// the 4- and 5-bit types follow the recipes in the type table above (d from the element of
// largest magnitude, or from the range for the _1 types). `dst` holds storageBytes(type, n).
void quantizeRow(TensorType type, const float* src, std::byte* dst, std::size_t n);

}  // namespace quorvane::nn
