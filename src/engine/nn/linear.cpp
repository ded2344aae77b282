/*
 * Applies a linear layer by one of two routes: small batches use the weights as stored, larger
 * ones use a float32 matrix and a single sgemm. The second route needs scratch for itself during
 * the call, so concurrent calls must not share one.
 */
#include "engine/nn/linear.h"

#include <cstdint>

#include "engine/nn/blas.h"
#include "engine/nn/ops.h"

namespace quorvane::nn {

void expandMatrix(ComputePool& pool, const WeightMatrix& w, float* out) {
    const auto cols = static_cast<std::size_t>(w.cols);
    pool.parallelFor(
        static_cast<std::size_t>(w.rows),
        [&](std::size_t b, std::size_t e) {
            for (std::size_t r = b; r < e; ++r) {
                dequantizeRow(w.type, w.row(static_cast<int>(r)), out + r * cols, cols);
            }
        },
        16);
}

void linear(ComputePool& pool, const WeightMatrix& w, const float* bias, const float* x, int n,
            float* y, std::vector<float>& scratch) {
    if (n < kGemmMinRows) {
        matmulRows(pool, w, x, n, w.cols, bias, y, w.rows);
        return;
    }
    const float* wf;
    // Float weights are used in place only when their address suits a float; misaligned ones are
    // copied through scratch like any other type.
    if (w.type == TensorType::F32 &&
        reinterpret_cast<std::uintptr_t>(w.data) % alignof(float) == 0) {
        wf = reinterpret_cast<const float*>(w.data);
    } else {
        const std::size_t need =
            static_cast<std::size_t>(w.rows) * static_cast<std::size_t>(w.cols);
        if (scratch.size() < need) scratch.resize(need);
        expandMatrix(pool, w, scratch.data());
        wf = scratch.data();
    }
    // The zero beta makes sgemm overwrite y, so the bias can only be added afterwards.
    parallelSgemm(pool, n, w.rows, w.cols, 1.0f, x, w.cols, wf, w.cols, true, 0.0f, y, w.rows);
    if (bias) {
        const auto rows = static_cast<std::size_t>(n);
        const auto width = static_cast<std::size_t>(w.rows);
        pool.parallelFor(
            rows, [&](std::size_t b, std::size_t e) { addBias(y + b * width, e - b, width, bias); },
            64);
    }
}

}  // namespace quorvane::nn
