#pragma once

#include <cstddef>

namespace quorvane::nn {

// One query against `keys` cached keys and values of one head (single-token decoding):
// out (d) = softmax(scale · K q) · V, where row t of K and V starts at K + t·stride. `scores`
// is scratch for `keys` floats.
void attendOne(const float* q, const float* k, const float* v, int keys, int d, std::size_t stride,
               float scale, float* scores, float* out);

}  // namespace quorvane::nn
