/*
 * Computes softmax attention for a range of query rows of one head, either with two sgemm calls
 * per block of rows or in a vector kernel. A kernel is chosen first, its scratch is sized with
 * selfAttentionScratch(), and attendRows() then fills rows of out. Both of these pass the kernel
 * through effective(), so they agree on when a head size falls back to Blas.
 */
#include "engine/nn/encoder_attention.h"

#include <algorithm>

#include "engine/nn/blas.h"
#include "engine/nn/cpu_features.h"
#include "engine/nn/encoder_attention_kernels.h"
#include "engine/nn/ops.h"
#include "engine/nn/simd.h"

namespace quorvane::nn {

namespace {

// Rows per task of the Blas route: sgemm packs the head's keys and values once per call, and
// 192 rows of scores (1.1 MB at 1500 positions) still fit the caches.
constexpr int kBlasRows = 192;

// 0 % 8 is 0, so the first test is what keeps an empty head away from the vector kernels.
bool vectorHead(int headSize) {
    return headSize > 0 && headSize % 8 == 0;
}

// The kernel that runs a head: the vector kernels take head sizes in multiples of 8 only.
SelfAttentionKernel effective(SelfAttentionKernel kernel, int headSize) {
    return vectorHead(headSize) ? kernel : SelfAttentionKernel::Blas;
}

// Each block overwrites scores from its start, so the buffer needs room for kBlasRows rows at
// most, however many are asked for. 400 rows run as blocks of 192, 192 and 16.
void attendRowsBlas(const AttentionHead& h, int r0, int rows, float* scores) {
    const int A = h.positions, hd = h.headSize, ld = static_cast<int>(h.stride);
    for (int rb = r0; rb < r0 + rows; rb += kBlasRows) {
        const int n = std::min(kBlasRows, r0 + rows - rb);
        sgemm(n, A, hd, h.scale, h.q + std::size_t(rb) * h.stride, ld, h.k, ld, true, 0.0f, scores,
              A);
        // The softmax's division is applied to the hd outputs of a row instead of its A weights.
        float sums[kBlasRows];
        for (int r = 0; r < n; ++r)
            sums[r] = softmaxNumerators(scores + std::size_t(r) * std::size_t(A), std::size_t(A));
        float* o = h.out + std::size_t(rb) * h.stride;
        // The weights are still bare numerators here, so row r of o is too large by the factor
        // sums[r] until the loop below scales it.
        sgemm(n, hd, A, 1.0f, scores, A, h.v, ld, false, 0.0f, o, ld);
        for (int r = 0; r < n; ++r) {
            const float inverse = 1.0f / sums[r];
            for (int i = 0; i < hd; ++i) o[std::size_t(r) * h.stride + std::size_t(i)] *= inverse;
        }
    }
}

}  // namespace

bool canRun(SelfAttentionKernel kernel) {
    switch (kernel) {
        case SelfAttentionKernel::Blas:
            return true;
#ifdef QUORVANE_X86
        case SelfAttentionKernel::Avx2:
            return cpuFeatures().avx2;
        case SelfAttentionKernel::Avx512:
            return cpuFeatures().avx512f;
#else
        default:
            return false;
#endif
    }
    return false;
}

SelfAttentionKernel bestSelfAttentionKernel() {
    static const SelfAttentionKernel best = [] {
        for (SelfAttentionKernel k : {SelfAttentionKernel::Avx512, SelfAttentionKernel::Avx2})
            if (canRun(k)) return k;
        return SelfAttentionKernel::Blas;
    }();
    return best;
}

std::string_view selfAttentionKernelName(SelfAttentionKernel kernel) {
    switch (kernel) {
        case SelfAttentionKernel::Blas:
            return "blas";
        case SelfAttentionKernel::Avx2:
            return "avx2";
        case SelfAttentionKernel::Avx512:
            return "avx512";
    }
    return "?";
}

// Avx2 takes two blocks of 24 rows, which makes 48, the same as one Avx512 block of 3 × 16.
int selfAttentionTaskRows(SelfAttentionKernel kernel) {
    switch (kernel) {
        case SelfAttentionKernel::Blas:
            return kBlasRows;
        case SelfAttentionKernel::Avx2:
            return 2 * attention::kAvx2Rows;
        case SelfAttentionKernel::Avx512:
            return attention::kAvx512Rows;
    }
    return kBlasRows;
}

// The vector kernels reuse one block's scratch, so their need does not depend on rows: Avx2 with
// 1500 positions and a head size of 64 takes (2 · 64 + 1500) · 24 = 39072 floats. A head size of
// 60 is counted as Blas, and 48 rows then take 48 · 1500 = 72000.
std::size_t selfAttentionScratch(SelfAttentionKernel kernel, int positions, int headSize,
                                 int rows) {
    const std::size_t blas = std::size_t(std::min(rows, kBlasRows)) * std::size_t(positions);
    switch (effective(kernel, headSize)) {
        case SelfAttentionKernel::Blas:
            return blas;
        case SelfAttentionKernel::Avx2:
            return attention::blockScratch(positions, headSize, attention::kAvx2Rows);
        case SelfAttentionKernel::Avx512:
            return attention::blockScratch(positions, headSize, attention::kAvx512Rows);
    }
    return blas;
}

void attendRows(SelfAttentionKernel kernel, const AttentionHead& head, int r0, int rows,
                float* scratch) {
    if (rows <= 0) return;
    // Switching on the effective kernel keeps a head size such as 60 out of the vector code, which
    // has no loop for leftover dimensions.
    switch (effective(kernel, head.headSize)) {
#ifdef QUORVANE_X86
        case SelfAttentionKernel::Avx2:
            attention::attendRowsAvx2(head, r0, rows, scratch);
            return;
        case SelfAttentionKernel::Avx512:
            attention::attendRowsAvx512(head, r0, rows, scratch);
            return;
#endif
        default:
            attendRowsBlas(head, r0, rows, scratch);
            return;
    }
}

}  // namespace quorvane::nn
