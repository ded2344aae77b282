#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats/error.h"

namespace quorvane::formats {

// Malformed JSON: what() is "<what>: invalid JSON at byte N (reason)"; offset() and reason()
// let a caller word its own message.
class JsonError : public Error {
  public:
    JsonError(const std::string& what, std::size_t offset, const std::string& reason);
    std::size_t offset() const { return offset_; }
    const std::string& reason() const { return reason_; }

  private:
    std::size_t offset_;
    std::string reason_;
};

// A parsed JSON document, just enough for config, vocabulary and tensor-index files. Parsing
// is strict and depth-limited because these files come from the network.
class JsonValue {
  public:
    enum class Kind { null, boolean, number, string, array, object };

    // Throws JsonError on malformed input.
    static JsonValue parse(std::string_view text, const std::string& what);

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::null; }
    bool isString() const { return kind_ == Kind::string; }
    bool isBool() const { return kind_ == Kind::boolean; }
    bool isNumber() const { return kind_ == Kind::number; }
    bool isArray() const { return kind_ == Kind::array; }
    bool isObject() const { return kind_ == Kind::object; }

    bool boolean() const { return bool_; }
    double number() const { return number_; }
    const std::string& string() const { return string_; }
    const std::vector<JsonValue>& items() const { return items_; }
    // nullptr when absent or when this is not an object.
    const JsonValue* member(const std::string& key) const;
    // The members of an object by key (a repeated key keeps its last value); empty otherwise.
    const std::map<std::string, JsonValue>& members() const { return members_; }

    // The number as an integer in [min, max], or nullopt when this is not a number, not whole,
    // or out of range (and never 2^53 or more, where doubles stop holding every integer).
    std::optional<std::int64_t> integer(std::int64_t min, std::int64_t max) const;

  private:
    friend class JsonParser;
    Kind kind_ = Kind::null;
    bool bool_ = false;
    double number_ = 0;
    std::string string_;
    std::vector<JsonValue> items_;
    std::map<std::string, JsonValue> members_;
};

}  // namespace quorvane::formats
