#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::mt {

// A parsed JSON document, just enough for config.json and vocabulary files. Parsing is
// strict and depth-limited because pack files come from the network.
class JsonValue {
  public:
    enum class Kind { null, boolean, number, string, array, object };

    // Throws Error("<what>: ...") on malformed input.
    static JsonValue parse(std::string_view text, const std::string& what);

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::null; }
    bool isString() const { return kind_ == Kind::string; }
    bool isBool() const { return kind_ == Kind::boolean; }
    bool isArray() const { return kind_ == Kind::array; }
    bool isObject() const { return kind_ == Kind::object; }

    bool boolean() const { return bool_; }
    double number() const { return number_; }
    const std::string& string() const { return string_; }
    const std::vector<JsonValue>& items() const { return items_; }
    // nullptr when absent or when this is not an object.
    const JsonValue* member(const std::string& key) const;

  private:
    friend class JsonParser;
    Kind kind_ = Kind::null;
    bool bool_ = false;
    double number_ = 0;
    std::string string_;
    std::vector<JsonValue> items_;
    std::map<std::string, JsonValue> members_;
};

}  // namespace quorvane::mt
