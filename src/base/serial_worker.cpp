/*
 * Runs queued tasks and an optional timer action on one thread, with a single mutex guarding the
 * queue, the timer moment and the flags. Callers change that state under the lock and then wake
 * run(), which takes one piece of work at a time and releases the lock while it executes.
 */
#include "base/serial_worker.h"

namespace quorvane {

// thread_ is the last member declared, so the mutex, the queue and the flags exist before run()
// touches them.
SerialWorker::SerialWorker(std::function<void()> timerAction)
    : timerAction_(std::move(timerAction)), thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
    stop();
}

void SerialWorker::enqueue(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (!ended_) {
            tasks_.push_back(std::move(task));
            // A moved-from std::function has an unspecified state; clearing it makes the test
            // below reliable.
            task = nullptr;
        }
    }
    // Too late to run: the promise inside the task is destroyed unfinished, which cancels it.
    if (task) {
        task = nullptr;
        return;
    }
    wake_.notify_all();
}

void SerialWorker::wakeAt(Clock::time_point when) {
    {
        std::lock_guard lock(mutex_);
        if (timerAt_ && *timerAt_ <= when) return;
        timerAt_ = when;
    }
    wake_.notify_all();
}

void SerialWorker::waitForIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return ended_ || (tasks_.empty() && !busy_); });
}

void SerialWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (timerAt_ && Clock::now() >= *timerAt_) {
            // Cleared before the action runs, so that a wakeAt() made inside it sets the next
            // moment instead of being compared with the old one.
            timerAt_.reset();
            busy_ = true;
            lock.unlock();
            if (timerAction_) timerAction_();
            lock.lock();
            busy_ = false;
            continue;
        }
        if (!tasks_.empty()) {
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            busy_ = true;
            lock.unlock();
            task();
            task = nullptr;  // its captures go on the worker, before the next job
            lock.lock();
            busy_ = false;
            continue;
        }
        idle_.notify_all();
        // Reached with the queue empty, so earlier jobs have run; a timer moment still ahead is
        // abandoned.
        if (stopping_) break;
        if (timerAt_) {
            wake_.wait_until(lock, *timerAt_);
        } else {
            wake_.wait(lock);
        }
    }
    ended_ = true;
    idle_.notify_all();
}

}  // namespace quorvane
