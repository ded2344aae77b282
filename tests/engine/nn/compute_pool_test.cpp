#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/nn/compute_pool.h"
#include "engine/nn/parallel.h"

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

// The ranges of one loop, as (begin, end) pairs in order of begin.
std::vector<std::pair<std::size_t, std::size_t>> rangesOf(ComputePool& pool, std::size_t n,
                                                          std::size_t grain) {
    std::mutex m;
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    pool.parallelFor(
        n,
        [&](std::size_t b, std::size_t e) {
            const std::lock_guard lock(m);
            seen.emplace_back(b, e);
        },
        grain);
    std::sort(seen.begin(), seen.end());
    return seen;
}

// Ranges tile [0, n) exactly, as [n·i/r, n·(i+1)/r) for one r, and are no smaller than the
// grain unless n is; with n ≤ size() and grain 1 every index is a range of its own.
TEST(ComputePool, RangesTileTheLoop) {
    for (int threads : {1, 2, 3, 5}) {
        ComputePool pool(threads);
        EXPECT_EQ(pool.size(), threads);
        for (std::size_t n : {0, 1, 2, 3, 4, 5, 7, 10, 1000, 4099}) {
            for (std::size_t grain : {1, 3, 64, 5000}) {
                SCOPED_TRACE(testing::Message()
                             << threads << " threads, n " << n << ", grain " << grain);
                const auto ranges = rangesOf(pool, n, grain);
                if (n == 0) {
                    EXPECT_TRUE(ranges.empty());
                    continue;
                }
                const std::size_t r = ranges.size();
                ASSERT_GE(r, 1u);
                EXPECT_LE(r, std::size_t(threads * ComputePool::kRangesPerThread));
                EXPECT_LE(r, std::max<std::size_t>(1, n / grain));
                for (std::size_t i = 0; i < r; ++i) {
                    EXPECT_EQ(ranges[i].first, n * i / r);
                    EXPECT_EQ(ranges[i].second, n * (i + 1) / r);
                }
                if (threads > 1 && grain == 1 && n <= std::size_t(threads)) {
                    EXPECT_EQ(r, n);
                }
                for (const auto& [b, e] : ranges) EXPECT_GE(e - b, std::min(n, grain));
            }
        }
    }
}

// Every index runs exactly once while some ranges are slow (a thread stuck in one, as a
// descheduled worker is), with several callers on one pool at once, some holding seats.
TEST(ComputePool, EveryIndexRunsOnceWithSlowRangesAndManyCallers) {
    ComputePool pool(3);
    std::atomic<bool> failed{false};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&, c] {
            std::optional<ComputePool::Seat> seat;
            if (c % 2) seat.emplace(pool);
            for (int rep = 0; rep < 60; ++rep) {
                const std::size_t n = std::size_t(1 + (rep * 7 + c) % 40);
                std::vector<std::atomic<int>> hits(n);
                pool.parallelFor(n, [&](std::size_t b, std::size_t e) {
                    // A few ranges stall, on whichever thread runs them.
                    if ((b + std::size_t(rep)) % 5 == 0) std::this_thread::sleep_for(300us);
                    for (std::size_t i = b; i < e; ++i) hits[i].fetch_add(1);
                });
                for (auto& h : hits)
                    if (h.load() != 1) failed.store(true);
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_FALSE(failed.load());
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

// What fn throws reaches the caller, from its own range or a worker's, once the started ranges
// are done; ranges after it are skipped, none runs twice, and the pool keeps working: a loop
// afterwards spreads over every thread again.
TEST(ComputePool, ExceptionsReachTheCaller) {
    ComputePool pool(4);
    struct Case {
        std::size_t n, throwAt;
    };
    for (const Case c : {Case{1, 0}, Case{8, 0}, Case{8, 7}, Case{100, 50}}) {
        SCOPED_TRACE(c.throwAt);
        std::vector<std::atomic<int>> hits(c.n);
        try {
            pool.parallelFor(c.n, [&](std::size_t b, std::size_t e) {
                for (std::size_t i = b; i < e; ++i) {
                    hits[i].fetch_add(1);
                    if (i == c.throwAt) throw std::runtime_error("range " + std::to_string(i));
                }
            });
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "range " + std::to_string(c.throwAt));
        }
        EXPECT_EQ(hits[c.throwAt].load(), 1);
        for (auto& h : hits) EXPECT_LE(h.load(), 1);
    }
    // Every range throws: one exception comes out.
    EXPECT_THROW(
        pool.parallelFor(64, [](std::size_t, std::size_t) { throw std::logic_error("x"); }),
        std::logic_error);

    bool spread = false;
    for (int attempt = 0; attempt < 50 && !spread; ++attempt) {
        Occupancy alone;
        pool.parallelFor(4, [&](std::size_t, std::size_t) {
            alone.enter();
            std::this_thread::sleep_for(5ms);
            alone.leave();
        });
        spread = alone.most.load() == 4;
    }
    EXPECT_TRUE(spread);
}

// forEachTask runs every task once, never two at once in one slot, and slots stay below
// taskSlots, when tasks are fewer than threads, many more, or stall.
TEST(ComputePool, ForEachTaskGivesEachRunningTaskItsOwnSlot) {
    ComputePool pool(3);
    for (std::size_t tasks : {0, 1, 2, 3, 7, 200}) {
        SCOPED_TRACE(tasks);
        const std::size_t slots = taskSlots(pool, tasks);
        EXPECT_EQ(slots, std::min<std::size_t>(3, std::max<std::size_t>(1, tasks)));
        std::vector<std::atomic<int>> hits(tasks), busy(slots);
        std::atomic<bool> shared{false}, outside{false};
        forEachTask(pool, tasks, [&](std::size_t slot, std::size_t task) {
            if (slot >= slots) {
                outside.store(true);
                return;
            }
            if (busy[slot].fetch_add(1) != 0) shared.store(true);
            if (task % 4 == 1) std::this_thread::sleep_for(200us);
            hits[task].fetch_add(1);
            busy[slot].fetch_sub(1);
        });
        EXPECT_FALSE(outside.load());
        EXPECT_FALSE(shared.load());
        for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    }
    // Too little work to hand over: all in slot 0, in order.
    std::vector<std::size_t> order;
    forEachTask(
        pool, 5,
        [&](std::size_t slot, std::size_t task) {
            EXPECT_EQ(slot, 0u);
            order.push_back(task);
        },
        1, 2);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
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
