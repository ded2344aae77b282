/*
 * Turns the bytes of a model.bin into a table of named variables and aliases, leaving the payloads
 * where they are. read maps a file and parse adopts a buffer; both hand the bytes and their owner
 * to parseBytes, which walks them once with a Cursor and checks sizes and ranges before a variable
 * is stored. Look-ups then go through find, which follows aliases, and payload, toFloat, scalar
 * and byteString rely on the ranges checked during parsing.
 */
#include "engine/mt/model_file.h"

#include <bit>
#include <cstring>
#include <limits>

#include "engine/mt/translator_model.h"
#include "engine/nn/mapped_file.h"

namespace quorvane::mt {

static_assert(std::endian::native == std::endian::little,
              "model.bin is little-endian and is read with plain copies");

namespace {

constexpr std::size_t kMaxRank = 8;

// Reads fields in sequence and keeps pos_ at or below the size of the bytes, without which
// remaining() would wrap to a huge number. It stores a reference to the name used in errors, so
// that string must outlive it.
class Cursor {
  public:
    Cursor(std::span<const std::uint8_t> bytes, const std::string& what)
        : bytes_(bytes), what_(what) {}

    [[noreturn]] void fail(const std::string& why) const {
        throw Error(what_ + ": " + why + " (at byte " + std::to_string(pos_) + ")");
    }

    std::size_t remaining() const { return bytes_.size() - pos_; }
    std::size_t position() const { return pos_; }

    template <class T>
    T integer(const char* field) {
        T value;
        if (remaining() < sizeof(T)) fail(std::string("file ends inside ") + field);
        // Fields follow strings of any length and so may lie at any address; copying avoids a
        // misaligned read.
        std::memcpy(&value, bytes_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return value;
    }

    // The 16-bit length counts the terminating NUL: "abc" is stored as length 4 followed by four
    // bytes. A length of 1 therefore yields an empty string, while 0 is an error.
    std::string string(const char* field) {
        auto length = integer<std::uint16_t>(field);
        if (length == 0) fail(std::string("empty ") + field);
        if (remaining() < length) fail(std::string("file ends inside ") + field);
        const char* start = reinterpret_cast<const char*>(bytes_.data() + pos_);
        if (start[length - 1] != '\0') fail(std::string(field) + " is not NUL-terminated");
        std::string s(start, length - 1);
        if (s.find('\0') != std::string::npos) fail(std::string(field) + " holds a NUL byte");
        pos_ += length;
        return s;
    }

    // Does no check of its own; the caller must have compared n with remaining().
    void skip(std::size_t n) { pos_ += n; }

  private:
    std::span<const std::uint8_t> bytes_;
    const std::string& what_;
    std::size_t pos_ = 0;
};

}  // namespace

std::size_t itemSize(DataType type) {
    switch (type) {
        case DataType::float32:
            return 4;
        case DataType::int8:
            return 1;
        case DataType::int16:
            return 2;
        case DataType::int32:
            return 4;
        case DataType::float16:
            return 2;
        case DataType::bfloat16:
            return 2;
    }
    // Reached just for values outside the enum, which parseBytes refuses before it calls this.
    return 0;
}

// Moves the exponent from bias 15 to bias 127 and the 10 mantissa bits to the top of the 23-bit
// field. 0x3C00 has exponent 15, which becomes 127, giving 1.0.
float halfToFloat(std::uint16_t h) {
    std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1F;
    std::uint32_t mantissa = h & 0x3FF;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: renormalise
            // Shifts until the implicit leading bit appears at bit 10, lowering the exponent for
            // each extra shift. For 0x0001 that takes 10 shifts, so e = 9 and the exponent field
            // is 127 - 15 - 9 = 103, which is 2^-24.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400) == 0);
            bits = sign | std::uint32_t(127 - 15 - e) << 23 | (mantissa & 0x3FF) << 13;
        }
    } else if (exponent == 31) {
        // A zero mantissa gives infinity and any other a NaN whose payload bits are kept.
        bits = sign | 0x7F800000u | mantissa << 13;
    } else {
        bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    return std::bit_cast<float>(bits);
}

// A bfloat16 is the upper half of a float32, so 0x3F80 becomes 0x3F800000, which is 1.0.
float bfloat16ToFloat(std::uint16_t h) {
    return std::bit_cast<float>(std::uint32_t(h) << 16);
}

// An empty shape counts as one element and a zero dimension gives 0. The product is not checked
// here because parseBytes has already refused shapes that overflow.
std::size_t Variable::elements() const {
    std::size_t n = 1;
    for (std::size_t d : shape) n *= d;
    return n;
}

ModelFile ModelFile::read(const std::string& path) {
    std::shared_ptr<const nn::MappedFile> mapped;
    try {
        mapped = std::make_shared<const nn::MappedFile>(path);
    } catch (const std::runtime_error& e) {
        // Rethrown as Error so that callers handle mapping and parsing failures as one type.
        throw Error(e.what());
    }
    const auto bytes = mapped->bytes();
    return parseBytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                      std::move(mapped), path);
}

ModelFile ModelFile::parse(std::vector<std::uint8_t> bytes, const std::string& what) {
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    // The view is taken before the owner is moved; the vector stays in place on the heap, so the
    // span remains valid.
    const std::span<const std::uint8_t> view(*owned);
    return parseBytes(view, std::move(owned), what);
}

ModelFile ModelFile::parseBytes(std::span<const std::uint8_t> bytes,
                                std::shared_ptr<const void> owner, const std::string& what) {
    ModelFile file;
    file.owner_ = std::move(owner);
    file.bytes_ = bytes;
    Cursor in(file.bytes_, what);

    file.version_ = in.integer<std::uint32_t>("the binary version");
    if (file.version_ < 4 || file.version_ > 6)
        in.fail("unsupported binary version " + std::to_string(file.version_) +
                " (this engine reads versions 4 to 6)");
    file.spec_ = in.string("the architecture name");
    file.revision_ = in.integer<std::uint32_t>("the architecture revision");

    auto count = in.integer<std::uint32_t>("the variable count");
    // The smallest record is a 1-byte name, rank, type and size: 3 + 1 + 1 + 4 bytes.
    if (count > in.remaining() / 9) in.fail("variable count larger than the file");
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = in.string("a variable name");
        Variable v;
        auto rank = in.integer<std::uint8_t>("a variable rank");
        if (rank > kMaxRank) in.fail("variable " + name + " has rank " + std::to_string(rank));
        std::size_t elements = 1;
        bool overflow = false;
        for (int d = 0; d < rank; ++d) {
            std::size_t dim = in.integer<std::uint32_t>("a variable dimension");
            v.shape.push_back(dim);
            // Tested before multiplying, against the 32-bit limit of the size field. For 65536 x
            // 65536 the second step finds 65536 > 65535 and sets the flag. The flag stays set, so
            // whatever elements holds afterwards cannot make the record pass.
            if (dim != 0 && elements > std::numeric_limits<std::uint32_t>::max() / dim)
                overflow = true;
            elements *= dim;
        }
        auto type = in.integer<std::uint8_t>("a variable type");
        if (type > 5) in.fail("variable " + name + " has unknown type " + std::to_string(type));
        v.type = static_cast<DataType>(type);
        v.bytes = in.integer<std::uint32_t>("a variable size");
        // The stated size must match the shape exactly: float32 [2, 3] needs 24 bytes.
        if (overflow || elements * itemSize(v.type) != v.bytes)
            in.fail("variable " + name + ": size does not match its shape");
        if (v.bytes > in.remaining()) in.fail("variable " + name + " runs past the end");
        // The cursor started at the first byte of the file, so this position can be used directly
        // as an offset into bytes_.
        v.offset = in.position();
        in.skip(v.bytes);
        if (!file.variables_.emplace(name, std::move(v)).second)
            in.fail("variable " + name + " appears twice");
    }

    auto aliases = in.integer<std::uint32_t>("the alias count");
    if (aliases > in.remaining() / 8) in.fail("alias count larger than the file");
    for (std::uint32_t i = 0; i < aliases; ++i) {
        std::string alias = in.string("an alias name");
        std::string target = in.string("an alias target");
        // An alias may not reuse a variable's name, since resolve looks at variables first and the
        // alias would never be reached.
        if (file.variables_.count(alias) || !file.aliases_.emplace(alias, target).second)
            in.fail("alias " + alias + " is defined twice");
    }
    if (in.remaining() != 0) in.fail("unexpected bytes after the alias table");
    // Checked after the whole table is read, because an alias may point to another one that is
    // defined later.
    for (const auto& [alias, target] : file.aliases_)
        if (!file.find(alias)) throw Error(what + ": alias " + alias + " points to nothing");
    return file;
}

// Tries a variable, then an alias, then the alias of the name without its suffix. If a/weight is
// an alias of b/weight, a/weight_scale resolves to b/weight_scale without an alias of its own. At
// most 8 hops are followed, so a cycle ends in nullptr.
const Variable* ModelFile::resolve(const std::string& name, int depth) const {
    if (depth > 8) return nullptr;  // alias cycles
    if (auto it = variables_.find(name); it != variables_.end()) return &it->second;
    if (auto it = aliases_.find(name); it != aliases_.end()) return resolve(it->second, depth + 1);
    for (const char* suffix : {"_scale", "_zero"}) {
        std::size_t n = std::strlen(suffix);
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) {
            std::string base = name.substr(0, name.size() - n);
            if (auto it = aliases_.find(base); it != aliases_.end())
                return resolve(it->second + suffix, depth + 1);
        }
    }
    return nullptr;
}

const Variable* ModelFile::find(const std::string& name) const {
    return resolve(name, 0);
}

// Does nothing when the alias already resolves or the target does not, so existing names are never
// redirected and no dangling alias is added.
void ModelFile::addAlias(const std::string& alias, const std::string& target) {
    if (!find(alias) && find(target)) aliases_.emplace(alias, target);
}

std::span<const std::uint8_t> ModelFile::payload(const Variable& v) const {
    // Variables come from this file's table, whose ranges were checked when it was parsed;
    // subspan checks again in debug builds.
    return bytes_.subspan(v.offset, v.bytes);
}

// Converts stored numbers as they are, without applying any scale; callers combine them with the
// matching _scale. Items are copied out bytewise because payloads may be misaligned.
std::vector<float> ModelFile::toFloat(const Variable& v) const {
    std::size_t n = v.elements();
    std::vector<float> out(n);
    const std::uint8_t* p = payload(v).data();
    for (std::size_t i = 0; i < n; ++i) {
        switch (v.type) {
            case DataType::float32: {
                float f;
                std::memcpy(&f, p + 4 * i, 4);
                out[i] = f;
                break;
            }
            case DataType::int8:
                out[i] = static_cast<std::int8_t>(p[i]);
                break;
            case DataType::int16: {
                std::int16_t s;
                std::memcpy(&s, p + 2 * i, 2);
                out[i] = s;
                break;
            }
            case DataType::int32: {
                std::int32_t s;
                std::memcpy(&s, p + 4 * i, 4);
                // Integers beyond 2^24 may be rounded: 16777217 becomes 16777216.
                out[i] = static_cast<float>(s);
                break;
            }
            case DataType::float16:
            case DataType::bfloat16: {
                std::uint16_t h;
                std::memcpy(&h, p + 2 * i, 2);
                out[i] = v.type == DataType::float16 ? halfToFloat(h) : bfloat16ToFloat(h);
                break;
            }
        }
    }
    return out;
}

// Accepts shape [] as well as [1]. The value passes through float, so the double carries no more
// than float precision. A missing variable and one with several elements both give nullopt.
std::optional<double> ModelFile::scalar(const std::string& name) const {
    const Variable* v = find(name);
    if (!v || v->elements() != 1) return std::nullopt;
    return toFloat(*v)[0];
}

// The bytes are copied as they are, embedded NULs included. An empty variable gives an empty
// string, not nullopt, so callers must check for that themselves.
std::optional<std::string> ModelFile::byteString(const std::string& name) const {
    const Variable* v = find(name);
    if (!v || v->type != DataType::int8 || v->shape.size() > 1) return std::nullopt;
    auto bytes = payload(*v);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace quorvane::mt
