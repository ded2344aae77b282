#pragma once

#include <cstddef>

namespace quorvane::nn {

// Layer norm of each of `rows` rows of width n: (x − mean)/sqrt(var + eps)·g + b, with the
// population variance. in and out may be the same.
void layerNorm(const float* in, float* out, std::size_t rows, std::size_t n, const float* g,
               const float* b, float eps = 1e-5f);

// Exact (erf) GELU, in place; accurate to ~1e-7 relative.
void gelu(float* x, std::size_t n);

// Numerically stable softmax in place.
void softmax(float* x, std::size_t n);

// Adds bias (width n) to every row.
void addBias(float* x, std::size_t rows, std::size_t n, const float* bias);

// x += y over n values.
void addInPlace(float* x, const float* y, std::size_t n);

// Dot product of two float arrays.
float dot(const float* a, const float* b, std::size_t n);

// y += a·x.
void axpy(float a, const float* x, float* y, std::size_t n);

}  // namespace quorvane::nn
