#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::nn {
class ComputePool;
}

namespace quorvane::mt {

class ModelFile;

// Buffers Linear::apply reuses between calls (one per concurrent caller).
struct LinearScratch {
    std::vector<float> blocks;            // dequantized weight blocks for sgemm
    std::vector<std::int16_t> quantized;  // activations quantized to int8, [rows][in]
    std::vector<float> scales;            // their per-row scales
};

// y = x·Wᵀ + b with W [out][in] either float or int8 with per-row scales (kept int8).
// int8 weights meet activations quantized to int8 per row (exact integer sums).
struct Linear {
    std::size_t out = 0, in = 0;
    std::vector<float> weight;  // [out][in] when not quantized
    // [out][in] when int8: left in the model file's bytes (any alignment), which `storage`
    // keeps alive, so int8 weights are neither copied nor widened.
    const std::int8_t* quantized = nullptr;
    std::shared_ptr<const void> storage;
    std::vector<float> rowScale;  // dequantize multipliers, [out], int8 only
    std::vector<float> bias;      // [out] or empty

    bool isQuantized() const { return quantized != nullptr; }

    // Reads prefix/weight (+ _scale) and prefix/bias; the weight must be [out][in] when the
    // caller knows those (0 = take from the tensor).
    static Linear load(const ModelFile& file, const std::string& prefix, std::size_t out,
                       std::size_t in, bool needBias = false);

    // x [rows][in] → y [rows][out], with relu max(y, 0) after the bias. scratch grows to the
    // largest batch seen.
    void apply(const float* x, std::size_t rows, float* y, nn::ComputePool& pool,
               LinearScratch& scratch, bool relu = false) const;

    // The int8 strategies (public for tests and the benchmark): activations quantized to int8
    // (false, nothing written, when x holds a non-finite value), the kernel with float
    // activations, and dequantizing cache-sized blocks for sgemm (bias not added).
    bool applyInt8Activations(const float* x, std::size_t rows, float* y, nn::ComputePool& pool,
                              LinearScratch& scratch, bool relu = false) const;
    void applyInt8Kernel(const float* x, std::size_t rows, float* y, nn::ComputePool& pool) const;
    void applyDequantized(const float* x, std::size_t rows, float* y, nn::ComputePool& pool,
                          LinearScratch& scratch) const;

    // One row of the (dequantized) weight, for embedding look-ups.
    void row(std::size_t r, float scale, float* out) const;
};

}  // namespace quorvane::mt
