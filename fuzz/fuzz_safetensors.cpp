// A safetensors file from the network: the reader must either hand out tensors whose views lie
// inside the input and convert them, or throw formats::Error; never crash or read out of bounds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/formats/safetensors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane::formats;
    // A copy of exactly `size` bytes, so that a read past the end is caught.
    const std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data),
                                       reinterpret_cast<const std::byte*>(data) + size);
    try {
        const SafetensorsFile file = SafetensorsFile::parse(bytes, "fuzz");
        for (const auto& [name, tensor] : file.tensors()) {
            if (tensor.bytes.size() != tensor.elements * dtypeBytes(tensor.dtype)) __builtin_trap();
            volatile float sink = 0;
            for (float v : SafetensorsFile::toFloat(tensor)) sink = sink + v;
        }
    } catch (const Error&) {
    }
    return 0;
}
