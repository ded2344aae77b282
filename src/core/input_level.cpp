/*
 * Measures each completed frame as its root mean square in dB and reports the loudest per chunk.
 */
#include "core/input_level.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

float InputLevel::frameLevel(const float* frame) {
    float sum = 0.0f;
    for (int i = 0; i < frameSize; ++i) sum += frame[i] * frame[i];
    // The floor of 1e-7 turns silence into -140 dB instead of the logarithm of zero; feed() then
    // reports -120.
    const float level = 20.0f * std::log10(std::max(std::sqrt(sum / float(frameSize)), 1e-7f));
    return std::isfinite(level) ? level : 0.0f;  // a broken buffer reads as full scale
}

float InputLevel::feed(std::span<const float> samples) {
    float loudest = noFrameDB;
    frames_.feed(samples,
                 [&](const float* frame) { loudest = std::max(loudest, frameLevel(frame)); });
    return loudest;
}

}  // namespace quorvane
