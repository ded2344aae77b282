#pragma once

#include <vector>

namespace quorvane::whisper_import {

inline constexpr int kFilterBins = 201;  // 1 + n_fft / 2 for n_fft 400 at 16 kHz

// The triangular mel filters of Whisper's feature extractor: n_mels filters over 0..8000 Hz on
// the Slaney mel scale (linear below 1 kHz, logarithmic above), each scaled to unit area
// (Slaney normalisation); computed in double precision and stored as float, n_mels × 201
// row-major.
std::vector<float> melFilters(int nMels);

}  // namespace quorvane::whisper_import
