#pragma once

#include <cstddef>

namespace quorvane::mt {

// row[v] -= log(sum_u exp(row[u])), computed as max + log(sum exp(row - max)). AVX2 with a
// polynomial exp (a few ulp) where available; rows holding a non-finite value take the plain
// scalar loop, so they come out as libm's arithmetic makes them.
void logSoftmaxInPlace(float* row, std::size_t n);

// The plain scalar loop (tests compare the two).
void logSoftmaxInPlacePortable(float* row, std::size_t n);

}  // namespace quorvane::mt
