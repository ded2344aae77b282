#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvane {

// Signs of life during a recognition that takes more than one 30 s window (an hour of audio
// takes minutes): a line when it starts, naming the audio's length and windows, and one more
// every `interval` until the object is destroyed. The lines go to standard error, so the
// self-test's standard output keeps its fixed set of lines. A recognition of one window prints
// nothing. The ticker runs on its own thread; destruction stops it at once.
class SelfTestProgress {
  public:
    using Sink = std::function<void(const QString& line)>;

    static constexpr std::size_t windowSamples = 30 * 16000;

    explicit SelfTestProgress(std::size_t samples,
                              std::chrono::milliseconds interval = std::chrono::seconds(30),
                              Sink sink = {});
    ~SelfTestProgress();
    SelfTestProgress(const SelfTestProgress&) = delete;
    SelfTestProgress& operator=(const SelfTestProgress&) = delete;

  private:
    void tick(std::chrono::milliseconds interval);

    Sink sink_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread ticker_;
};

}  // namespace quorvane
