#pragma once

#include "engine/nn/compute_pool.h"
#include "engine/nn/weight_matrix.h"

namespace quorvane::nn {

// Instruction sets of the few-row kernels; the best one the CPU supports is chosen at run time.
enum class KernelIsa { Portable, Avx2 };

KernelIsa bestKernelIsa();

// For a handful of activation rows (a decoder step or a short prompt): for r < nRows and
// o < w.rows, y[r·ldy + o] = w.row(o) · x[r·ldx …] (+ bias[o]). The weights are read in their
// stored type directly, once per group of four rows; the outputs are split over the pool.
void matmulRows(ComputePool& pool, const WeightMatrix& w, const float* x, int nRows, int ldx,
                const float* bias, float* y, int ldy, KernelIsa isa = bestKernelIsa());

}  // namespace quorvane::nn
