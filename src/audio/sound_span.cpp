/*
 * Measures the recording in 20 ms frames, finds the first and last one close enough to the
 * loudest, and widens that range into the span to keep.
 */
#include "audio/sound_span.h"

#include <algorithm>
#include <vector>

#include "audio/level_db.h"

namespace quorvane {

namespace {
constexpr std::size_t kFrame = 320;  // 20 ms at 16 kHz
}  // namespace

SampleSpan soundSpan(std::span<const float> samples, const SoundSpanOptions& o) {
    const SampleSpan whole{0, samples.size()};
    if (samples.empty()) return whole;
    std::vector<float> levels;
    levels.reserve(samples.size() / kFrame + 1);
    for (std::size_t at = 0; at < samples.size(); at += kFrame)
        levels.push_back(levelDB(samples.data() + at, std::min(kFrame, samples.size() - at)));

    const float loudest = *std::max_element(levels.begin(), levels.end());
    if (!(loudest > o.silentDB)) return whole;  // also a NaN level: leave the recording alone
    // With the defaults, a loudest frame of -20 dB gives -55, while one of -50 gives -70, not -85.
    const float threshold = std::max(loudest - o.rangeDB, o.silentDB);
    const auto sounding = [threshold](float level) { return level >= threshold; };
    const std::size_t first =
        std::size_t(std::find_if(levels.begin(), levels.end(), sounding) - levels.begin());
    const std::size_t last =
        levels.size() - 1 -
        std::size_t(std::find_if(levels.rbegin(), levels.rend(), sounding) - levels.rbegin());
    // With the defaults, sound in frames 10 to 20 covers samples 3200 to 6720 and returns 2560 to
    // 11520, or less if the recording ends sooner.
    const std::size_t begin = first * kFrame;
    const std::size_t end = std::min(samples.size(), (last + 1) * kFrame);
    return {begin > o.preRoll ? begin - o.preRoll : 0, std::min(samples.size(), end + o.tail)};
}

}  // namespace quorvane
