#pragma once

#include "engine/nn/compute_pool.h"
#include "engine/nn/cpu_features.h"
#include "engine/nn/weight_matrix.h"

namespace quorvane::nn {

// For a handful of activation rows (a decoder step or a short prompt): for r < nRows and
// o < w.rows, y[r·ldy + o] = w.row(o) · x[r·ldx …] (+ bias[o]). The weights are read in their
// stored type directly, once per group of four rows; the outputs are split over the pool. Every
// ISA from AVX2 on runs the AVX2 kernels: a step streams its weights from memory, and VNNI
// kernels for Q8_0 (16-bit dot products) measured within 5 % of them.
void matmulRows(ComputePool& pool, const WeightMatrix& w, const float* x, int nRows, int ldx,
                const float* bias, float* y, int ldy, KernelIsa isa = bestKernelIsa());

}  // namespace quorvane::nn
