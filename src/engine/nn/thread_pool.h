#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quorvane::nn {

// A fixed set of worker threads for data-parallel loops. The calling thread takes part in
// every loop, so a pool of size 1 runs everything inline. Jobs are handed over without any
// allocation: the hot decode loops call parallelFor many times per token.
class ThreadPool {
  public:
    // threads = total number of threads including the caller; 0 picks physicalCores().
    explicit ThreadPool(int threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }

    // Splits [0, n) into at most size() contiguous ranges of at least `grain` items and runs
    // fn(begin, end) on each; returns when all ranges are done. Calls from inside fn run inline.
    // One loop at a time: concurrent callers from different threads are serialised.
    template <class F>
    void parallelFor(std::size_t n, F&& fn, std::size_t grain = 1) {
        using Fn = std::remove_reference_t<F>;
        run(
            n, grain,
            [](void* ctx, std::size_t b, std::size_t e) { (*static_cast<Fn*>(ctx))(b, e); },
            const_cast<void*>(static_cast<const void*>(&fn)));
    }

    // Physical cores available to this process (hyper-threads counted once, CPU affinity
    // respected); at least 1.
    static int physicalCores();

  private:
    using Trampoline = void (*)(void*, std::size_t, std::size_t);
    void run(std::size_t n, std::size_t grain, Trampoline t, void* ctx);
    void workerLoop(int index);

    std::vector<std::thread> workers_;
    std::mutex callerMutex_;  // one loop at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::atomic<unsigned> generation_{0};
    std::atomic<int> pending_{0};
    bool stopping_ = false;

    // The current job, written before generation_ is bumped.
    Trampoline job_ = nullptr;
    void* ctx_ = nullptr;
    std::size_t n_ = 0;
    std::size_t chunks_ = 0;
};

}  // namespace quorvane::nn
