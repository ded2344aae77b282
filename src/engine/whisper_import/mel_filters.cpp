/*
 * Builds a bank of triangular filters over the linear frequency bins of a spectrum. melFilters
 * spaces points evenly on the mel scale, maps them back to hertz through melToHz, and takes three
 * neighbouring points as the foot, peak and foot of one triangle. The helpers keep no state, and
 * hzToMel and melToHz are inverses of each other.
 */
#include "engine/whisper_import/mel_filters.h"

#include <algorithm>
#include <cmath>

namespace quorvane::whisper_import {

namespace {

constexpr double kSampleRate = 16000;
constexpr double kLinearHzPerMel = 200.0 / 3;  // below 1 kHz
constexpr double kLogStartHz = 1000;
constexpr double kLogStartMel = kLogStartHz / kLinearHzPerMel;

// Mel grows by 27 while the frequency grows 6.4 times: hzToMel(6400) is 15 + 27 = 42.
double logStep() {
    return std::log(6.4) / 27.0;
}

double hzToMel(double hz) {
    if (hz < kLogStartHz) return hz / kLinearHzPerMel;
    return kLogStartMel + std::log(hz / kLogStartHz) / logStep();
}

double melToHz(double mel) {
    if (mel < kLogStartMel) return kLinearHzPerMel * mel;
    return kLogStartHz * std::exp(logStep() * (mel - kLogStartMel));
}

// Evenly spaced values from `first` to `last` inclusive, computed as first + i·step with the
// last one exact (numpy.linspace's way, so the filters match the reference to the last bit).
std::vector<double> linspace(double first, double last, int count) {
    std::vector<double> out(static_cast<std::size_t>(count));
    const double step = (last - first) / (count - 1);
    for (int i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = first + i * step;
    out.back() = last;
    return out;
}

}  // namespace

std::vector<float> melFilters(int nMels) {
    const std::vector<double> bins = linspace(0, kSampleRate / 2, kFilterBins);
    // Two more points than filters, because filter m spans edges m to m + 2: 80 filters need 82
    // points.
    const std::vector<double> mels = linspace(hzToMel(0), hzToMel(kSampleRate / 2), nMels + 2);
    std::vector<double> edges(mels.size());
    std::transform(mels.begin(), mels.end(), edges.begin(), melToHz);

    std::vector<float> out(static_cast<std::size_t>(nMels) * kFilterBins);
    for (int m = 0; m < nMels; ++m) {
        const auto i = static_cast<std::size_t>(m);
        const double lowWidth = edges[i + 1] - edges[i];
        const double highWidth = edges[i + 2] - edges[i + 1];
        const double area = 2.0 / (edges[i + 2] - edges[i]);
        for (int k = 0; k < kFilterBins; ++k) {
            const double f = bins[static_cast<std::size_t>(k)];
            const double rising = (f - edges[i]) / lowWidth;
            const double falling = (edges[i + 2] - f) / highWidth;
            // Left of the peak the rising slope is the smaller one, right of it the falling one;
            // outside the triangle one of them is negative, and the max cuts it to zero.
            const double w = std::max(0.0, std::min(rising, falling)) * area;
            out[i * kFilterBins + static_cast<std::size_t>(k)] = static_cast<float>(w);
        }
    }
    return out;
}

}  // namespace quorvane::whisper_import
