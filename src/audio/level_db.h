#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quorvane {

// Mean power of n samples in dB relative to full scale (a 0 dBFS square wave); -140 for
// digital silence.
inline float levelDB(const float* x, std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
    return 10.0f * std::log10(std::max(float(sum / double(n)), 1e-14f));
}

}  // namespace quorvane
