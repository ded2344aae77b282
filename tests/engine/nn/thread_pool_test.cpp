#include "engine/nn/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <vector>

using quorvane::nn::ThreadPool;

TEST(ThreadPool, CoversEveryIndexExactlyOnce) {
    for (int threads : {1, 2, 3, 8}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.size(), threads);
        for (std::size_t n : {0u, 1u, 2u, 7u, 1000u}) {
            std::vector<std::atomic<int>> hits(n);
            pool.parallelFor(n, [&](std::size_t b, std::size_t e) {
                for (std::size_t i = b; i < e; ++i) hits[i]++;
            });
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1) << threads << " " << n;
        }
    }
}

TEST(ThreadPool, GrainLimitsTheNumberOfRanges) {
    ThreadPool pool(4);
    std::atomic<int> ranges{0};
    pool.parallelFor(10, [&](std::size_t b, std::size_t e) { ranges++; EXPECT_GE(e - b, 5u); }, 5);
    EXPECT_EQ(ranges.load(), 2);
}

TEST(ThreadPool, ManyLoopsInARowAndNestedLoopsRunInline) {
    ThreadPool pool(3);
    std::atomic<long> sum{0};
    for (int round = 0; round < 2000; ++round) {
        pool.parallelFor(64, [&](std::size_t b, std::size_t e) {
            long local = 0;
            // A nested loop from inside a worker must not deadlock.
            pool.parallelFor(e - b, [&](std::size_t nb, std::size_t ne) {
                for (std::size_t i = nb; i < ne; ++i) local += static_cast<long>(b + i);
            });
            sum += local;
        });
    }
    EXPECT_EQ(sum.load(), 2000L * (63 * 64 / 2));
}

TEST(ThreadPool, PhysicalCoresIsPositive) { EXPECT_GE(ThreadPool::physicalCores(), 1); }
