/*
 * Wraps one soxr stream for a single float channel, whose filter state carries over from call to
 * call. The vector form of process() makes room with maxOutput(), lets the span form convert and
 * trims the excess. flush() comes last, since it tells soxr that the input has ended.
 */
#include "audio/resampler.h"

#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvane {

void Resampler::Deleter::operator()(soxr* s) const {
    soxr_delete(s);
}

Resampler::Resampler(double inputRate, double outputRate)
    : inputRate_(inputRate), outputRate_(outputRate) {
    // Written as negated comparisons so that a NaN rate is rejected too.
    if (!(inputRate > 0) || !(outputRate > 0)) {
        throw std::invalid_argument("Resampler: sample rates must be positive");
    }
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_.reset(soxr_create(inputRate, outputRate, 1, &error, &io, &quality, nullptr));
    if (error || !soxr_) {
        throw std::runtime_error(std::string("Resampler: ") +
                                 (error ? error : "soxr_create failed"));
    }
}

Resampler::~Resampler() = default;

// From 48000 to 16000 Hz, 480 input samples give 160 + 64 = 224.
std::size_t Resampler::maxOutput(std::size_t inputFrames) const {
    return static_cast<std::size_t>(
               std::ceil(static_cast<double>(inputFrames) * outputRate_ / inputRate_)) +
           64;
}

std::size_t Resampler::process(std::span<const float> input, std::span<float> output) {
    std::size_t written = 0;
    std::size_t consumed = 0;
    // soxr may take the input in several bites when the output span is tight.
    while (consumed < input.size() && written < output.size()) {
        std::size_t idone = 0, odone = 0;
        soxr_error_t error =
            soxr_process(soxr_.get(), input.data() + consumed, input.size() - consumed, &idone,
                         output.data() + written, output.size() - written, &odone);
        if (error) break;
        consumed += idone;
        written += odone;
        // A pass that neither takes input nor gives output could repeat forever, so it ends the
        // loop.
        if (idone == 0 && odone == 0) break;
    }
    return written;
}

// Existing samples stay in front: with 10 there and a bound of 224, the vector grows to 234 and
// then shrinks to 10 + n.
void Resampler::process(std::span<const float> input, std::vector<float>& output) {
    const std::size_t start = output.size();
    output.resize(start + maxOutput(input.size()));
    const std::size_t n = process(input, std::span<float>(output).subspan(start));
    output.resize(start + n);
}

void Resampler::flush(std::vector<float>& output) {
    for (;;) {
        const std::size_t start = output.size();
        output.resize(start + 4096);
        std::size_t odone = 0;
        // A null input marks the end of the stream; blocks are drawn until one comes back empty.
        soxr_error_t error =
            soxr_process(soxr_.get(), nullptr, 0, nullptr, output.data() + start, 4096, &odone);
        output.resize(start + odone);
        if (error || odone == 0) break;
    }
}

}  // namespace quorvane
