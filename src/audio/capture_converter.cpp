/*
 * Turns one piece of interleaved capture into resampled mono for convert in the header: channels
 * are averaged into mono_, which then passes through the one resampler_ into output_. Every piece
 * overwrites output_, so convert delivers each result before asking for the next.
 */
#include "audio/capture_converter.h"

#include <stdexcept>

namespace quorvane {

CaptureConverter::CaptureConverter(double inputRate, int channels, std::size_t maxFrames)
    : channels_(channels),
      maxFrames_(maxFrames),
      resampler_(inputRate, outputRate),
      mono_(channels > 1 ? maxFrames : 0),
      output_(resampler_.maxOutput(maxFrames)) {
    if (channels < 1 || maxFrames == 0) {
        throw std::invalid_argument("CaptureConverter: needs at least one channel and frame");
    }
}

std::size_t CaptureConverter::convertPiece(std::span<const float> interleaved) {
    if (channels_ == 1) return resampler_.process(interleaved, std::span<float>(output_));
    const std::size_t frames = interleaved.size() / channels_;
    // Stereo samples 0.5 and 0.1 sum to 0.6, and a scale of 0.5 makes that 0.3.
    const float scale = 1.0f / static_cast<float>(channels_);
    const float* in = interleaved.data();
    for (std::size_t i = 0; i < frames; ++i, in += channels_) {
        float sum = 0;
        for (int c = 0; c < channels_; ++c) sum += in[c];
        mono_[i] = sum * scale;
    }
    return resampler_.process(std::span<const float>(mono_.data(), frames),
                              std::span<float>(output_));
}

}  // namespace quorvane
