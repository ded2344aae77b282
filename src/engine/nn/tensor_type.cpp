#include "engine/nn/tensor_type.h"

#include <cstring>

#include "engine/nn/half.h"

namespace quorvane::nn {

std::optional<TensorType> tensorTypeFromId(int id) {
    switch (id) {
        case 0:
            return TensorType::F32;
        case 1:
            return TensorType::F16;
        case 2:
            return TensorType::Q4_0;
        case 3:
            return TensorType::Q4_1;
        case 6:
            return TensorType::Q5_0;
        case 7:
            return TensorType::Q5_1;
        case 8:
            return TensorType::Q8_0;
        default:
            return std::nullopt;
    }
}

std::string_view tensorTypeName(TensorType type) {
    switch (type) {
        case TensorType::F32:
            return "F32";
        case TensorType::F16:
            return "F16";
        case TensorType::Q4_0:
            return "Q4_0";
        case TensorType::Q4_1:
            return "Q4_1";
        case TensorType::Q5_0:
            return "Q5_0";
        case TensorType::Q5_1:
            return "Q5_1";
        case TensorType::Q8_0:
            return "Q8_0";
    }
    return "?";
}

int blockElements(TensorType type) {
    return isQuantized(type) ? 32 : 1;
}

int blockBytes(TensorType type) {
    switch (type) {
        case TensorType::F32:
            return 4;
        case TensorType::F16:
            return 2;
        case TensorType::Q4_0:
            return 18;
        case TensorType::Q4_1:
            return 20;
        case TensorType::Q5_0:
            return 22;
        case TensorType::Q5_1:
            return 24;
        case TensorType::Q8_0:
            return 34;
    }
    return 0;
}

std::optional<std::uint64_t> storageBytes(TensorType type, std::uint64_t elements) {
    const auto per = static_cast<std::uint64_t>(blockElements(type));
    if (elements % per != 0) return std::nullopt;
    return elements / per * static_cast<std::uint64_t>(blockBytes(type));
}

namespace {

std::uint32_t loadU32(const std::byte* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Element j of a 4-bit block: low nibbles hold the first 16, high nibbles the last 16.
int nibble(const std::byte* qs, int j) {
    const auto b = std::to_integer<int>(qs[j & 15]);
    return j < 16 ? (b & 0x0F) : (b >> 4);
}

}  // namespace

void dequantizeRow(TensorType type, const std::byte* src, float* dst, std::size_t n) {
    switch (type) {
        case TensorType::F32:
            std::memcpy(dst, src, n * sizeof(float));
            return;
        case TensorType::F16:
            for (std::size_t i = 0; i < n; ++i) dst[i] = loadHalf(src + 2 * i);
            return;
        default:
            break;
    }
    const std::size_t blocks = n / 32;
    const auto bytes = static_cast<std::size_t>(blockBytes(type));
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::byte* blk = src + b * bytes;
        float* out = dst + b * 32;
        const float d = loadHalf(blk);
        switch (type) {
            case TensorType::Q8_0:
                for (int j = 0; j < 32; ++j) {
                    out[j] = static_cast<float>(static_cast<std::int8_t>(blk[2 + j])) * d;
                }
                break;
            case TensorType::Q4_0:
                for (int j = 0; j < 32; ++j)
                    out[j] = static_cast<float>(nibble(blk + 2, j) - 8) * d;
                break;
            case TensorType::Q4_1: {
                const float m = loadHalf(blk + 2);
                for (int j = 0; j < 32; ++j)
                    out[j] = static_cast<float>(nibble(blk + 4, j)) * d + m;
                break;
            }
            case TensorType::Q5_0: {
                const std::uint32_t qh = loadU32(blk + 2);
                for (int j = 0; j < 32; ++j) {
                    const int q = nibble(blk + 6, j) | static_cast<int>(((qh >> j) & 1u) << 4);
                    out[j] = static_cast<float>(q - 16) * d;
                }
                break;
            }
            case TensorType::Q5_1: {
                const float m = loadHalf(blk + 2);
                const std::uint32_t qh = loadU32(blk + 4);
                for (int j = 0; j < 32; ++j) {
                    const int q = nibble(blk + 8, j) | static_cast<int>(((qh >> j) & 1u) << 4);
                    out[j] = static_cast<float>(q) * d + m;
                }
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace quorvane::nn
