#pragma once

#include <cstddef>

#include "engine/nn/tensor_type.h"

namespace quorvane::nn {

// A row-major matrix of weights in its stored type (rows = outputs, cols = inputs). The data
// usually lives in a memory-mapped model file and may be unaligned.
struct WeightMatrix {
    const std::byte* data = nullptr;
    TensorType type = TensorType::F32;
    int rows = 0;
    int cols = 0;
    std::size_t rowBytes = 0;

    const std::byte* row(int r) const { return data + static_cast<std::size_t>(r) * rowBytes; }
};

}  // namespace quorvane::nn
