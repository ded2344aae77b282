#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/nn/matvec.h"
#include "engine/nn/weight_matrix.h"

namespace quorvane::nn {

class ComputePool;

// Products of block-quantized weight matrices with many activation rows (a whole encoder
// window), in integers. The activations are quantized per row to int16 (scale max|x|/32767, a
// relative error near 1.5e-5), the 32 products of a weight block are summed exactly in int32
// (two int16 multiply-adds; at most 4·32767·128 < 2^24 per lane, so even the conversion to
// float is exact) and scaled by the block's own scale in float:
//   y[r][c] = bias[c] + xScale[r] · Σ_b d[c][b] · Σ_{i in b} q[r][i] · w[c][i]
// Q8_0 blocks are read in place; the 4- and 5-bit types are first widened to Q8_0 blocks with
// the same scales (exactly), and their minimums, if any, add Σ_b m[c][b] · Σ_{i in b} x[r][i].
// The weights are never expanded to float, so a product reads a quarter of the bytes and does
// about half the arithmetic work of the float path.

// Activation rows quantized once for any number of products with the same input.
struct QuantizedRows {
    int rows = 0, cols = 0;
    bool usable = false;  // the last quantize() succeeded
    bool hasBlockSums = false;
    std::vector<std::int16_t> q;   // rows × cols
    std::vector<float> scale;      // rows
    std::vector<float> blockSums;  // rows × cols/32: Σx of each block (weights with minimums)

    // False, leaving the rows unusable, when x holds a non-finite value or cols is not a whole
    // number of blocks; callers then take the float path. Buffers grow to the largest input.
    bool quantize(ComputePool& pool, const float* x, int rows, int cols, bool withBlockSums);
};

// Widened weights of the 4- and 5-bit types; reused across products, grown once.
struct QuantizedScratch {
    std::vector<std::byte> blocks;
    std::vector<float> minimums;
};

// Whether quantizedProduct takes matrices of this type and width.
bool hasQuantizedProduct(const WeightMatrix& w);

// y (x.rows × w.rows, row stride ldy) = x · wᵀ + bias; bias may be null. The rows are split over
// the pool. isa picks the kernel (tests compare them); both sum exactly, so they differ only by
// the order of the float additions.
void quantizedProduct(ComputePool& pool, const WeightMatrix& w, const float* bias,
                      const QuantizedRows& x, float* y, int ldy, QuantizedScratch& scratch,
                      KernelIsa isa = bestKernelIsa());

}  // namespace quorvane::nn
