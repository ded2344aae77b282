#include "engine/nn/compute_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <utility>

namespace quorvane::nn {

namespace {

using Clock = std::chrono::steady_clock;

// How long an idle worker waits, awake (and keeping its core), for the next range before it
// sleeps: the gaps between the loops of a decoder step are microseconds, unless the caller is
// preempted for a moment; the gaps between calls are far longer.
constexpr auto kIdleSpin = std::chrono::microseconds(200);
// How long a caller waits, awake, for its helpers' last ranges before it sleeps.
constexpr auto kDoneSpin = std::chrono::microseconds(200);
// How long a caller keeps its core while another caller waits for one.
constexpr auto kTurn = std::chrono::milliseconds(50);

struct ThreadState {
    const ComputePool* seated = nullptr;  // the pool whose core this thread holds
    int depth = 0;                        // seats nested in it
    Clock::time_point since;              // when it took the core
    bool inside = false;                  // running a range: loops within run inline
};
thread_local ThreadState tls;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until done() or `limit` has passed; returns done().
template <class Done>
bool spinUntil(Done&& done, Clock::duration limit) {
    const auto start = Clock::now();
    for (unsigned i = 0;; ++i) {
        if (done()) return true;
        pause();
        if ((i & 63) == 63 && Clock::now() - start > limit) return done();
    }
}

std::mutex sharedMutex;
int sharedSize = 0;

std::shared_ptr<ComputePool>& sharedSlot() {
    static std::shared_ptr<ComputePool> pool;
    return pool;
}

int resolved(int threads) {
    return std::min(threads > 0 ? threads : ComputePool::physicalCores(), ComputePool::kMaxThreads);
}

}  // namespace

// One parallelFor in flight, on its caller's stack. Ranges are claimed one at a time, so a
// helper that joins late (or never) only means the others take more of them.
struct ComputePool::Job {
    Trampoline fn;
    void* ctx;
    std::size_t n, ranges;
    std::atomic<std::size_t> next{0};
    std::atomic<int> active{0};  // helpers given the job that have not finished
    int wanted = 0;              // woken workers still to join; guarded by the pool's mutex
    bool listed = false;         // in the pool's list; guarded by the pool's mutex
    Job* later = nullptr;

    Job(Trampoline f, void* c, std::size_t count, std::size_t r)
        : fn(f), ctx(c), n(count), ranges(r) {}

    void runRanges() {
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= ranges) return;
            fn(ctx, n * i / ranges, n * (i + 1) / ranges);
        }
    }
};

// A caller waiting for a core, on its own stack: a freed core is handed to the first one
// directly, so exactly one thread wakes for it.
// A worker thread and the job a caller hands it while it spins.
struct ComputePool::Worker {
    alignas(64) std::atomic<Job*> mail{nullptr};
    std::thread thread;
};

struct ComputePool::CoreWaiter {
    std::condition_variable granted;
    bool hasCore = false;
    CoreWaiter* next = nullptr;
};

int ComputePool::physicalCores() {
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
        if (!(core >> c) || !(package >> p)) {
            c = std::to_string(cpu);
            p = "?";
        }
        cores.emplace(p, c);
    }
    const int n = cores.empty() ? logical : static_cast<int>(cores.size());
    return std::max(1, n);
}

std::shared_ptr<ComputePool> ComputePool::shared() {
    std::lock_guard lock(sharedMutex);
    auto& pool = sharedSlot();
    if (!pool) pool = std::make_shared<ComputePool>(sharedSize);
    return pool;
}

std::shared_ptr<ComputePool> ComputePool::choose(std::shared_ptr<ComputePool> given, int threads) {
    if (given) return given;
    if (threads > 0) return std::make_shared<ComputePool>(threads);
    return shared();
}

bool ComputePool::setSharedSize(int threads) {
    std::lock_guard lock(sharedMutex);
    if (const auto& pool = sharedSlot()) return pool->size() == resolved(threads);
    sharedSize = std::max(0, threads);
    return true;
}

ComputePool::ComputePool(int threads) : budget_(resolved(threads)), freeCores_(budget_) {
    for (int i = 1; i < budget_; ++i) workers_.push_back(std::make_unique<Worker>());
    for (std::size_t i = 0; i < workers_.size(); ++i)
        workers_[i]->thread = std::thread([this, i] { workerLoop(int(i)); });
}

ComputePool::~ComputePool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        stop_.store(true);
    }
    work_.notify_all();
    for (auto& w : workers_) w->thread.join();
}

ComputePool::Seat::Seat(ComputePool& pool) {
    if (tls.seated == &pool) {
        ++tls.depth;
        return;
    }
    outer_ = tls.seated;
    outerDepth_ = tls.depth;
    outerSince_ = tls.since;
    pool.seated_.fetch_add(1, std::memory_order_relaxed);
    pool.acquireCore();
    pool_ = &pool;
    tls.seated = &pool;
    tls.depth = 1;
    tls.since = Clock::now();
}

ComputePool::Seat::~Seat() {
    if (!pool_) {
        --tls.depth;
        return;
    }
    pool_->releaseCore();
    pool_->seated_.fetch_sub(1, std::memory_order_relaxed);
    tls.seated = outer_;
    tls.depth = outerDepth_;
    tls.since = outerSince_;
}

void ComputePool::acquireCore() {
    std::unique_lock lock(mutex_);
    if (freeCores_ > 0 && !waiters_) {
        --freeCores_;
        return;
    }
    waitForCoreLocked(lock);
}

void ComputePool::waitForCoreLocked(std::unique_lock<std::mutex>& lock) {
    // In line behind earlier callers; idle workers see the count and give their cores back.
    CoreWaiter me;
    CoreWaiter** tail = &waiters_;
    while (*tail) tail = &(*tail)->next;
    *tail = &me;
    waitingCallers_.fetch_add(1);
    me.granted.wait(lock, [&] { return me.hasCore; });
    waitingCallers_.fetch_sub(1);
}

void ComputePool::giveCoreLocked() {
    if (CoreWaiter* first = waiters_) {
        waiters_ = first->next;
        first->hasCore = true;
        first->granted.notify_one();  // under the lock: the waiter cannot leave before
    } else {
        ++freeCores_;
    }
}

void ComputePool::releaseCore() {
    std::lock_guard lock(mutex_);
    giveCoreLocked();
}

void ComputePool::takeTurn() {
    if (waitingCallers_.load(std::memory_order_relaxed) == 0) return;
    if (Clock::now() - tls.since < kTurn) return;
    {
        // Handing over and joining the line in one step: this thread is asleep as soon as
        // the next caller can run.
        std::unique_lock lock(mutex_);
        if (!waiters_) return;
        giveCoreLocked();
        waitForCoreLocked(lock);
    }
    tls.since = Clock::now();
}

void ComputePool::run(std::size_t n, std::size_t grain, Trampoline t, void* ctx) {
    if (n == 0) return;
    if (tls.inside) {
        t(ctx, 0, n);
        return;
    }
    if (tls.seated == this) {
        runWithSeat(n, grain, t, ctx);
        return;
    }
    Seat seat(*this);
    runWithSeat(n, grain, t, ctx);
}

bool ComputePool::claimIdle(int& index) {
    std::uint64_t mask = idle_.load(std::memory_order_acquire);
    while (mask) {
        const int i = __builtin_ctzll(mask);
        if (idle_.compare_exchange_weak(mask, mask & ~(std::uint64_t{1} << i),
                                        std::memory_order_acq_rel)) {
            index = i;
            return true;
        }
    }
    return false;
}

void ComputePool::runWithSeat(std::size_t n, std::size_t grain, Trampoline t, void* ctx) {
    takeTurn();
    grain = std::max<std::size_t>(1, grain);
    const std::size_t ranges = std::min<std::size_t>(std::size_t(budget_), (n + grain - 1) / grain);
    if (ranges <= 1 || workers_.empty()) {
        tls.inside = true;
        t(ctx, 0, n);
        tls.inside = false;
        return;
    }
    Job job(t, ctx, n, ranges);
    int helpers = 0;
    bool listed = false;
    // Free cores go to callers waiting for one before any helper.
    if (waitingCallers_.load(std::memory_order_relaxed) == 0) {
        // Idle workers still hold a core: the job goes straight to them, without the lock.
        for (int index; helpers < int(ranges) - 1 && claimIdle(index); ++helpers) {
            job.active.fetch_add(1, std::memory_order_relaxed);
            workers_[std::size_t(index)]->mail.store(&job, std::memory_order_release);
        }
        if (helpers < int(ranges) - 1) {
            std::lock_guard lock(mutex_);
            const int woken = std::min({int(ranges) - 1 - helpers, freeCores_, sleeping_});
            if (woken > 0 && !waiters_) {
                job.wanted = woken;
                job.listed = true;
                Job** tail = &jobs_;
                while (*tail) tail = &(*tail)->later;
                *tail = &job;
                for (int i = 0; i < woken; ++i) work_.notify_one();
                helpers += woken;
                listed = true;
            }
        }
    }
    tls.inside = true;
    job.runRanges();
    tls.inside = false;
    if (helpers == 0) return;

    if (listed) {
        std::lock_guard lock(mutex_);
        if (job.listed) {  // no one else joins now
            for (Job** at = &jobs_; *at; at = &(*at)->later) {
                if (*at == &job) {
                    *at = job.later;
                    break;
                }
            }
            job.listed = false;
        }
    }
    auto finished = [&] { return job.active.load() == 0; };
    if (spinUntil(finished, kDoneSpin)) return;
    std::unique_lock lock(mutex_);
    sleepingCallers_.fetch_add(1);
    done_.wait(lock, finished);
    sleepingCallers_.fetch_sub(1);
}

void ComputePool::workerLoop(int index) {
    pthread_setname_np(pthread_self(), "compute");
    tls.inside = true;
    tls.seated = this;
    Worker& self = *workers_[std::size_t(index)];
    const std::uint64_t bit = std::uint64_t{1} << index;

    // Runs a job this worker was given or joined; the caller may return as soon as `active`
    // reaches zero, so the job is not touched after that.
    auto work = [&](Job* job) {
        job->runRanges();
        if (job->active.fetch_sub(1) == 1 && sleepingCallers_.load() > 0) {
            std::lock_guard lock(mutex_);
            done_.notify_all();
        }
    };

    bool core = false;
    for (;;) {
        if (core) {
            // Idle with a core: open for jobs handed over directly, for a moment.
            idle_.fetch_or(bit, std::memory_order_release);
            Job* job = nullptr;
            spinUntil(
                [&] {
                    job = self.mail.load(std::memory_order_acquire);
                    return job || waitingCallers_.load(std::memory_order_relaxed) > 0 ||
                           stop_.load(std::memory_order_relaxed);
                },
                kIdleSpin);
            if (!job && (idle_.fetch_and(~bit, std::memory_order_acq_rel) & bit) == 0) {
                // A caller claimed this worker just now: its job is on the way.
                while (!(job = self.mail.load(std::memory_order_acquire))) pause();
            }
            if (job) {
                self.mail.store(nullptr, std::memory_order_relaxed);
                work(job);
                continue;  // and spin afresh
            }
        }
        std::unique_lock lock(mutex_);
        if (core) {
            giveCoreLocked();
            core = false;
        }
        // Asleep until a caller wants more helpers than there are idle workers.
        for (;;) {
            if (stopping_) return;
            Job* job = jobs_;
            if (job && freeCores_ > 0 && !waiters_) {
                --freeCores_;
                core = true;
                if (--job->wanted == 0) {
                    jobs_ = job->later;
                    job->listed = false;
                }
                job->active.fetch_add(1, std::memory_order_relaxed);
                lock.unlock();
                work(job);
                break;
            }
            ++sleeping_;
            work_.wait(lock);
            --sleeping_;
        }
    }
}

}  // namespace quorvane::nn
