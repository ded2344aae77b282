#pragma once

#include <cstddef>
#include <span>

namespace quorvane {

// The part of a recording that holds sound, as [begin, end) sample indices of 16 kHz mono.
struct SampleSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t size() const { return end - begin; }
};

// A recording made by pressing a button, speaking and pressing it again starts and ends with
// silence: the time before the speaker begins and after they finish. Recognition models hear
// the start of a window as the start of speech (the demo model put words of another call in
// front of a reply that followed a second of silence), so only this span is recognised.
//
// Frames of 20 ms; a frame has sound when its level is within `rangeDB` of the loudest frame's
// (and above `silentDB`). The span runs from `preRoll` samples before the first such frame to
// `tail` samples after the last, clipped to the recording. A recording with no frame above
// `silentDB` is returned whole: there is nothing to cut it to.
struct SoundSpanOptions {
    float rangeDB = 35.0f;
    float silentDB = -70.0f;    // dBFS
    std::size_t preRoll = 640;  // 40 ms
    std::size_t tail = 4800;    // 300 ms
};
SampleSpan soundSpan(std::span<const float> samples, const SoundSpanOptions& options = {});

}  // namespace quorvane
