#pragma once

#include "audio/resampler.h"

#include <cstddef>
#include <span>
#include <vector>

namespace quorvane {

// The per-run conversion of a capture: interleaved float frames of any channel count and
// rate become 16 kHz mono (plain average of the channels, then soxr). The resampler keeps
// its state for the whole run, so the output stream is continuous across fragments. Working
// buffers are sized at construction; converting never allocates.
class CaptureConverter {
  public:
    static constexpr double outputRate = 16000;

    // `maxFrames`: the largest piece converted in one go; longer inputs are cut.
    CaptureConverter(double inputRate, int channels, std::size_t maxFrames = 16384);

    int channels() const { return channels_; }

    // Converts `interleaved` (a whole number of frames) and calls deliver(span<const float>)
    // for each non-empty piece of output.
    template <class Deliver>
    void convert(std::span<const float> interleaved, Deliver&& deliver) {
        const std::size_t frames = interleaved.size() / channels_;
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min(frames - done, maxFrames_);
            const std::size_t written =
                convertPiece(interleaved.subspan(done * channels_, n * channels_));
            if (written > 0) deliver(std::span<const float>(output_.data(), written));
            done += n;
        }
    }

  private:
    std::size_t convertPiece(std::span<const float> interleaved);

    int channels_;
    std::size_t maxFrames_;
    Resampler resampler_;
    std::vector<float> mono_;
    std::vector<float> output_;
};

}  // namespace quorvane
