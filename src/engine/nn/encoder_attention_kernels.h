#pragma once

// The vector kernels of encoder_attention.h, each compiled in its own file with its instruction
// set named on the functions alone, so the library still runs on a CPU without it.
//
// A kernel takes the query rows in blocks of kRows (its lanes times kRowVectors). Its scratch
// holds, for one block: the block's queries transposed (head size × kRows: dimension d of every
// row is one run of kRows floats), the scores and then the softmax numerators transposed
// (positions × kRows), and the block's outputs transposed (head size × kRows). Rows of a short
// last block are zero queries whose results are not written.

#include <cstddef>

#include "engine/nn/encoder_attention.h"

namespace quorvane::nn::attention {

inline constexpr int kRowVectors = 3;
inline constexpr int kAvx2Rows = 8 * kRowVectors;
inline constexpr int kAvx512Rows = 16 * kRowVectors;

inline std::size_t blockScratch(int positions, int headSize, int blockRows) {
    return (2 * std::size_t(headSize) + std::size_t(positions)) * std::size_t(blockRows);
}

// Rows [r0, r0 + rows) of the head, in blocks; head.headSize is a multiple of 8.
void attendRowsAvx2(const AttentionHead& head, int r0, int rows, float* scratch);
void attendRowsAvx512(const AttentionHead& head, int r0, int rows, float* scratch);

}  // namespace quorvane::nn::attention
