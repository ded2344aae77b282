#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace quorvane::mt_import {

// A CTranslate2 model.bin being assembled: named variables (float32 tensors, int8 tensors with
// their per-row scales, scalar flags) and aliases, written sorted by name in binary version 6.
class Ct2Writer {
  public:
    explicit Ct2Writer(std::string specName, std::uint32_t specRevision)
        : spec_(std::move(specName)), revision_(specRevision) {}

    // A float32 tensor [rows][columns] (columns 0: a vector of rows values).
    void floats(const std::string& name, std::vector<float> values, std::size_t rows,
                std::size_t columns);
    // A weight matrix [rows][columns]: stored as float32, or as int8 with "<name>_scale"
    // ([rows], float32) when quantize is set: scale = 127 / max|row| (1 for a zero row),
    // q = round-half-even(w · scale), as CTranslate2's converter quantizes.
    void weight(const std::string& name, std::vector<float> values, std::size_t rows,
                std::size_t columns, bool quantize);
    void int8Flag(const std::string& name, std::int8_t value);
    void int16Flag(const std::string& name, std::int16_t value);
    void floatScalar(const std::string& name, float value);
    void alias(const std::string& name, const std::string& target);

    // Writes the file; false when the stream fails.
    bool write(std::ostream& out) const;

  private:
    struct Variable {
        std::vector<std::uint32_t> shape;
        std::uint8_t type = 0;  // 0 float32, 1 int8, 2 int16
        std::vector<std::uint8_t> payload;
    };
    void add(const std::string& name, Variable v);

    std::string spec_;
    std::uint32_t revision_;
    std::map<std::string, Variable> variables_;
    std::map<std::string, std::string> aliases_;
};

}  // namespace quorvane::mt_import
