#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::nn {

// One query against keys and values picked by row number from a cache: key t is the d floats
// at k + rows[t]·stride (value t likewise from v). A beam's history then lives in a cache that
// every beam appends to and nobody moves, and continuing another beam's hypothesis copies a
// list of row numbers instead of the history. out (d) = softmax(scale · K q) · V; `scores`
// (scratch for `keys` floats) holds the attention weights afterwards. AVX2 for head sizes that
// are multiples of 8 up to 512.
void attendRows(const float* q, const float* k, const float* v, const std::uint32_t* rows, int keys,
                int d, std::size_t stride, float scale, float* scores, float* out);

// The plain loop (tests compare the two).
void attendRowsPortable(const float* q, const float* k, const float* v, const std::uint32_t* rows,
                        int keys, int d, std::size_t stride, float scale, float* scores,
                        float* out);

}  // namespace quorvane::nn
