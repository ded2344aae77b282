#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::mt_import {

// A checkpoint that cannot be imported. The message is Russian, for the user, and names the
// file.
class ImportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class WeightType { float32, float16, bfloat16 };
std::size_t weightTypeBytes(WeightType type);

// One tensor of a checkpoint: a view of row-major little-endian values in memory the
// Checkpoint keeps alive.
struct CheckpointTensor {
    WeightType type = WeightType::float32;
    std::vector<std::size_t> shape;  // outermost first
    std::span<const std::byte> bytes;

    std::size_t elements() const;
    std::vector<float> toFloat() const;
};

// The named tensors of a model's weights file, whatever its container.
class Checkpoint {
  public:
    Checkpoint() = default;
    Checkpoint(std::map<std::string, CheckpointTensor> tensors, std::shared_ptr<const void> owner)
        : tensors_(std::move(tensors)), owner_(std::move(owner)) {}

    const std::map<std::string, CheckpointTensor>& tensors() const { return tensors_; }
    const CheckpointTensor* find(const std::string& name) const;

  private:
    std::map<std::string, CheckpointTensor> tensors_;
    std::shared_ptr<const void> owner_;
};

}  // namespace quorvane::mt_import
