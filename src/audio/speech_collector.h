#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace quorvane {

// Gathers the synthesizer's output for one utterance. The render ends exactly once: the
// first end marker (or finish()) hands over what was collected, and anything arriving later
// is dropped.
class SpeechCollector {
  public:
    // Appends 16-bit samples as float; an empty block is the end marker.
    void add(std::span<const std::int16_t> block);
    void finish();
    bool finished() const;
    // Waits for the end and takes the samples.
    std::vector<float> take();

  private:
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<float> samples_;
    bool finished_ = false;
};

}  // namespace quorvane
