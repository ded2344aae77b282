#pragma once

#include <cstddef>

namespace quorvane::mt {

// row[v] -= log(sum_u exp(row[u])), computed as max + log(sum exp(row - max)). AVX2 with a
// polynomial exp (a few ulp) where available; rows holding a non-finite value take the plain
// scalar loop, so they come out as libm's arithmetic makes them.
void logSoftmaxInPlace(float* row, std::size_t n);

// The plain scalar loop (tests compare the two).
void logSoftmaxInPlacePortable(float* row, std::size_t n);

// Scaled dot-product attention of one query row over `keys` keys, head by head:
//   out[h] = softmax(scale * q[h]·k[j][h]) · v[j][h]
// k and v rows are `stride` floats apart, heads dh floats apart within a row; scores
// [heads][keys] receives the attention weights. AVX2 when dh is a multiple of 8.
void attendRow(const float* q, const float* k, const float* v, std::size_t stride, std::size_t keys,
               std::size_t heads, std::size_t dh, float scale, float* scores, float* out);

// The plain loop (tests compare the two).
void attendRowPortable(const float* q, const float* k, const float* v, std::size_t stride,
                       std::size_t keys, std::size_t heads, std::size_t dh, float scale,
                       float* scores, float* out);

}  // namespace quorvane::mt
