#include "engine/nn/compute_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <set>
#include <string>
#include <utility>

namespace quorvane::nn {

namespace {

using Clock = std::chrono::steady_clock;

// How long an idle worker waits, awake (and keeping its core), for the next job before it
// sleeps: the gaps between the loops of a decoder step are microseconds, unless the caller is
// preempted for a moment; the gaps between calls are far longer.
constexpr auto kIdleSpin = std::chrono::microseconds(200);
// How long a caller waits, awake, for the ranges others are running before it sleeps. Its
// sleep leaves the core idle, so the scheduler can move a descheduled helper onto it.
constexpr auto kDoneSpin = std::chrono::microseconds(50);
// How long a waiting thread spins on its core before it yields between checks, so that a
// thread it waits for, queued behind it, can run: a caller waiting for its helpers, and an idle
// worker waiting for the next job (longer: the gaps between a decoder step's loops are
// microseconds, and yielding to another program can cost a whole time slice).
constexpr auto kDoneBusySpin = std::chrono::microseconds(10);
constexpr auto kIdleBusySpin = std::chrono::microseconds(50);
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

// Waits until done() or `limit` has passed; returns done(). Spins for `busy`, then yields the
// core between checks.
template <class Done>
bool spinUntil(Done&& done, Clock::duration limit, Clock::duration busy) {
    const auto start = Clock::now();
    for (unsigned i = 0;; ++i) {
        if (done()) return true;
        if ((i & 63) == 63) {
            const auto waited = Clock::now() - start;
            if (waited > limit) return done();
            if (waited > busy) {
                sched_yield();
                continue;
            }
        }
        pause();
    }
}

// A job's claim word: generation (high 32 bits), ranges (16), next range to claim (16).
constexpr std::uint64_t claimWord(std::uint32_t generation, std::uint32_t ranges,
                                  std::uint32_t next) {
    return std::uint64_t{generation} << 32 | std::uint64_t{ranges} << 16 | next;
}
constexpr std::uint32_t generationOf(std::uint64_t w) {
    return std::uint32_t(w >> 32);
}
constexpr std::uint32_t rangesOf(std::uint64_t w) {
    return std::uint32_t(w >> 16) & 0xffff;
}
constexpr std::uint32_t nextOf(std::uint64_t w) {
    return std::uint32_t(w) & 0xffff;
}

// Marks the calling thread as running a range (loops within run inline) for a scope.
class Inside {
  public:
    Inside() { tls.inside = true; }
    ~Inside() { tls.inside = false; }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
};

// What a worker is handed: a job slot and the generation of the job in it (never 0).
constexpr std::uint64_t ticketFor(int slot, std::uint32_t generation) {
    return std::uint64_t{generation} << 8 | std::uint64_t(slot);
}
constexpr int slotOf(std::uint64_t ticket) {
    return int(ticket & 0xff);
}
constexpr std::uint32_t ticketGeneration(std::uint64_t ticket) {
    return std::uint32_t(ticket >> 8);
}

static_assert(ComputePool::kMaxThreads <= 64 &&
              ComputePool::kMaxThreads * ComputePool::kRangesPerThread <= 0xffff);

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

// A job slot: one parallelFor in flight, or none. The caller fills it in, publishes it with a
// fresh generation in `claim` and waits until `done` counts every range. A range is claimed by
// advancing `claim` while its generation is still the one handed out, so a thread that comes
// after the job ended (and perhaps after the slot took the next job) claims nothing and never
// reads the other fields, which the caller rewrites only once every claimed range is done.
struct alignas(64) ComputePool::Job {
    std::atomic<std::uint64_t> claim{0};
    alignas(64) std::atomic<std::uint32_t> done{0};  // ranges finished or skipped
    std::atomic<bool> callerSleeps{false};
    std::atomic<bool> failed{false};
    // Written by the caller before the job is published.
    Trampoline fn = nullptr;
    void* ctx = nullptr;
    std::size_t n = 0;
    std::exception_ptr error;  // written by the first range that throws
    // Guarded by the pool's mutex.
    int wanted = 0;       // woken workers still to join
    bool listed = false;  // in the pool's list of jobs that want woken workers
    Job* later = nullptr;

    // Claims the next range of the job `generation`; false once none is left or the job ended.
    bool claimRange(std::uint32_t generation, std::uint32_t& range, std::uint32_t& ranges) {
        std::uint64_t w = claim.load(std::memory_order_acquire);
        for (;;) {
            if (generationOf(w) != generation || nextOf(w) >= rangesOf(w)) return false;
            if (claim.compare_exchange_weak(w, w + 1, std::memory_order_acquire,
                                            std::memory_order_acquire)) {
                range = nextOf(w);
                ranges = rangesOf(w);
                return true;
            }
        }
    }

    // Runs ranges of the job `generation` until none is left. The slot may hold another job as
    // soon as the last range is counted, so nothing but atomics is touched after that.
    void runRanges(std::uint32_t generation) {
        std::uint32_t i, ranges;
        while (claimRange(generation, i, ranges)) {
            if (!failed.load(std::memory_order_relaxed)) {
                try {
                    fn(ctx, n * i / ranges, n * (i + 1) / ranges);
                } catch (...) {
                    if (!failed.exchange(true, std::memory_order_relaxed))
                        error = std::current_exception();
                }
            }
            // seq_cst with callerSleeps: either the caller sees this count or this thread sees
            // that it sleeps.
            if (done.fetch_add(1) + 1 == ranges && callerSleeps.load()) done.notify_all();
        }
    }
};

// A worker thread and the ticket a caller hands it while it spins (0: none).
struct ComputePool::Worker {
    alignas(64) std::atomic<std::uint64_t> mail{0};
    std::thread thread;
};

// A caller waiting for a core, on its own stack: a freed core is handed to the first one
// directly, so exactly one thread wakes for it.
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

ComputePool::ComputePool(int threads)
    : budget_(resolved(threads)),
      jobs_(std::make_unique<Job[]>(std::size_t(budget_))),
      freeCores_(budget_) {
    freeSlots_.store(budget_ == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << budget_) - 1);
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

bool ComputePool::claimJobSlot(int& slot) {
    std::uint64_t mask = freeSlots_.load(std::memory_order_relaxed);
    while (mask) {
        const int i = __builtin_ctzll(mask);
        if (freeSlots_.compare_exchange_weak(mask, mask & ~(std::uint64_t{1} << i),
                                             std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
            slot = i;
            return true;
        }
    }
    return false;
}

void ComputePool::runTicket(std::uint64_t ticket) {
    jobs_[std::size_t(slotOf(ticket))].runRanges(ticketGeneration(ticket));
}

void ComputePool::runWithSeat(std::size_t n, std::size_t grain, Trampoline t, void* ctx) {
    takeTurn();
    grain = std::max<std::size_t>(1, grain);
    const std::size_t pieces = n / grain;  // ranges of at least grain items
    int slot = 0;
    if (pieces <= 1 || workers_.empty() || !claimJobSlot(slot)) {
        // A free slot is always there for a caller holding a core; running inline is the
        // answer should that ever not hold.
        const Inside inside;
        t(ctx, 0, n);
        return;
    }
    const auto ranges = std::uint32_t(
        std::min<std::size_t>(std::size_t(budget_) * std::size_t(kRangesPerThread), pieces));
    Job& job = jobs_[std::size_t(slot)];
    job.fn = t;
    job.ctx = ctx;
    job.n = n;
    job.done.store(0, std::memory_order_relaxed);
    job.failed.store(false, std::memory_order_relaxed);
    std::uint32_t generation = generationOf(job.claim.load(std::memory_order_relaxed)) + 1;
    if (generation == 0) generation = 1;
    // Publishes the fields above to whoever claims a range.
    job.claim.store(claimWord(generation, ranges, 0), std::memory_order_release);
    const std::uint64_t ticket = ticketFor(slot, generation);

    const int wantHelpers = int(std::min<std::uint32_t>(ranges, std::uint32_t(budget_))) - 1;
    int helpers = 0;
    bool listed = false;
    // Free cores go to callers waiting for one before any helper.
    if (waitingCallers_.load(std::memory_order_relaxed) == 0) {
        // Idle workers still hold a core: the job goes straight to them, without the lock.
        for (int index; helpers < wantHelpers && claimIdle(index); ++helpers)
            workers_[std::size_t(index)]->mail.store(ticket, std::memory_order_release);
        if (helpers < wantHelpers) {
            std::lock_guard lock(mutex_);
            const int woken = std::min({wantHelpers - helpers, freeCores_, sleeping_});
            if (woken > 0 && !waiters_) {
                job.wanted = woken;
                job.listed = true;
                job.later = nullptr;
                Job** tail = &wanting_;
                while (*tail) tail = &(*tail)->later;
                *tail = &job;
                for (int i = 0; i < woken; ++i) work_.notify_one();
                listed = true;
            }
        }
    }
    {
        const Inside inside;
        job.runRanges(generation);  // catches what fn throws
    }

    if (listed) {
        std::lock_guard lock(mutex_);
        if (job.listed) {  // no one else joins now
            for (Job** at = &wanting_; *at; at = &(*at)->later) {
                if (*at == &job) {
                    *at = job.later;
                    break;
                }
            }
            job.listed = false;
        }
    }
    // Every range is claimed: wait only for those still running elsewhere. A helper that was
    // handed the job and has not claimed a range by now holds nothing.
    auto finished = [&] { return job.done.load(std::memory_order_acquire) == ranges; };
    if (!spinUntil(finished, kDoneSpin, kDoneBusySpin)) {
        job.callerSleeps.store(true);
        for (std::uint32_t d; (d = job.done.load()) != ranges;) job.done.wait(d);
        job.callerSleeps.store(false, std::memory_order_relaxed);
    }
    std::exception_ptr error;
    if (job.failed.load(std::memory_order_relaxed)) error = std::exchange(job.error, nullptr);
    freeSlots_.fetch_or(std::uint64_t{1} << slot, std::memory_order_release);
    if (error) std::rethrow_exception(error);
}

void ComputePool::workerLoop(int index) {
    pthread_setname_np(pthread_self(), "compute");
    tls.inside = true;
    tls.seated = this;
    Worker& self = *workers_[std::size_t(index)];
    const std::uint64_t bit = std::uint64_t{1} << index;

    bool core = false;
    for (;;) {
        if (core) {
            // Idle with a core: open for jobs handed over directly, for a moment.
            idle_.fetch_or(bit, std::memory_order_release);
            std::uint64_t ticket = 0;
            spinUntil(
                [&] {
                    ticket = self.mail.load(std::memory_order_acquire);
                    return ticket || waitingCallers_.load(std::memory_order_relaxed) > 0 ||
                           stop_.load(std::memory_order_relaxed);
                },
                kIdleSpin, kIdleBusySpin);
            if (!ticket && (idle_.fetch_and(~bit, std::memory_order_acq_rel) & bit) == 0) {
                // A caller claimed this worker just now: its ticket is on the way.
                spinUntil([&] { return (ticket = self.mail.load(std::memory_order_acquire)); },
                          Clock::duration::max(), kDoneBusySpin);
            }
            if (ticket) {
                self.mail.store(0, std::memory_order_relaxed);
                runTicket(ticket);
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
            Job* job = wanting_;
            if (job && freeCores_ > 0 && !waiters_) {
                --freeCores_;
                core = true;
                if (--job->wanted == 0) {
                    wanting_ = job->later;
                    job->listed = false;
                }
                // The job is listed only while its caller runs it, so this is its generation.
                const std::uint64_t ticket =
                    ticketFor(int(job - jobs_.get()),
                              generationOf(job->claim.load(std::memory_order_acquire)));
                lock.unlock();
                runTicket(ticket);
                break;
            }
            ++sleeping_;
            work_.wait(lock);
            --sleeping_;
        }
    }
}

}  // namespace quorvane::nn
