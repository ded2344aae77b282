#include "engine/nn/blas.h"

#include <cblas.h>

#include <algorithm>
#include <mutex>

namespace quorvane::nn {

namespace {

void singleThreadedBlas() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

}  // namespace

void sgemm(int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
           bool transB, float beta, float* c, int ldc) {
    if (m <= 0 || n <= 0) return;
    singleThreadedBlas();
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transB ? CblasTrans : CblasNoTrans, m, n, k, alpha, a,
                lda, b, ldb, beta, c, ldc);
}

void parallelSgemm(ThreadPool& pool, int m, int n, int k, float alpha, const float* a, int lda,
                   const float* b, int ldb, bool transB, float beta, float* c, int ldc) {
    singleThreadedBlas();
    // Rows in multiples of 16 keep OpenBLAS's micro-kernels on full tiles.
    const std::size_t units = static_cast<std::size_t>((m + 15) / 16);
    pool.parallelFor(units, [&](std::size_t ub, std::size_t ue) {
        const int r0 = static_cast<int>(ub) * 16;
        const int r1 = std::min(m, static_cast<int>(ue) * 16);
        sgemm(r1 - r0, n, k, alpha, a + static_cast<std::ptrdiff_t>(r0) * lda, lda, b, ldb, transB,
              beta, c + static_cast<std::ptrdiff_t>(r0) * ldc, ldc);
    });
}

}  // namespace quorvane::nn
