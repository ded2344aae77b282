#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvane::mt {

enum class DataType : std::uint8_t {
    float32 = 0,
    int8 = 1,
    int16 = 2,
    int32 = 3,
    float16 = 4,
    bfloat16 = 5
};

struct Variable {
    DataType type = DataType::float32;
    std::vector<std::size_t> shape;  // outermost first; empty for a scalar
    std::size_t offset = 0;          // payload position in the file (any alignment)
    std::size_t bytes = 0;           // checked against the file: offset + bytes <= file size

    std::size_t elements() const;
    std::size_t dim(std::size_t i) const { return i < shape.size() ? shape[i] : 0; }
};

// The variables and aliases of a CTranslate2 model.bin (binary versions 4 to 6). Every count,
// size and string in the file is checked against the file before it is used, so a damaged or
// hostile file gives Error with a readable message and never a crash or a huge allocation.
class ModelFile {
  public:
    // Maps the file read-only: weights are used where they lie, and pages are read when first
    // touched. The file must not change while a model holds it (an installed pack does not).
    static ModelFile read(const std::string& path);
    static ModelFile parse(std::vector<std::uint8_t> bytes, const std::string& what);

    std::uint32_t binaryVersion() const { return version_; }
    const std::string& specName() const { return spec_; }
    std::uint32_t specRevision() const { return revision_; }

    // Resolves aliases (including the "_scale" companions of an aliased weight); nullptr when
    // absent.
    const Variable* find(const std::string& name) const;
    bool contains(const std::string& name) const { return find(name) != nullptr; }
    const std::map<std::string, Variable>& variables() const { return variables_; }

    // Maps a legacy name onto an existing variable unless the name already resolves.
    void addAlias(const std::string& alias, const std::string& target);

    // Any numeric type, converted to float (int8/int16 weights are returned as stored integers
    // unless dequantized by the caller).
    std::vector<float> toFloat(const Variable& v) const;
    std::span<const std::uint8_t> payload(const Variable& v) const;
    // Owns the file's bytes (the mapping): holders of payload pointers keep it to keep them valid.
    std::shared_ptr<const void> storage() const { return owner_; }

    // Scalars (rank 0, or one element) of any numeric type; nullopt when absent.
    std::optional<double> scalar(const std::string& name) const;
    // Old files keep strings as int8 byte arrays.
    std::optional<std::string> byteString(const std::string& name) const;

  private:
    static ModelFile parseBytes(std::span<const std::uint8_t> bytes,
                                std::shared_ptr<const void> owner, const std::string& what);
    const Variable* resolve(const std::string& name, int depth) const;

    std::shared_ptr<const void> owner_;
    std::span<const std::uint8_t> bytes_;
    std::uint32_t version_ = 0;
    std::string spec_;
    std::uint32_t revision_ = 0;
    std::map<std::string, Variable> variables_;
    std::map<std::string, std::string> aliases_;
};

std::size_t itemSize(DataType type);
float halfToFloat(std::uint16_t h);
float bfloat16ToFloat(std::uint16_t h);

}  // namespace quorvane::mt
