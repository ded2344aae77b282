/*
 * Looks up a checkpoint's tensors by name and widens their stored values to float32.
 */
#include "engine/mt_import/checkpoint.h"

#include <cstring>

#include "engine/nn/half.h"

namespace quorvane::mt_import {

std::size_t weightTypeBytes(WeightType type) {
    return type == WeightType::float32 ? 4 : 2;
}

// An empty shape counts as one element, a scalar; any zero dimension gives 0.
std::size_t CheckpointTensor::elements() const {
    std::size_t n = 1;
    for (std::size_t d : shape) n *= d;
    return n;
}

std::vector<float> CheckpointTensor::toFloat() const {
    const std::size_t n = bytes.size() / weightTypeBytes(type);
    std::vector<float> out(n);
    if (type == WeightType::float32) {
        std::memcpy(out.data(), bytes.data(), n * 4);
        return out;
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t h;
        // Copied bytewise because the view need not be aligned for 16-bit reads.
        std::memcpy(&h, bytes.data() + 2 * i, 2);
        if (type == WeightType::float16) {
            out[i] = nn::halfToFloat(h);
        } else {
            // A bfloat16 is the upper half of a float32: 0x3F80 becomes 0x3F800000, which is 1.0.
            const std::uint32_t bits = std::uint32_t(h) << 16;
            std::memcpy(&out[i], &bits, 4);
        }
    }
    return out;
}

const CheckpointTensor* Checkpoint::find(const std::string& name) const {
    auto it = tensors_.find(name);
    return it == tensors_.end() ? nullptr : &it->second;
}

}  // namespace quorvane::mt_import
