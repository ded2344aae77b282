#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane::nn {

// The kernels of the encoder's self-attention, where every position attends to every other.
// Blas: per block of query rows, the scores by sgemm, their softmax, the values by sgemm (any
// CPU, any head size). Avx2 and Avx512: the query rows of a block sit in the vector lanes, so
// that the scores of one key for the whole block are one FMA chain, the row maxima and sums of
// the softmax are lane-wise and the weighted values read each value row once per block; they
// need a head size that is a multiple of 8 and use Blas for any other.
enum class SelfAttentionKernel { Blas, Avx2, Avx512 };

bool canRun(SelfAttentionKernel kernel);
// The fastest kernel this CPU can run, chosen once from the CPU probe.
SelfAttentionKernel bestSelfAttentionKernel();
std::string_view selfAttentionKernelName(SelfAttentionKernel kernel);

// One head of a layer: row p of q, k, v and out starts at the head's first column plus p·stride.
struct AttentionHead {
    const float* q;
    const float* k;
    const float* v;
    float* out;
    std::size_t stride;
    int positions;  // rows of all four, ≥ 1
    int headSize;
    float scale;  // of the scores before the softmax
};

// The query rows one task should take with this kernel (a multiple of its block of lanes).
int selfAttentionTaskRows(SelfAttentionKernel kernel);

// Floats of scratch a call of attendRows with up to `rows` query rows needs.
std::size_t selfAttentionScratch(SelfAttentionKernel kernel, int positions, int headSize, int rows);

// out rows [r0, r0 + rows) of the head: softmax(scale · q kᵀ) v, with the row maximum taken
// off the scores before the exponential (so large scores cannot overflow). Allocation-free.
void attendRows(SelfAttentionKernel kernel, const AttentionHead& head, int r0, int rows,
                float* scratch);

}  // namespace quorvane::nn
