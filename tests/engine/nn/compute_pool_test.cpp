#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/nn/compute_pool.h"

namespace quorvane::nn {
namespace {

using namespace std::chrono_literals;

// Counts the threads inside a section and keeps the largest count seen.
struct Occupancy {
    std::atomic<int> now{0}, most{0};
    void enter() {
        const int n = now.fetch_add(1) + 1;
        int seen = most.load();
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
    }
    void leave() { now.fetch_sub(1); }
};

// Threads of this process the scheduler counts as runnable, this one left out.
int otherRunnableThreads() {
    int n = 0;
    const std::string self = std::to_string(::gettid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R') ++n;
    }
    return n;
}

TEST(ComputePool, EveryIndexRunsExactlyOnce) {
    for (int threads : {1, 2, 5}) {
        ComputePool pool(threads);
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

TEST(ComputePool, NestedLoopsRunInlineAndConcurrentCallersAllFinish) {
    ComputePool pool(3);
    std::atomic<long> total{0};
    auto work = [&] {
        for (int rep = 0; rep < 200; ++rep) {
            pool.parallelFor(12, [&](std::size_t b, std::size_t e) {
                for (std::size_t i = b; i < e; ++i) {
                    pool.parallelFor(4, [&](std::size_t b2, std::size_t e2) {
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

// Callers on many threads, with and without seats, never have more threads computing than the
// budget; a caller alone gets every core.
TEST(ComputePool, NoMoreThreadsComputeThanTheBudget) {
    for (int budget : {1, 2, 3}) {
        SCOPED_TRACE(budget);
        ComputePool pool(budget);
        Occupancy occupancy;
        auto loop = [&] {
            pool.parallelFor(8, [&](std::size_t, std::size_t) {
                occupancy.enter();
                std::this_thread::sleep_for(200us);
                occupancy.leave();
            });
        };
        std::vector<std::thread> callers;
        for (int c = 0; c < 5; ++c) {
            callers.emplace_back([&, c] {
                for (int rep = 0; rep < 20; ++rep) {
                    if (c % 2 == 0) {
                        loop();
                        continue;
                    }
                    // A seat holder also computes between its loops.
                    const ComputePool::Seat seat(pool);
                    occupancy.enter();
                    std::this_thread::sleep_for(100us);
                    occupancy.leave();
                    loop();
                }
            });
        }
        for (auto& t : callers) t.join();
        EXPECT_LE(occupancy.most.load(), budget);
        EXPECT_GE(occupancy.most.load(), std::min(budget, 2));

        // Alone, one loop spreads over the whole budget (workers may need a moment to wake).
        bool spread = false;
        for (int attempt = 0; attempt < 50 && !spread; ++attempt) {
            Occupancy alone;
            pool.parallelFor(std::size_t(budget), [&](std::size_t, std::size_t) {
                alone.enter();
                std::this_thread::sleep_for(5ms);
                alone.leave();
            });
            spread = alone.most.load() == budget;
        }
        EXPECT_TRUE(spread);
    }
}

// Callers queue for a core in order and take turns: three seat holders on a budget of two all
// finish, never more than two at once.
TEST(ComputePool, SeatsTakeTurns) {
    ComputePool pool(2);
    Occupancy occupancy;
    std::atomic<int> finished{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; ++c) {
        callers.emplace_back([&] {
            const ComputePool::Seat seat(pool);
            const ComputePool::Seat nested(pool);  // free, and no second core
            for (int i = 0; i < 30; ++i) {
                occupancy.enter();
                std::this_thread::sleep_for(1ms);
                occupancy.leave();
                pool.parallelFor(2, [](std::size_t, std::size_t) {});  // a chance to hand over
            }
            finished.fetch_add(1);
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(finished.load(), 3);
    EXPECT_EQ(occupancy.most.load(), 2);
}

// Idle workers stop spinning soon after the last loop: nothing of the pool stays runnable.
TEST(ComputePool, IdleWorkersSleep) {
    ComputePool pool(4);
    std::atomic<long> sum{0};
    for (int rep = 0; rep < 100; ++rep)
        pool.parallelFor(1000, [&](std::size_t b, std::size_t e) { sum.fetch_add(long(e - b)); });
    EXPECT_EQ(sum.load(), 100L * 1000);
    int runnable = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::this_thread::sleep_for(10ms);
        runnable = otherRunnableThreads();
        if (runnable == 0) break;
    }
    EXPECT_EQ(runnable, 0);
}

TEST(ComputePool, SharedPoolKeepsItsFirstSize) {
    const auto pool = ComputePool::shared();
    EXPECT_EQ(ComputePool::shared(), pool);
    EXPECT_TRUE(ComputePool::setSharedSize(pool->size()));
    EXPECT_FALSE(ComputePool::setSharedSize(pool->size() + 1));
    EXPECT_EQ(ComputePool::shared()->size(), pool->size());
    EXPECT_EQ(ComputePool::choose(nullptr, 0), pool);
    EXPECT_EQ(ComputePool::choose(nullptr, 2)->size(), 2);
    const auto own = std::make_shared<ComputePool>(1);
    EXPECT_EQ(ComputePool::choose(own, 3), own);
}

TEST(ComputePool, PhysicalCoresIsPositive) {
    EXPECT_GE(ComputePool::physicalCores(), 1);
}

}  // namespace
}  // namespace quorvane::nn
