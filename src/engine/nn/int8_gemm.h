#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::nn {

class ComputePool;

// Output rows per parallel range of the int8 products (even, so kernels that take weight rows
// in pairs keep them whole), and the least multiply-adds worth handing to other threads.
inline constexpr std::size_t kInt8RowGrain = 16;
inline constexpr std::size_t kInt8ParallelWork = std::size_t{1} << 16;

// Products with int8 weights kept as int8 in memory (per output row scale, no zero point):
//   y[i][j] = bias[j] + rowScale[j] * sum_k x[i][k] * w[j][k]
// x is float [m][k], w int8 [n][k] (the weight layout of a linear layer), y float [m][n].
// bias may be null. The AVX2 kernel is picked at run time; a portable loop runs elsewhere.
void int8GemmTransposed(const float* x, std::size_t m, std::size_t k, const std::int8_t* w,
                        const float* rowScale, const float* bias, std::size_t n, float* y,
                        ComputePool* pool);

// The portable loop, always available (tests compare the two).
void int8GemmTransposedPortable(const float* x, std::size_t m, std::size_t k, const std::int8_t* w,
                                const float* rowScale, const float* bias, std::size_t n, float* y,
                                ComputePool* pool);

// w[r][c] * rowScale[r] into out [rows][k], for callers that hand large batches to sgemm.
void int8Dequantize(const std::int8_t* w, const float* rowScale, std::size_t rows, std::size_t k,
                    float* out, ComputePool* pool);

}  // namespace quorvane::nn
