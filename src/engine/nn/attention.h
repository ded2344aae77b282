#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::nn {

// One query against `keys` cached keys and values of one head (single-token decoding):
// out (d) = softmax(scale · K q) · V, where row t of K and V starts at K + t·stride. `scores`
// (scratch for `keys` floats) holds the attention weights afterwards. AVX2 for head sizes that
// are multiples of 8.
void attendOne(const float* q, const float* k, const float* v, int keys, int d, std::size_t stride,
               float scale, float* scores, float* out);

// The same over keys and values stored as IEEE half floats (a window's cross-attention
// cache: half the memory traffic per decoder step).
void attendOne(const float* q, const std::uint16_t* k, const std::uint16_t* v, int keys, int d,
               std::size_t stride, float scale, float* scores, float* out);

// The plain loop (tests compare the two).
void attendOnePortable(const float* q, const float* k, const float* v, int keys, int d,
                       std::size_t stride, float scale, float* scores, float* out);

// Converts n floats to IEEE half (round to nearest even).
void toHalf(const float* in, std::uint16_t* out, std::size_t n);

}  // namespace quorvane::nn
