#pragma once

#include <cstddef>
#include <cstdint>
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

std::optional<TensorType> tensorTypeFromId(int id);
std::string_view tensorTypeName(TensorType type);

// Elements per block (1 for the float types, 32 for the quantized ones) and bytes per block.
int blockElements(TensorType type);
int blockBytes(TensorType type);
constexpr bool isQuantized(TensorType type) {
    return type != TensorType::F32 && type != TensorType::F16;
}

// Bytes taken by `elements` values of one row, or nullopt when `elements` is not a whole
// number of blocks.
std::optional<std::uint64_t> storageBytes(TensorType type, std::uint64_t elements);

// Expands `n` consecutive stored values (n a multiple of the block size) to float32. The
// source may be unaligned.
void dequantizeRow(TensorType type, const std::byte* src, float* dst, std::size_t n);

}  // namespace quorvane::nn
