#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::nn {
class ThreadPool;
}

namespace quorvane::mt {

class ModelFile;

// y = x·Wᵀ + b with W [out][in] either float or int8 with per-row scales (kept int8).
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

    // x [rows][in] → y [rows][out]. scratch may grow for large int8 batches.
    void apply(const float* x, std::size_t rows, float* y, nn::ThreadPool& pool,
               std::vector<float>& scratch) const;

    // The two int8 strategies apply() picks between by batch size (public for the benchmark):
    // the int8 kernel, and dequantizing cache-sized blocks for sgemm (bias not added).
    void applyInt8Kernel(const float* x, std::size_t rows, float* y, nn::ThreadPool& pool) const;
    void applyDequantized(const float* x, std::size_t rows, float* y, nn::ThreadPool& pool,
                          std::vector<float>& scratch) const;

    // One row of the (dequantized) weight, for embedding look-ups.
    void row(std::size_t r, float scale, float* out) const;
};

}  // namespace quorvane::mt
