/*
 * Turns JSON text into a tree of JsonValue nodes by recursive descent. JsonValue::parse() runs a
 * short-lived JsonParser, whose document() reads one value and accepts nothing but whitespace
 * after it. value() picks the kind from the first character and calls itself for members and
 * items, while string() decodes escapes to UTF-8. They share the cursor pos_, which moves forward
 * through text_, and the first error throws JsonError at that position. Afterwards member() and
 * integer() read the finished tree.
 */
#include "engine/formats/json_value.h"

#include <cmath>
#include <cstdlib>

namespace quorvane::formats {

JsonError::JsonError(const std::string& what, std::size_t offset, const std::string& reason)
    : Error(what + ": invalid JSON at byte " + std::to_string(offset) + " (" + reason + ")"),
      offset_(offset),
      reason_(reason) {}

// Holds a view of the text and a reference to the name, so both must outlive it;
// JsonValue::parse() uses it within a single expression. pos_ must not pass text_.size(), or
// substr() in consume() would throw, so the end is checked before the cursor moves.
class JsonParser {
  public:
    JsonParser(std::string_view text, const std::string& what) : text_(text), what_(what) {}

    JsonValue document() {
        JsonValue v = value(0);
        skipSpace();
        if (pos_ != text_.size()) fail("unexpected text after the value");
        return v;
    }

  private:
    // The root has depth 0 and each nesting adds one, so a value at depth 64 is read and one at 65
    // is refused. This bounds the recursion of value() and with it the stack use.
    static constexpr int kMaxDepth = 64;

    [[noreturn]] void fail(const std::string& why) const { throw JsonError(what_, pos_, why); }

    void skipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    bool consume(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    JsonValue value(int depth) {
        if (depth > kMaxDepth) fail("nested too deeply");
        skipSpace();
        if (pos_ >= text_.size()) fail("unexpected end");
        JsonValue v;
        char c = text_[pos_];
        if (c == '{') {
            v.kind_ = JsonValue::Kind::object;
            ++pos_;
            skipSpace();
            // An empty object is accepted just here. Inside the loop a key is required after each
            // comma, so {"a":1,} is refused.
            if (consume("}")) return v;
            for (;;) {
                skipSpace();
                if (pos_ >= text_.size() || text_[pos_] != '"') fail("expected a key");
                std::string key = string();
                skipSpace();
                if (!consume(":")) fail("expected ':'");
                v.members_.insert_or_assign(std::move(key), value(depth + 1));
                skipSpace();
                if (consume("}")) return v;
                if (!consume(",")) fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            v.kind_ = JsonValue::Kind::array;
            ++pos_;
            skipSpace();
            // As with objects, the loop expects a value after each comma, so [1,] fails in value()
            // on the bracket.
            if (consume("]")) return v;
            for (;;) {
                v.items_.push_back(value(depth + 1));
                skipSpace();
                if (consume("]")) return v;
                if (!consume(",")) fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            v.kind_ = JsonValue::Kind::string;
            v.string_ = string();
            return v;
        }
        if (consume("true")) {
            v.kind_ = JsonValue::Kind::boolean;
            v.bool_ = true;
            return v;
        }
        if (consume("false")) {
            v.kind_ = JsonValue::Kind::boolean;
            return v;
        }
        if (consume("null")) return v;
        // Gathers a run of number characters and lets strtod judge it: 1-2 is taken whole, strtod
        // stops after the 1, and the mismatch with end fails. The copy in digits gives strtod the
        // terminating zero a string_view lacks. 1e999 becomes infinity and passes here; integer()
        // refuses it later.
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t start = pos_;
            while (pos_ < text_.size() &&
                   std::string_view("+-.eE0123456789").find(text_[pos_]) != std::string_view::npos)
                ++pos_;
            std::string digits(text_.substr(start, pos_ - start));
            char* end = nullptr;
            v.kind_ = JsonValue::Kind::number;
            v.number_ = std::strtod(digits.c_str(), &end);
            if (end != digits.c_str() + digits.size()) fail("bad number");
            return v;
        }
        fail("unexpected character");
    }

    // Reads four hex digits, highest first, shifting the code by four bits for each, so 00e9 gives
    // 0xE9. The length check up front covers all four reads.
    unsigned hex4() {
        if (pos_ + 4 > text_.size()) fail("short \\u escape");
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            char h = text_[pos_++];
            code <<= 4;
            if (h >= '0' && h <= '9')
                code |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                code |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                code |= unsigned(h - 'A' + 10);
            else
                fail("bad \\u escape");
        }
        return code;
    }

    // Picks the sequence length by range and spreads the bits six per continuation byte: 0x20AC
    // takes three bytes, E2 82 AC. string() has already joined or refused surrogates.
    static void appendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    std::string string() {
        ++pos_;  // opening quote
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) fail("unterminated string");
            char c = text_[pos_++];
            if (c == '"') return out;
            // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they
            // would count as control characters.
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) fail("unterminated escape");
            char e = text_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        if (!consume("\\u")) fail("lone surrogate");
                        unsigned low = hex4();
                        if (low < 0xDC00 || low >= 0xE000) fail("bad surrogate pair");
                        // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10)
                        // + 0x200 = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp < 0xE000) {
                        fail("lone surrogate");
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default:
                    fail("bad escape");
            }
        }
    }

    std::string_view text_;
    const std::string& what_;
    std::size_t pos_ = 0;
};

JsonValue JsonValue::parse(std::string_view text, const std::string& what) {
    return JsonParser(text, what).document();
}

const JsonValue* JsonValue::member(const std::string& key) const {
    auto it = members_.find(key);
    return it == members_.end() ? nullptr : &it->second;
}

std::optional<std::int64_t> JsonValue::integer(std::int64_t min, std::int64_t max) const {
    constexpr double kExact = 9007199254740992.0;  // 2^53: the first double that holds two integers
    if (kind_ != Kind::number || !std::isfinite(number_) || std::trunc(number_) != number_ ||
        std::fabs(number_) >= kExact)
        return std::nullopt;
    // The checks above make this cast exact and well defined: 1e3 arrives as 1000, while 1.5 and
    // infinity have already returned nullopt.
    const auto v = static_cast<std::int64_t>(number_);
    if (v < min || v > max) return std::nullopt;
    return v;
}

}  // namespace quorvane::formats
