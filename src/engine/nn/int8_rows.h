#pragma once

#include <cstddef>

#include "engine/nn/thread_pool.h"

namespace quorvane::nn::int8rows {

// Output rows per parallel chunk (even, so kernels that take weight rows in pairs keep them
// whole), and the least multiply-adds worth handing to other threads.
inline constexpr std::size_t kGrain = 16;
inline constexpr std::size_t kParallelWork = 1u << 16;

// Runs rows(begin, end) over the n output rows: split across the pool when the product is large
// enough to pay for the hand-over, inline otherwise.
template <class Rows>
void forRows(std::size_t n, std::size_t work, ThreadPool* pool, Rows&& rows) {
    if (pool && pool->size() > 1 && n >= 2 * kGrain && work >= kParallelWork)
        pool->parallelFor(n, rows, kGrain);
    else
        rows(std::size_t{0}, n);
}

}  // namespace quorvane::nn::int8rows
