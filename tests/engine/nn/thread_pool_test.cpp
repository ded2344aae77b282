/*
 * Checks that a parallel loop hands out its index range without gaps or overlaps, for several pool
 * sizes, lengths and grains, and that it copes with loops started inside loops and from two
 * threads at once. The callbacks count in atomics that the tests read once the calls have
 * returned, so the pool must finish all work before `parallelFor` returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/nn/thread_pool.h"

namespace quorvane::nn {
namespace {

TEST(ThreadPool, EveryIndexRunsExactlyOnce) {
    for (int threads : {1, 2, 5}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.size(), threads);
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
            for (std::size_t grain : {std::size_t{1}, std::size_t{64}}) {
                std::vector<std::atomic<int>> hits(n);
                pool.parallelFor(
                    n,
                    [&](std::size_t b, std::size_t e) {
                        for (std::size_t i = b; i < e; ++i) hits[i].fetch_add(1);
                    },
                    grain);
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_EQ(hits[i].load(), 1) << threads << " " << n << " " << i;
            }
        }
    }
}

TEST(ThreadPool, NestedLoopsRunInlineAndConcurrentCallersAreSerialised) {
    ThreadPool pool(3);
    std::atomic<long> total{0};
    auto work = [&] {
        for (int rep = 0; rep < 200; ++rep) {
            pool.parallelFor(12, [&](std::size_t b, std::size_t e) {
                for (std::size_t i = b; i < e; ++i) {
                    pool.parallelFor(4, [&](std::size_t b2, std::size_t e2) {
                        // Adds the length of the sub-range, so the sum is the same however the
                        // four indices are split: 2 threads · 200 · 12 · 4 = 19200.
                        total.fetch_add(static_cast<long>(e2 - b2));
                    });
                }
            });
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(total.load(), 2L * 200 * 12 * 4);
}

TEST(ThreadPool, PhysicalCoresIsPositive) {
    EXPECT_GE(ThreadPool::physicalCores(), 1);
}

}  // namespace
}  // namespace quorvane::nn
