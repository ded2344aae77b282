#include "core/input_level.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

float InputLevel::frameLevel(const float* frame) {
    float sum = 0.0f;
    for (int i = 0; i < frameSize; ++i) sum += frame[i] * frame[i];
    const float level = 20.0f * std::log10(std::max(std::sqrt(sum / float(frameSize)), 1e-7f));
    return std::isfinite(level) ? level : 0.0f;  // a broken buffer reads as full scale
}

float InputLevel::feed(std::span<const float> samples) {
    float loudest = noFrameDB;
    std::size_t used = 0;
    if (pendingCount_ > 0) {
        const std::size_t take = std::min(samples.size(), std::size_t(frameSize - pendingCount_));
        std::copy_n(samples.begin(), take, pending_.begin() + pendingCount_);
        pendingCount_ += int(take);
        used = take;
        if (pendingCount_ == frameSize) {
            pendingCount_ = 0;
            loudest = std::max(loudest, frameLevel(pending_.data()));
        }
    }
    for (; samples.size() - used >= std::size_t(frameSize); used += frameSize) {
        loudest = std::max(loudest, frameLevel(samples.data() + used));
    }
    std::copy(samples.begin() + std::ptrdiff_t(used), samples.end(),
              pending_.begin() + pendingCount_);
    pendingCount_ += int(samples.size() - used);
    return loudest;
}

}  // namespace quorvane
