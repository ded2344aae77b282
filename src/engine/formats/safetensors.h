#pragma once

// Reader of the safetensors container: an 8-byte little-endian header length N, N bytes of
// JSON describing each tensor (dtype, shape, data_offsets relative to the data buffer), then
// the data buffer. Files come from the network: every length, offset, shape and overlap is
// checked before a tensor is handed out, and tensors are views into the mapped file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats/error.h"

namespace quorvane::nn {
class MappedFile;
}

namespace quorvane::formats {

enum class DType { F64, F32, F16, BF16, I64, I32, I16, I8, U8, Bool };

// The dtype's name in the header ("F32", ...) and its size in bytes.
std::string_view dtypeName(DType type);
std::size_t dtypeBytes(DType type);
std::optional<DType> dtypeFromName(std::string_view name);

struct SafeTensor {
    std::string name;
    DType dtype;
    std::vector<std::int64_t> shape;   // outermost first, as in numpy/PyTorch
    std::uint64_t elements;            // product of shape (1 for a scalar)
    std::span<const std::byte> bytes;  // row-major, little-endian, elements × dtypeBytes
};

class SafetensorsFile {
  public:
    // Limits beyond which a header is refused as absurd rather than allocated for. Parsed, a
    // header of bare numbers takes about 60 times its size (120 bytes per 2-byte value); real
    // headers hold about 120 bytes per tensor (whisper-small: 479 tensors, 55 kB), so 4 MiB
    // leaves room for 30 000 tensors while a crafted one costs at most a few hundred MB.
    static constexpr std::uint64_t kMaxHeaderBytes = 4u << 20;
    static constexpr std::size_t kMaxRank = 8;

    // Maps the file read-only. `name` is how messages call the file (default: its file name).
    static SafetensorsFile open(const std::filesystem::path& path, std::string name = {});
    // Parses bytes that the caller keeps alive for the lifetime of the result.
    static SafetensorsFile parse(std::span<const std::byte> bytes, std::string name);

    SafetensorsFile(SafetensorsFile&&) noexcept;
    SafetensorsFile& operator=(SafetensorsFile&&) noexcept;
    ~SafetensorsFile();

    const std::string& name() const { return name_; }
    const std::map<std::string, SafeTensor>& tensors() const { return tensors_; }
    const SafeTensor* find(const std::string& tensorName) const;
    // "__metadata__": string values only (others are ignored).
    const std::map<std::string, std::string>& metadata() const { return metadata_; }

    // The tensor's values as float32 (F32, F16, BF16, F64 and the integer types; Bool gives 0/1).
    // `out` must hold exactly tensor.elements values.
    static void toFloat(const SafeTensor& tensor, std::span<float> out);
    static std::vector<float> toFloat(const SafeTensor& tensor);

  private:
    SafetensorsFile() = default;
    void parseHeader(std::span<const std::byte> bytes);

    std::string name_;
    std::unique_ptr<nn::MappedFile> mapping_;
    std::map<std::string, SafeTensor> tensors_;
    std::map<std::string, std::string> metadata_;
};

}  // namespace quorvane::formats
