#pragma once

#include <string_view>

namespace quorvane::nn {

// What the CPU and the operating system together support, probed once per process. An
// instruction set counts only when the OS also saves its registers on a context switch (XCR0,
// read with XGETBV): a CPU that has AVX under an OS that does not save the YMM state must not
// run AVX code.
struct CpuFeatures {
    bool avx2 = false;        // AVX2 + FMA + F16C, YMM state saved
    bool avxVnni = false;     // AVX2 and the VEX-encoded byte dot products on 256 bits
    bool avx512vnni = false;  // AVX-512 F/BW/VL/VNNI, ZMM and mask state saved
    bool avx512f = false;     // AVX2 and AVX-512 Foundation, ZMM and mask state saved
};

const CpuFeatures& cpuFeatures();

// Shorthand for cpuFeatures().avx2, the switch of every 256-bit kernel.
inline bool hasAvx2Fma() {
    return cpuFeatures().avx2;
}

// The instruction sets the kernels are built for, best last. The library's one choice is
// bestKernelIsa(), made once from the probe above; tests may ask for any the CPU can run.
enum class KernelIsa { Portable, Avx2, AvxVnni, Avx512Vnni };

bool canRun(KernelIsa kernel);
KernelIsa bestKernelIsa();
std::string_view kernelIsaName(KernelIsa kernel);

}  // namespace quorvane::nn
