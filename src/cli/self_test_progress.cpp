/*
 * Prints progress lines while a long recognition runs. The constructor prints the first line and
 * starts a thread that prints one more at each interval; the destructor sets the stop flag under
 * the mutex, wakes the thread and joins it.
 */
#include "cli/self_test_progress.h"

#include <cmath>

#include "cli/console.h"

namespace quorvane {

SelfTestProgress::SelfTestProgress(std::size_t samples, std::chrono::milliseconds interval,
                                   Sink sink)
    : sink_(sink ? std::move(sink) : Sink(&Console::printError)) {
    if (samples <= windowSamples) return;
    // Rounds up: 75 s is 1200000 samples, which gives 3 windows of 480000.
    const std::size_t windows = (samples + windowSamples - 1) / windowSamples;
    sink_(QStringLiteral("progress: recognising %1 s of audio in %2 windows of 30 s")
              .arg(Console::formatDouble(static_cast<double>(samples) / 16000.0))
              .arg(windows));
    ticker_ = std::thread([this, interval] { tick(interval); });
}

SelfTestProgress::~SelfTestProgress() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (ticker_.joinable()) ticker_.join();
}

void SelfTestProgress::tick(std::chrono::milliseconds interval) {
    const auto start = std::chrono::steady_clock::now();
    auto next = start + interval;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Unlocked while printing, so the destructor can set the flag without waiting for the
        // sink.
        lock.unlock();
        sink_(QStringLiteral("progress: still recognising after %1 s")
                  .arg(Console::formatDouble(std::round(elapsed * 10) / 10)));
        lock.lock();
        // Counts from the planned time, so printing delays do not add up.
        next += interval;
    }
}

}  // namespace quorvane
