// The serial worker against real threads: order, results and errors through the futures, the
// timer ahead of waiting jobs, and what shutdown runs and what it cancels.
#include "base/serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// A job that holds the worker until released, so that the test can queue behind it.
class Gate {
  public:
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

TEST(SerialWorker, RunsJobsOneAtATimeInTheOrderPostedFromAnyThread) {
    SerialWorker worker;
    std::vector<int> order;  // only the worker touches it
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<QFuture<int>> results;
    for (int i = 0; i < 200; ++i) {
        results.push_back(worker.post([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
            return i * i;
        }));
    }
    // Jobs posted from other threads run too, each in its own thread's order.
    std::vector<std::thread> posters;
    std::atomic<int> fromOthers{0};
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 50; ++i) worker.post([&] { fromOthers.fetch_add(1); });
        });
    }
    for (std::thread& t : posters) t.join();
    worker.waitForIdle();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_EQ(results[i].result(), i * i);
    }
    EXPECT_EQ(fromOthers.load(), 200);
}

TEST(SerialWorker, AJobsExceptionReachesItsFutureAndTheWorkerGoesOn) {
    SerialWorker worker;
    QFuture<void> failing = worker.post([] { throw std::invalid_argument("bad value"); });
    QFuture<int> next = worker.post([] { return 7; });
    EXPECT_THROW(failing.waitForFinished(), std::invalid_argument);
    EXPECT_EQ(next.result(), 7);
}

TEST(SerialWorker, AJobMayPostTheNextAndWaitingForIdleWaitsForBoth) {
    SerialWorker worker;
    std::atomic<int> steps{0};
    worker.post([&] {
        ++steps;
        worker.post([&] {
            std::this_thread::sleep_for(20ms);
            ++steps;
        });
    });
    worker.waitForIdle();
    EXPECT_EQ(steps.load(), 2);
}

TEST(SerialWorker, TheTimerRunsWhenDueAheadOfTheJobsWaiting) {
    std::vector<const char*> events;  // worker only
    SerialWorker worker([&] { events.push_back("timer"); });
    Gate gate;
    worker.post([&] { gate.wait(); });
    worker.post([&] { events.push_back("job"); });
    worker.wakeAt(SerialWorker::Clock::now());  // due while the first job still runs
    gate.open();
    worker.waitForIdle();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_STREQ(events[0], "timer");
    EXPECT_STREQ(events[1], "job");

    // Not before its time, and once for the earliest of several requests.
    const auto asked = SerialWorker::Clock::now();
    std::atomic<int> rings{0};
    std::atomic<SerialWorker::Clock::rep> rangAt{0};
    SerialWorker timed([&] {
        rangAt = (SerialWorker::Clock::now() - asked).count();
        ++rings;
    });
    timed.wakeAt(asked + 150ms);
    timed.wakeAt(asked + 100ms);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(rings.load(), 1);
    EXPECT_GE(SerialWorker::Clock::duration(rangAt.load()), 100ms);
}

TEST(SerialWorker, StopRunsWhatWasQueuedAndCancelsWhatComesLater) {
    SerialWorker worker;
    Gate gate;
    std::atomic<int> ran{0};
    worker.post([&] { gate.wait(); });
    std::vector<QFuture<void>> queued;
    for (int i = 0; i < 5; ++i) queued.push_back(worker.post([&] { ++ran; }));
    std::thread stopper([&] { worker.stop(); });
    std::this_thread::sleep_for(20ms);
    gate.open();
    stopper.join();
    EXPECT_EQ(ran.load(), 5);
    for (const QFuture<void>& f : queued) EXPECT_FALSE(f.isCanceled());

    QFuture<int> late = worker.post([] { return 1; });
    EXPECT_TRUE(late.isFinished());
    EXPECT_TRUE(late.isCanceled());
    worker.waitForIdle();  // returns at once after the end
}

}  // namespace
}  // namespace quorvane
