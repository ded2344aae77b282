#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/nn/cpu_features.h"
#include "engine/nn/weight_matrix.h"

namespace quorvane::nn {

class ComputePool;

// Products of block-quantized weight matrices with many activation rows (a whole encoder
// window), in bytes. The activations are quantized in blocks of 32, one scale per block
// (max|x|/127), the 32 byte products of a block are summed exactly in int32 and scaled by the
// two blocks' scales in float:
//   y[r][c] = bias[c] + Σ_b xScale[r][b] · d[c][b] · Σ_{i in b} q[r][i] · w[c][i]
// Q8_0 blocks keep their quants; the 4- and 5-bit types are widened to bytes with the same
// scales (exactly), and their minimums, if any, add Σ_b m[c][b] · Σ_{i in b} x[r][i]. The byte
// multiply is unsigned × signed: the AVX2 kernel moves the weights' signs onto the
// activations (|a|, |w| ≤ 128 keeps a pair's sum within 16 bits), the VNNI kernels offset the
// activations by 128 and take 128 · Σw back off. The VNNI kernels read weights in groups of 16
// outputs (quantized_gemm_kernels.h), the others in pairs of rows.

// Activation rows quantized once for any number of products with the same input, in the
// layout of one kernel. With two planes each row also keeps what its rounding left over,
// quantized with a step of 1/255 of the first's: twice the byte products for an activation
// error near that of 16 bits (at most 1/510 of a first step, about 1.5e-5 of the block's
// largest value, instead of 4e-3). A third plane does the same for the second's leftover,
// which leaves about float32's own rounding. More than three are taken as three.
struct QuantizedRows {
    int rows = 0, cols = 0;
    int planes = 1;
    std::size_t groups = 0;  // of 8 blocks, per row
    KernelIsa kernel = KernelIsa::Portable;
    bool usable = false;  // the last quantize() succeeded
    bool hasBlockSums = false;
    std::vector<std::uint8_t> q;   // rows × planes × (groups × 256 or k)
    std::vector<float> scale;      // rows × planes × groups × 8, or rows × k/32 (columns)
    std::vector<float> blockSums;  // rows × cols/32: Σx of each block (weights with minimums)

    // False, leaving the rows unusable, when x holds a non-finite value or cols is not a whole
    // number of blocks; callers then take the float path. Buffers grow to the largest input.
    bool quantize(ComputePool& pool, const float* x, int rows, int cols, bool withBlockSums,
                  int planes = 1, KernelIsa kernel = bestKernelIsa());
};

// Weights rearranged for the kernels; reused across products, grown once.
struct QuantizedScratch {
    std::vector<std::int8_t> quants;
    std::vector<float> scales;
    std::vector<std::int32_t> offsets;
    std::vector<float> minimums;
};

// Whether quantizedProduct takes matrices of this type and width.
bool hasQuantizedProduct(const WeightMatrix& w);

// y (x.rows × w.rows, row stride ldy) = x · wᵀ + bias; bias may be null. Runs the kernel x was
// quantized for, the rows split over the pool. Every kernel sums exactly, so they differ only
// by the order of the float additions.
void quantizedProduct(ComputePool& pool, const WeightMatrix& w, const float* bias,
                      const QuantizedRows& x, float* y, int ldy, QuantizedScratch& scratch);

}  // namespace quorvane::nn
