#pragma once

// Pieces shared by the test helpers that run a Python generator of model files once and keep
// what it wrote under a name derived from its arguments.

#include <functional>
#include <string>
#include <vector>

namespace quorvane::test {

// `s` as one word for the shell.
inline std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A name for what the generator writes with these arguments.
inline std::string argumentsKey(const std::vector<std::string>& args) {
    std::string key;
    for (const auto& a : args) key += a + "\x1f";
    return std::to_string(std::hash<std::string>{}(key));
}

}  // namespace quorvane::test
