#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

struct soxr;

namespace quorvane {

// Streaming sample-rate converter for mono float audio (soxr, high quality). The filter state
// is kept across calls, so a stream cut into chunks of any size converts exactly like the
// whole stream; flush() drains the filter's delay at the end.
class Resampler {
  public:
    Resampler(double inputRate, double outputRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    double inputRate() const { return inputRate_; }
    double outputRate() const { return outputRate_; }

    // Upper bound of the samples that process() can write for `inputFrames` input samples.
    std::size_t maxOutput(std::size_t inputFrames) const;

    // Converts `input` into `output` (which must hold maxOutput(input.size()) samples) and
    // returns the number of samples written. Does not allocate.
    std::size_t process(std::span<const float> input, std::span<float> output);

    // Convenience: appends the converted samples of `input` to `output`.
    void process(std::span<const float> input, std::vector<float>& output);

    // Appends what is still held in the filter; the resampler is finished afterwards.
    void flush(std::vector<float>& output);

  private:
    struct Deleter {
        void operator()(soxr* s) const;
    };
    std::unique_ptr<soxr, Deleter> soxr_;
    double inputRate_;
    double outputRate_;
};

}  // namespace quorvane
