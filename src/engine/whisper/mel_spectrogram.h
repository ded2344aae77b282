#pragma once

#include <span>
#include <vector>

#include "engine/nn/compute_pool.h"

namespace quorvane::whisper {

// Log-mel features of a whole recording (with Whisper's 30 s of appended silence), mel-major:
// value(m, f) = data[m · frames + f].
struct MelSpectrogram {
    int mels = 0;
    int frames = 0;
    std::vector<float> data;

    // Copies frames [seek, seek + count) into out (mels × count, mel-major); frames past the
    // end read as 0.
    void window(int seek, int count, float* out) const;
};

inline constexpr int kSampleRate = 16000;
inline constexpr int kFftSize = 400;
inline constexpr int kHop = 160;
inline constexpr int kBins = kFftSize / 2 + 1;
inline constexpr int kWindowFrames = 3000;
inline constexpr int kPaddingSamples = 30 * kSampleRate;

// Computes the log-mel spectrogram with the model's filter bank (mels × 201, row-major).
MelSpectrogram computeMel(std::span<const float> samples, std::span<const float> filters, int mels,
                          nn::ComputePool& pool);

}  // namespace quorvane::whisper
