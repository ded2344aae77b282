#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quorvane::nn {

// The threads that run the engines' arithmetic, under a fixed budget of cores.
//
// Who owns the threads: the pool does. It starts size() − 1 worker threads once and never
// more; the engines start none of their own (OpenBLAS is kept single-threaded, see blas.h).
// The application makes one pool and loads every model onto it, so a Whisper model and the
// translation models working at the same time stay within one budget. A model loaded without a
// pool of its own computes on ComputePool::shared().
//
// How the budget holds: a thread computes only while it holds one of the size() cores. A
// caller takes one for as long as it holds a Seat (an engine takes one for each call) or,
// without one, for the duration of a parallelFor. A loop hands its job to idle workers only
// when cores are free, so two callers at once share the cores instead of each taking all of
// them, and a caller waiting for a core is served before any worker is handed more. Callers
// waiting for a core queue in order; one that has held its core for a while gives it to the
// next at its next loop, so long calls take turns with short ones. Idle workers stay awake for
// a fifth of a millisecond (holding their core, and giving it up at once to a waiting
// caller) before they sleep.
//
// When the machine has fewer free cores than the budget: every range is claimed by whoever is
// running, so a worker that is descheduled (or never woke) leaves its share to the caller and
// the workers that run. The caller waits only for ranges that have been started; a worker
// handed the job that has not claimed a range by the end holds nobody up. Threads waiting
// awake yield their core to the scheduler after some microseconds, so they do not keep it from
// the threads they wait for, and a caller soon sleeps, leaving its core to a helper.
//
// Jobs are handed over without allocating: decoder steps call parallelFor many times per token.
class ComputePool {
  public:
    static constexpr int kMaxThreads = 64;
    // Ranges per thread a large loop is cut into. Ranges are claimed by whoever runs, so an
    // absent thread's range goes to the first one free; cutting finer made a translation's
    // short loops slower on a quiet machine and nothing faster under load.
    static constexpr int kRangesPerThread = 1;

    // threads = the budget, the caller included (at most kMaxThreads); 0 picks
    // physicalCores().
    explicit ComputePool(int threads = 0);
    ~ComputePool();
    ComputePool(const ComputePool&) = delete;
    ComputePool& operator=(const ComputePool&) = delete;

    // The budget: at most this many threads compute at once.
    int size() const { return budget_; }

    // Callers that hold a seat or wait for one right now (workers not counted): 0 when nobody
    // computes on the pool. A snapshot, for work that may be left out when others compute.
    int callers() const { return seated_.load(std::memory_order_relaxed); }

    // Splits [0, n) into contiguous ranges of at least `grain` items (at most kRangesPerThread
    // per thread of the budget) and runs fn(begin, end) on each, on the calling thread and on
    // whichever workers have a free core; returns when all ranges are done. Range i is always
    // [n·i/r, n·(i+1)/r) for the same r, and every range runs exactly once, on one thread; with
    // n ≤ size() and grain 1, each index is a range of its own, so an index can name per-range
    // scratch. Calls from inside fn run inline. If fn throws, ranges not yet started are
    // skipped, and the first exception is rethrown to the caller once every started range has
    // finished.
    template <class F>
    void parallelFor(std::size_t n, F&& fn, std::size_t grain = 1) {
        using Fn = std::remove_reference_t<F>;
        run(
            n, grain,
            [](void* ctx, std::size_t b, std::size_t e) { (*static_cast<Fn*>(ctx))(b, e); },
            const_cast<void*>(static_cast<const void*>(&fn)));
    }

    // Holds one core of the pool's budget for the calling thread, blocking until one is free.
    // Nested seats in the same pool cost nothing.
    class Seat {
      public:
        explicit Seat(ComputePool& pool);
        ~Seat();
        Seat(const Seat&) = delete;
        Seat& operator=(const Seat&) = delete;

      private:
        ComputePool* pool_ = nullptr;         // null when nested in a seat of the same pool
        const ComputePool* outer_ = nullptr;  // the seat this one is inside, if any
        int outerDepth_ = 0;
        std::chrono::steady_clock::time_point outerSince_{};
    };

    // The process's pool, made on first use with the size set before (default: the physical
    // cores). Every model loaded without a pool of its own shares it.
    static std::shared_ptr<ComputePool> shared();
    // Sets the size of the shared pool (0 = physical cores). Only effective before the first
    // shared(): returns false, changing nothing, when the pool exists with another size.
    static bool setSharedSize(int threads);

    // The pool a model loaded with these options computes on: `given` if any, else a private
    // pool of `threads` threads when threads > 0, else the shared one.
    static std::shared_ptr<ComputePool> choose(std::shared_ptr<ComputePool> given, int threads);

    // Physical cores available to this process (hyper-threads counted once, CPU affinity
    // respected); at least 1.
    static int physicalCores();

  private:
    using Trampoline = void (*)(void*, std::size_t, std::size_t);
    using Clock = std::chrono::steady_clock;
    struct Job;
    struct CoreWaiter;
    struct Worker;

    void run(std::size_t n, std::size_t grain, Trampoline t, void* ctx);
    void runWithSeat(std::size_t n, std::size_t grain, Trampoline t, void* ctx);
    void workerLoop(int index);
    bool claimIdle(int& index);
    bool claimJobSlot(int& slot);
    void runTicket(std::uint64_t ticket);
    void acquireCore();
    void waitForCoreLocked(std::unique_lock<std::mutex>& lock);
    void releaseCore();
    void giveCoreLocked();
    void takeTurn();

    const int budget_;
    std::vector<std::unique_ptr<Worker>> workers_;
    // One job slot per core: a caller runs a loop only while it holds a core, so there are
    // never more jobs in flight. Slots outlive the calls, so a worker that comes late to a job
    // finds it ended instead of touching a caller's stack.
    std::unique_ptr<Job[]> jobs_;

    std::mutex mutex_;
    std::condition_variable work_;  // sleeping workers
    // Guarded by mutex_.
    int freeCores_;
    int sleeping_ = 0;
    CoreWaiter* waiters_ = nullptr;  // callers waiting for a core, in order of arrival
    Job* wanting_ = nullptr;         // jobs that want woken workers, oldest first
    bool stopping_ = false;
    // Lock-free: idle workers that hold a core, one bit each (a caller hands them a job
    // directly), the free job slots, and what spinning threads watch.
    std::atomic<std::uint64_t> idle_{0};
    std::atomic<std::uint64_t> freeSlots_{0};
    std::atomic<int> waitingCallers_{0};
    std::atomic<bool> stop_{false};
    std::atomic<int> seated_{0};  // outermost seats taken or being waited for
};

}  // namespace quorvane::nn
