#pragma once

#include <cstddef>
#include <vector>

namespace quorvane::mt {

// The fixed sinusoid table of Marian models ([rows][dim], row = position from 0): for
// i < dim/2, column i holds sin(p / 10000^(2i/dim)) and column dim/2 + i holds
// cos(p / 10000^(2i/dim)) — sines in the first half, cosines in the second, not interleaved.
// Their checkpoints do not store it; a converted model must. Computed in double precision;
// dim must be even and non-zero.
std::vector<float> marianPositionTable(std::size_t rows, std::size_t dim);

}  // namespace quorvane::mt
