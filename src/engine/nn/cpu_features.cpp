/*
 * Reads the processor's feature bits and the register state the OS saves, and turns them into one
 * set of flags. The probe runs on the first call of cpuFeatures(), whose static keeps the result
 * for later calls. canRun() maps a kernel to one of those flags, and bestKernelIsa() caches the
 * first kernel that passes. On a processor other than x86-64 the flags stay false, which leaves
 * Portable.
 */
#include "engine/nn/cpu_features.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace quorvane::nn {

namespace {

CpuFeatures probe() {
    CpuFeatures f;
#if defined(__x86_64__)
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    const bool fma = c & (1u << 12), osxsave = c & (1u << 27), avx = c & (1u << 28),
               f16c = c & (1u << 29);
    // XGETBV raises an invalid-opcode fault unless the OS has enabled OSXSAVE, so this test has to
    // come before the asm.
    if (!(osxsave && avx)) return f;
    unsigned xcr0, xcr0High;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    // An XCR0 of 0x7 passes here but fails the ZMM test; 0xE7 passes both.
    const bool ymmSaved = (xcr0 & 0x6u) == 0x6u;                // SSE and AVX state
    const bool zmmSaved = ymmSaved && (xcr0 & 0xE0u) == 0xE0u;  // opmask, ZMM 0-15 high, 16-31
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return f;
    const bool avx2 = b & (1u << 5);
    const bool avx512f = b & (1u << 16), avx512bw = b & (1u << 30), avx512vl = b & (1u << 31);
    const bool vnni = c & (1u << 11);
    // The flags nest: avx512vnni implies avx512f, which implies avx2.
    f.avx2 = ymmSaved && avx2 && fma && f16c;
    f.avx512f = f.avx2 && zmmSaved && avx512f;
    f.avx512vnni = f.avx512f && avx512bw && avx512vl && vnni;
    // AVX-VNNI (the VEX form) is reported in leaf 7, sub-leaf 1, EAX bit 4.
    if (__get_cpuid_count(7, 1, &a, &b, &c, &d)) f.avxVnni = f.avx2 && (a & (1u << 4));
#endif
    return f;
}

}  // namespace

const CpuFeatures& cpuFeatures() {
    static const CpuFeatures features = probe();
    return features;
}

bool canRun(KernelIsa kernel) {
    const CpuFeatures& f = cpuFeatures();
    switch (kernel) {
        case KernelIsa::Portable:
            return true;
        case KernelIsa::Avx2:
            return f.avx2;
        case KernelIsa::AvxVnni:
            return f.avxVnni;
        case KernelIsa::Avx512Vnni:
            return f.avx512vnni;
    }
    return false;
}

KernelIsa bestKernelIsa() {
    static const KernelIsa best = [] {
        // The first match wins, so the order of this list is the preference.
        for (KernelIsa k : {KernelIsa::Avx512Vnni, KernelIsa::AvxVnni, KernelIsa::Avx2})
            if (canRun(k)) return k;
        return KernelIsa::Portable;
    }();
    return best;
}

std::string_view kernelIsaName(KernelIsa kernel) {
    switch (kernel) {
        case KernelIsa::Portable:
            return "portable";
        case KernelIsa::Avx2:
            return "avx2";
        case KernelIsa::AvxVnni:
            return "avx-vnni";
        case KernelIsa::Avx512Vnni:
            return "avx512-vnni";
    }
    return "?";
}

}  // namespace quorvane::nn
