#pragma once

#include <vector>

#include "engine/nn/compute_pool.h"
#include "engine/nn/matvec.h"
#include "engine/nn/weight_matrix.h"

namespace quorvane::nn {

// y (n × w.rows) = x (n × w.cols) · wᵀ + bias. Few rows go through the stored-type kernels;
// many rows expand the matrix to float32 into `scratch` (reused across calls, grown once)
// and run one sgemm split over the pool.
void linear(ComputePool& pool, const WeightMatrix& w, const float* bias, const float* x, int n,
            float* y, std::vector<float>& scratch);

// Expands the whole matrix to float32 (rows × cols), split over the pool.
void expandMatrix(ComputePool& pool, const WeightMatrix& w, float* out);

// Below this many rows the stored-type kernels beat expanding the matrix.
inline constexpr int kGemmMinRows = 16;

}  // namespace quorvane::nn
