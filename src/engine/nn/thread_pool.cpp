/*
 * Runs one job at a time on a fixed set of threads, the caller taking chunk 0 and worker i chunk
 * i. run publishes the job under mutex_ and raises generation_; each worker sees the change,
 * copies the job, runs its chunk if it has one and lowers pending_. run returns normally only when
 * pending_ is zero, so ctx may live on the caller's stack.
 */
#include "engine/nn/thread_pool.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <utility>

namespace quorvane::nn {

namespace {

// True in workers for good and in a caller during its own chunk. A nested run then executes
// inline; otherwise it would block on callerMutex_ or wait for its own thread.
thread_local bool insidePool = false;

// Chunks tile [0, n) without gaps: n = 10 in 4 chunks starts at 0, 2, 5 and 7 and ends at 10.
std::size_t chunkBegin(std::size_t n, std::size_t chunks, std::size_t i) {
    return n * i / chunks;
}

}  // namespace

// Counts distinct package and core pairs among the CPUs this process may run on, so two hardware
// threads of one core count once.
int ThreadPool::physicalCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return std::max(1u, std::thread::hardware_concurrency());
    }
    std::set<std::pair<std::string, std::string>> cores;
    int logical = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        ++logical;
        const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        std::ifstream core(base + "core_id"), package(base + "physical_package_id");
        std::string c, p;
        // Without readable topology each CPU counts as a core of its own.
        if (!(core >> c) || !(package >> p)) {
            c = std::to_string(cpu);
            p = "?";
        }
        cores.emplace(p, c);
    }
    const int n = cores.empty() ? logical : static_cast<int>(cores.size());
    return std::max(1, n);
}

// The caller is one of the threads, so 4 starts three workers, numbered from 1, and 1 starts none.
ThreadPool::ThreadPool(int threads) {
    if (threads <= 0) threads = physicalCores();
    workers_.reserve(static_cast<std::size_t>(threads - 1));
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Workers wait for a new generation, so stopping_ alone would not wake them.
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
}

void ThreadPool::run(std::size_t n, std::size_t grain, Trampoline t, void* ctx) {
    if (n == 0) return;
    grain = std::max<std::size_t>(1, grain);
    // The grain limits the number of chunks, not each length: n = 100 with grain 16 allows 7
    // chunks, of 14 or 15 items.
    const std::size_t chunks = std::min<std::size_t>(size(), (n + grain - 1) / grain);
    if (chunks <= 1 || insidePool || workers_.empty()) {
        t(ctx, 0, n);
        return;
    }
    std::lock_guard callerLock(callerMutex_);
    {
        std::lock_guard lock(mutex_);
        job_ = t;
        ctx_ = ctx;
        n_ = n;
        chunks_ = chunks;
        // Counts all workers, even those without a chunk, so none can still be picking up this job
        // when the next is published.
        pending_.store(static_cast<int>(workers_.size()), std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();

    insidePool = true;
    t(ctx, chunkBegin(n, chunks, 0), chunkBegin(n, chunks, 1));
    insidePool = false;

    // Short spin first: most chunks of a decoder step finish within microseconds.
    for (int spin = 0; spin < 20000 && pending_.load(std::memory_order_acquire) != 0; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    if (pending_.load(std::memory_order_acquire) != 0) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return pending_.load(std::memory_order_acquire) == 0; });
    }
}

void ThreadPool::workerLoop(int index) {
    insidePool = true;
    unsigned seen = 0;
    for (;;) {
        // Spin briefly for the next job before sleeping on the condition variable.
        unsigned gen = generation_.load(std::memory_order_acquire);
        for (int spin = 0; gen == seen && spin < 20000; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            gen = generation_.load(std::memory_order_acquire);
        }
        Trampoline job;
        void* ctx;
        std::size_t n, chunks;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
            if (stopping_) return;
            seen = generation_.load(std::memory_order_acquire);
            job = job_;
            ctx = ctx_;
            n = n_;
            chunks = chunks_;
        }
        const auto i = static_cast<std::size_t>(index);
        if (i < chunks) job(ctx, chunkBegin(n, chunks, i), chunkBegin(n, chunks, i + 1));
        // The last worker notifies under the mutex, so the signal cannot fall between run's test
        // of pending_ and its sleep.
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lock(mutex_);
            done_.notify_one();
        }
    }
}

}  // namespace quorvane::nn
