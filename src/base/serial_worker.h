#pragma once

#include <QFuture>
#include <QPromise>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace quorvane {

// One thread that runs the jobs posted to it one at a time, in the order they were posted: the
// serial executor of an object whose fields only that thread touches, or whose calls may block.
//
// post() answers a future with the job's result, or with the exception the job threw; it
// finishes on the worker thread (attach continuations with a context object to come back to
// another thread). A job may post further jobs.
//
// An owner that has timed work of its own (a retry, a time limit) gives a timer action and
// calls wakeAt(): once that moment has passed the action runs on the worker, ahead of the jobs
// still waiting, and may ask for the next moment itself.
//
// Shutdown: stop() (and the destructor) runs every job posted before it, then ends the thread;
// a job posted after that is not run and its future is cancelled. Owners that must do a last
// piece of work on the thread post it before stopping.
class SerialWorker {
  public:
    using Clock = std::chrono::steady_clock;

    explicit SerialWorker(std::function<void()> timerAction = {});
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    template <typename Job>
    auto post(Job job) -> QFuture<std::invoke_result_t<Job&>> {
        using Result = std::invoke_result_t<Job&>;
        auto promise = std::make_shared<QPromise<Result>>();
        promise->start();
        QFuture<Result> future = promise->future();
        enqueue([promise, job = std::move(job)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    job();
                } else {
                    promise->addResult(job());
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // Runs the timer action once `when` has passed (the earliest of the moments asked for).
    void wakeAt(Clock::time_point when);

    // Waits until every job posted so far, and every job those post, has run. Not on the
    // worker thread.
    void waitForIdle();

    // Runs the jobs posted before it, then ends the thread and waits for it. Idempotent; not
    // on the worker thread.
    void stop();

    // True on the worker thread.
    bool onWorker() const { return std::this_thread::get_id() == thread_.get_id(); }

  private:
    using Task = std::function<void()>;  // runs the job and finishes its promise

    void enqueue(Task task);
    void run();

    const std::function<void()> timerAction_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Task> tasks_;
    std::optional<Clock::time_point> timerAt_;
    bool busy_ = false;
    bool stopping_ = false;
    bool ended_ = false;
    std::thread thread_;
};

}  // namespace quorvane
