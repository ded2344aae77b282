#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/nn/stored_weights.h"

namespace quorvane::nn {
class ComputePool;
}

namespace quorvane::mt {

class ModelFile;

// Buffers Linear::apply reuses between calls (one per concurrent caller).
struct LinearScratch {
    std::vector<float> blocks;            // weight blocks expanded to float for sgemm
    std::vector<std::int16_t> quantized;  // activations quantized to int8, [rows][in]
    std::vector<float> scales;            // their per-row scales
    std::vector<std::uint8_t> offset;     // the same offset into bytes, for the VNNI kernels
};

// How a layer's weights are stored: the model file's own types, used where they lie.
enum class WeightType : std::uint8_t { Float32, Float16, BFloat16, Int16, Int8 };

// y = x·Wᵀ + b with W [out][in] left in the model file in its stored type, at whatever
// alignment the file gives it: `storage` (the mapped file, or a buffer of its own) keeps the
// bytes alive. int8 weights (per-row scales) meet activations quantized to int8 per row
// (exact integer sums); the float and int16 types meet float activations.
struct Linear {
    std::size_t out = 0, in = 0;
    WeightType type = WeightType::Float32;
    const std::uint8_t* data = nullptr;  // [out][in] in `type`
    std::shared_ptr<const void> storage;
    std::vector<float> rowScale;  // dequantize multipliers: [out] for int8, [1] for int16
    std::vector<float> bias;      // [out] or empty

    bool isQuantized() const { return type == WeightType::Int8; }
    const std::int8_t* quantized() const { return reinterpret_cast<const std::int8_t*>(data); }
    std::size_t rowBytes() const;
    // The float and int16 types as the product kernels take them.
    nn::StoredMatrix stored() const;
    // float32 weights that sgemm may read in place (4-byte aligned), else null.
    const float* alignedFloats() const;

    // Reads prefix/weight (+ _scale) and prefix/bias; the weight must be [out][in] when the
    // caller knows those (0 = take from the tensor).
    static Linear load(const ModelFile& file, const std::string& prefix, std::size_t out,
                       std::size_t in, bool needBias = false);
    // A float table (float32, float16 or bfloat16) used in place, such as position encodings.
    static Linear floatTable(const ModelFile& file, const std::string& name);
    // Layers over weights of their own (tests, generated tables, restricted projections).
    static Linear ofFloats(std::vector<float> weights, std::size_t out, std::size_t in);
    static Linear ofInt8(std::vector<std::int8_t> weights, std::vector<float> rowScale,
                         std::size_t out, std::size_t in);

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
    // The float and int16 strategies: the streaming kernel (bias and relu applied) and sgemm
    // over the weights in place or over blocks expanded to float (bias not added).
    void applyStored(const float* x, std::size_t rows, float* y, nn::ComputePool& pool,
                     bool relu = false) const;
    void applySgemm(const float* x, std::size_t rows, float* y, nn::ComputePool& pool,
                    LinearScratch& scratch) const;

    // Row r of the weight as floats times `scale` (embedding look-ups); addRow adds it instead.
    void row(std::size_t r, float scale, float* out) const;
    void addRow(std::size_t r, float* out) const;

    // A layer of the rows `rows` of this one (the candidates of a vocabulary map), with their
    // scales and biases; its weights are copied into a buffer of its own.
    Linear selectRows(const std::vector<int>& rows) const;
};

}  // namespace quorvane::mt
