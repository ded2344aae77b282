/*
 * Builds a model.bin in memory and then serialises it. The public methods turn values into a
 * shape, a type code and raw payload bytes, and hand them to add, which refuses oversized payloads
 * and repeated names. Because the variables and aliases sit in ordered maps, the output does not
 * depend on the order of the calls. write changes nothing in the object and puts out the header,
 * the variables and the aliases in one pass.
 */
#include "engine/mt_import/ct2_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace quorvane::mt_import {

namespace {

template <typename T>
std::vector<std::uint8_t> rawBytes(const std::vector<T>& values) {
    // The size is in bytes, so three floats give 12.
    std::vector<std::uint8_t> out(values.size() * sizeof(T));
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Low byte first: 6 becomes 06 00 00 00.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// The 16-bit length counts the closing zero byte, so "abc" is written as 04 00, the three letters,
// 00, and the longest name has 65534 bytes.
void putString(std::vector<std::uint8_t>& out, const std::string& s) {
    if (s.size() + 1 > 0xFFFF) throw std::length_error("model.bin name too long");
    const auto n = std::uint16_t(s.size() + 1);
    out.push_back(std::uint8_t(n));
    out.push_back(std::uint8_t(n >> 8));
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

}  // namespace

void Ct2Writer::add(const std::string& name, Variable v) {
    if (v.payload.size() > 0xFFFFFFFFu)  // the format's byte count is 32 bits
        throw std::length_error("model.bin variable larger than 4 GiB: " + name);
    if (!variables_.emplace(name, std::move(v)).second)
        throw std::logic_error("model.bin variable written twice: " + name);
}

void Ct2Writer::floats(const std::string& name, std::vector<float> values, std::size_t rows,
                       std::size_t columns) {
    Variable v;
    // The shape comes from the arguments alone, so the caller must pass rows · columns values, or
    // rows values when columns is 0.
    v.shape = columns ? std::vector<std::uint32_t>{std::uint32_t(rows), std::uint32_t(columns)}
                      : std::vector<std::uint32_t>{std::uint32_t(rows)};
    v.payload = rawBytes(values);
    add(name, std::move(v));
}

void Ct2Writer::weight(const std::string& name, std::vector<float> values, std::size_t rows,
                       std::size_t columns, bool quantize) {
    if (!quantize) {
        floats(name, std::move(values), rows, columns);
        return;
    }
    std::vector<std::int8_t> q(values.size());
    std::vector<float> scales(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const float* row = values.data() + r * columns;
        float amax = 0;
        for (std::size_t c = 0; c < columns; ++c) amax = std::max(amax, std::fabs(row[c]));
        // A row with largest magnitude 0.5 gets scale 254, so 0.25 becomes 63.5 and is stored as
        // 64. Replacing a zero maximum with 127 avoids dividing by zero.
        const float scale = 127.0f / (amax == 0 ? 127.0f : amax);
        scales[r] = scale;
        for (std::size_t c = 0; c < columns; ++c) {
            // nearbyint rounds half to even in the default mode, as numpy's round does.
            const float x = std::clamp(std::nearbyint(row[c] * scale), -127.0f, 127.0f);
            q[r * columns + c] = static_cast<std::int8_t>(x);
        }
    }
    Variable v;
    v.shape = {std::uint32_t(rows), std::uint32_t(columns)};
    v.type = 1;
    v.payload = rawBytes(q);
    add(name, std::move(v));
    floats(name + "_scale", std::move(scales), rows, 0);
}

void Ct2Writer::int8Flag(const std::string& name, std::int8_t value) {
    // The shape stays empty, so write records a scalar with rank 0 and no dimensions.
    Variable v;
    v.type = 1;
    v.payload = {std::uint8_t(value)};
    add(name, std::move(v));
}

void Ct2Writer::int16Flag(const std::string& name, std::int16_t value) {
    Variable v;
    v.type = 2;
    v.payload = {std::uint8_t(value), std::uint8_t(std::uint16_t(value) >> 8)};
    add(name, std::move(v));
}

void Ct2Writer::floatScalar(const std::string& name, float value) {
    Variable v;
    v.payload = rawBytes(std::vector<float>{value});
    add(name, std::move(v));
}

// The target is not looked up, so it may be added later; a repeated alias replaces the earlier
// one.
void Ct2Writer::alias(const std::string& name, const std::string& target) {
    aliases_[name] = target;
}

bool Ct2Writer::write(std::ostream& stream) const {
    // The small parts go through a buffer; payloads are written where they lie.
    std::vector<std::uint8_t> out;
    auto flush = [&] {
        stream.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
        out.clear();
    };
    put32(out, 6);
    putString(out, spec_);
    put32(out, revision_);
    put32(out, std::uint32_t(variables_.size()));
    for (const auto& [name, v] : variables_) {
        putString(out, name);
        out.push_back(std::uint8_t(v.shape.size()));
        for (std::uint32_t d : v.shape) put32(out, d);
        out.push_back(v.type);
        put32(out, std::uint32_t(v.payload.size()));
        // The pending header must go out before its payload, which bypasses the buffer.
        flush();
        stream.write(reinterpret_cast<const char*>(v.payload.data()),
                     std::streamsize(v.payload.size()));
    }
    put32(out, std::uint32_t(aliases_.size()));
    for (const auto& [alias, target] : aliases_) {
        putString(out, alias);
        putString(out, target);
    }
    flush();
    return bool(stream);
}

}  // namespace quorvane::mt_import
