#pragma once

#include <span>

#include "audio/frame_chunker.h"

namespace quorvane {

// The level of the radio audio as it comes in, before the front end changes it: the loudest
// 20 ms frame of each chunk in dB, framed across chunk boundaries the way the segmenter frames
// them; -120 when no frame completed in a chunk. Feeds the input meter. One thread at a time.
class InputLevel {
  public:
    static constexpr int frameSize = 320;
    static constexpr float noFrameDB = -120.0f;

    float feed(std::span<const float> samples);
    void reset() { frames_.reset(); }

  private:
    static float frameLevel(const float* frame);

    FrameChunker<frameSize> frames_;
};

}  // namespace quorvane
