#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "engine/nn/compute_pool.h"

namespace quorvane::nn {

// The least work (multiply-adds or comparable steps) worth handing to other threads.
inline constexpr std::size_t kMinParallelWork = std::size_t{1} << 15;

// Runs fn(begin, end) over [0, n): split across the pool in ranges of at least `grain` when
// `work` pays for the hand-over, inline otherwise. pool may be null (inline).
template <class F>
void parallelForIfWorth(ComputePool* pool, std::size_t n, std::size_t work, F&& fn,
                        std::size_t grain = 1, std::size_t minWork = kMinParallelWork) {
    if (pool && pool->size() > 1 && n >= 2 * std::max<std::size_t>(grain, 1) && work >= minWork)
        pool->parallelFor(n, fn, grain);
    else
        fn(std::size_t{0}, n);
}

// How many scratch slots forEachTask uses for `tasks` tasks.
inline std::size_t taskSlots(const ComputePool& pool, std::size_t tasks) {
    return std::min(static_cast<std::size_t>(pool.size()), std::max<std::size_t>(1, tasks));
}

// Runs fn(slot, task) for every task in [0, tasks); tasks running at the same time have
// different slots (< taskSlots), so each slot can own preallocated scratch. Tasks are claimed
// one at a time by whichever slot is free, so a thread that is descheduled holds up at most
// the task it is in. With `work` below minWork everything runs inline in slot 0.
template <class F>
void forEachTask(ComputePool& pool, std::size_t tasks, F&& fn, std::size_t work = ~std::size_t{0},
                 std::size_t minWork = kMinParallelWork) {
    const std::size_t slots = work >= minWork ? taskSlots(pool, tasks) : 1;
    if (slots <= 1) {
        for (std::size_t t = 0; t < tasks; ++t) fn(std::size_t{0}, t);
        return;
    }
    // One slot per range (slots <= pool.size()); parallelFor's end orders the tasks' writes.
    std::atomic<std::size_t> next{0};
    pool.parallelFor(slots, [&](std::size_t sb, std::size_t se) {
        for (std::size_t slot = sb; slot < se; ++slot)
            for (std::size_t t; (t = next.fetch_add(1, std::memory_order_relaxed)) < tasks;)
                fn(slot, t);
    });
}

}  // namespace quorvane::nn
