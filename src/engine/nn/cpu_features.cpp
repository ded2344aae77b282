#include "engine/nn/cpu_features.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace quorvane::nn {

bool hasAvx2Fma() {
#if defined(__x86_64__)
    static const bool supported = [] {
        unsigned a, b, c, d;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        const bool fma = c & (1u << 12), osxsave = c & (1u << 27), avx = c & (1u << 28),
                   f16c = c & (1u << 29);
        if (!(fma && osxsave && avx && f16c)) return false;
        // The OS must save the YMM registers (XCR0 bits 1 and 2).
        unsigned lo, hi;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        if ((lo & 6u) != 6u) return false;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return (b & (1u << 5)) != 0;
    }();
    return supported;
#else
    return false;
#endif
}

}  // namespace quorvane::nn
