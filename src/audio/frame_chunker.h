#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

namespace quorvane {

// Cuts a stream that arrives in chunks of any size into whole frames of N samples: each
// complete frame is handed to the callback in order, across chunk boundaries; the rest waits
// for the next chunk. Allocates nothing.
template <int N>
class FrameChunker {
  public:
    template <typename OnFrame>
    void feed(std::span<const float> samples, OnFrame&& onFrame) {
        std::size_t used = 0;
        if (count_ > 0) {
            used = std::min(samples.size(), std::size_t(N - count_));
            std::copy_n(samples.begin(), used, pending_.begin() + count_);
            count_ += int(used);
            if (count_ < N) return;
            count_ = 0;
            onFrame(pending_.data());
        }
        for (; samples.size() - used >= std::size_t(N); used += N) onFrame(samples.data() + used);
        std::copy(samples.begin() + std::ptrdiff_t(used), samples.end(), pending_.begin());
        count_ = int(samples.size() - used);
    }

    void reset() { count_ = 0; }

  private:
    std::array<float, N> pending_{};
    int count_ = 0;
};

}  // namespace quorvane
