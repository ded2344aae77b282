#pragma once

namespace quorvane::nn {

// True when the CPU and the OS support AVX2, FMA and F16C (the 256-bit kernels' needs).
bool hasAvx2Fma();

}  // namespace quorvane::nn
