#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/nn/cpu_features.h"

namespace quorvane::nn {

class ComputePool;

// Products of int8 weights with activations quantized to int8 as well, summed exactly in int32:
//   y[i][j] = bias[j] + xScale[i] * rowScale[j] * sum_k q[i][k] * w[j][k]
// with q [m][k] the activations quantized per row (quantizeRowsInt8), w int8 [n][k] as in
// int8_gemm.h. Integer multiply-adds run at twice the rate of float ones and need no widening
// of the weights to float, so this is the fast path for int8 models.

// Longest inner dimension whose int32 sums cannot overflow (|q| <= 127, |w| <= 128).
constexpr std::size_t kInt8ActivationMaxInner = std::size_t{1} << 20;

// x [m][k] → q [m][k] (int8 values held in int16, the multiplier's operand width) and
// scale [m] with x ≈ q * scale, rounding to nearest. Returns false, leaving q and scale
// unspecified, when x holds a non-finite value: callers then use the float kernel.
bool quantizeRowsInt8(const float* x, std::size_t m, std::size_t k, std::int16_t* q, float* scale);

// The same with quants up to ±largest (at most 32767: int16 activations for products whose
// weights are int8 and whose sums stay short enough not to overflow).
bool quantizeRows(const float* x, std::size_t m, std::size_t k, std::int16_t* q, float* scale,
                  int largest);

// Requires k <= kInt8ActivationMaxInner. bias may be null; relu clamps the outputs at zero
// while they are still in cache. The AVX2 kernel is picked at run time; both give identical
// results (the sums are exact).
void int8GemmInt8Activations(const std::int16_t* q, const float* xScale, std::size_t m,
                             std::size_t k, const std::int8_t* w, const float* rowScale,
                             const float* bias, std::size_t n, float* y, ComputePool* pool,
                             bool relu = false);

// The same products in bytes, for CPUs with the VNNI byte dot products (vpdpbusd: 32 unsigned
// × signed byte multiply-adds into 32-bit sums per instruction, twice as many as the 16-bit
// kernel's): the activations go in offset by 128 as unsigned bytes (offsetActivations), and
// the same instruction sums each weight row against a vector of ones, so that 128 · Σw comes
// back off exactly. The sums are exact: the outputs equal int8GemmInt8Activations's.
// Requires k <= kOffsetActivationMaxInner and a kernel of hasOffsetActivationKernel.
constexpr std::size_t kOffsetActivationMaxInner = std::size_t{1} << 16;
bool hasOffsetActivationKernel(KernelIsa kernel = bestKernelIsa());
// q (int8 values in int16, as quantizeRowsInt8 writes them) → u = q + 128.
void offsetActivations(const std::int16_t* q, std::size_t count, std::uint8_t* u);
void int8GemmOffsetActivations(const std::uint8_t* u, const float* xScale, std::size_t m,
                               std::size_t k, const std::int8_t* w, const float* rowScale,
                               const float* bias, std::size_t n, float* y, ComputePool* pool,
                               bool relu = false, KernelIsa kernel = bestKernelIsa());

// The portable loop, always available (tests compare the two).
void int8GemmInt8ActivationsPortable(const std::int16_t* q, const float* xScale, std::size_t m,
                                     std::size_t k, const std::int8_t* w, const float* rowScale,
                                     const float* bias, std::size_t n, float* y, ComputePool* pool);

}  // namespace quorvane::nn
