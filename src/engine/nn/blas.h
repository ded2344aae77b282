#pragma once

#include "engine/nn/compute_pool.h"

namespace quorvane::nn {

// Thin entry points to OpenBLAS sgemm, row-major throughout.
//
// Threading policy: OpenBLAS itself always runs single-threaded in this program (set once,
// process-wide, on the first call here). Parallel products split the rows of the output
// across a ComputePool, each range being one single-threaded sgemm call. So the number of
// busy threads is exactly the pool size, two engines never oversubscribe the machine
// through a second hidden thread pool, and concurrent callers are safe.

// C (m×n) = alpha · A (m×k) · op(B) + beta · C, on the calling thread only. op(B) is B
// (k×n, ldb ≥ n) or, with transB, Bᵀ for B stored n×k (ldb ≥ k).
void sgemm(int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
           bool transB, float beta, float* c, int ldc);

// The same product split over the pool: by rows of A and C when there are many, by columns of
// C when there are few (a batch of decoder steps); inline when too small to pay for it.
void parallelSgemm(ComputePool& pool, int m, int n, int k, float alpha, const float* a, int lda,
                   const float* b, int ldb, bool transB, float beta, float* c, int ldc);

}  // namespace quorvane::nn
