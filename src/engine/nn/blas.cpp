/*
 * Multiplies matrices through OpenBLAS, either on the calling thread or cut into ranges that run
 * on a ComputePool. parallelSgemm splits the output by rows or by columns and calls sgemm for each
 * range; the ranges write disjoint parts of C, so they need no locking.
 */
#include "engine/nn/blas.h"

#include <cblas.h>

#include <algorithm>
#include <mutex>

#include "engine/nn/parallel.h"

namespace quorvane::nn {

namespace {

// call_once makes concurrent first callers wait until the setting is in place.
void singleThreadedBlas() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

// Rows in multiples of 16 keep OpenBLAS's micro-kernels on full tiles; column ranges of 32.
constexpr int kRowUnit = 16, kColumnUnit = 32;

}  // namespace

void sgemm(int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
           bool transB, float beta, float* c, int ldc) {
    if (m <= 0 || n <= 0) return;
    singleThreadedBlas();
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transB ? CblasTrans : CblasNoTrans, m, n, k, alpha, a,
                lda, b, ldb, beta, c, ldc);
}

void parallelSgemm(ComputePool& pool, int m, int n, int k, float alpha, const float* a, int lda,
                   const float* b, int ldb, bool transB, float beta, float* c, int ldc) {
    if (m <= 0 || n <= 0) return;
    singleThreadedBlas();
    // Widened before multiplying so large shapes don't overflow int. A k of 0 counts as 1, because
    // C still has to be scaled by beta.
    const std::size_t work = std::size_t(m) * std::size_t(n) * std::size_t(std::max(k, 1));
    const auto rowUnits = static_cast<std::size_t>((m + kRowUnit - 1) / kRowUnit);
    const auto threads = static_cast<std::size_t>(pool.size());
    // With 4 threads, rows are split from 8 units up, which means m of at least 113. Fewer than 64
    // columns also go this way, being too narrow to divide.
    if (rowUnits >= 2 * threads || n < 2 * kColumnUnit) {
        parallelForIfWorth(&pool, rowUnits, work, [&](std::size_t ub, std::size_t ue) {
            const int r0 = static_cast<int>(ub) * kRowUnit;
            // The last unit may be partial: m = 40 makes three units, and the range ends at 40,
            // not 48.
            const int r1 = std::min(m, static_cast<int>(ue) * kRowUnit);
            sgemm(r1 - r0, n, k, alpha, a + static_cast<std::ptrdiff_t>(r0) * lda, lda, b, ldb,
                  transB, beta, c + static_cast<std::ptrdiff_t>(r0) * ldc, ldc);
        });
        return;
    }
    // Few rows (a batch of decoder steps): the columns of C are split instead.
    const auto columnUnits = static_cast<std::size_t>((n + kColumnUnit - 1) / kColumnUnit);
    parallelForIfWorth(&pool, columnUnits, work, [&](std::size_t ub, std::size_t ue) {
        const int c0 = static_cast<int>(ub) * kColumnUnit;
        const int c1 = std::min(n, static_cast<int>(ue) * kColumnUnit);
        // Columns of op(B) are rows of the stored b when transB is set, so the offset steps by
        // ldb.
        const float* bc = transB ? b + static_cast<std::ptrdiff_t>(c0) * ldb : b + c0;
        sgemm(m, c1 - c0, k, alpha, a, lda, bc, ldb, transB, beta, c + c0, ldc);
    });
}

}  // namespace quorvane::nn
