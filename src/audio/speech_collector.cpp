/*
 * Passes samples from the thread that produces them to one that blocks in take() until the end
 * marker, with a mutex and a condition variable between them.
 */
#include "audio/speech_collector.h"

namespace quorvane {

void SpeechCollector::add(std::span<const std::int16_t> block) {
    if (block.empty()) {
        // Has to run before the lock below, since finish() locks the same non-recursive mutex.
        finish();
        return;
    }
    std::lock_guard lock(mutex_);
    if (finished_) return;
    const std::size_t at = samples_.size();
    samples_.resize(at + block.size());
    for (std::size_t i = 0; i < block.size(); ++i) {
        // Scales to -1...1: -32768 becomes -1.0 and 16384 becomes 0.5.
        samples_[at + i] = static_cast<float>(block[i]) * (1.0f / 32768.0f);
    }
}

void SpeechCollector::finish() {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
    }
    ended_.notify_all();
}

bool SpeechCollector::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::vector<float> SpeechCollector::take() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return finished_; });
    return std::move(samples_);
}

}  // namespace quorvane
