#pragma once

// Pieces shared by the test helpers that run a Python generator of model files once and keep
// what it wrote under a name derived from its arguments. Header-only, so that the engine tests
// can use it without linking any Qt code; needs QUORVANE_SOURCE_DIR, QUORVANE_BINARY_DIR and
// QUORVANE_PYTHON (quorvane_tests defines them).

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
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

// The build tree's folder for generated inputs of one kind (created): test-models/<kind>.
inline std::filesystem::path generatedFolder(const std::string& kind) {
    auto dir = std::filesystem::path(QUORVANE_BINARY_DIR) / "test-models" / kind;
    std::filesystem::create_directories(dir);
    return dir;
}

// Makes `path` (a file or a folder) unless it exists: runs the generator `script` (relative to
// the source tree) with `outputArguments(where)` and then `args`, where `where` is a private
// name beside `path` that is renamed into place when the generator is done, so test processes
// running in parallel never see half an output. When another process was first, its output
// stays. Throws when the generator fails.
inline void generateOnce(
    const std::filesystem::path& path, const std::string& script,
    const std::function<std::vector<std::string>(const std::filesystem::path&)>& outputArguments,
    const std::vector<std::string>& args) {
    namespace fs = std::filesystem;
    if (fs::exists(path)) return;
    const fs::path tmp = path.string() + "." + std::to_string(::getpid()) + ".tmp";
    fs::remove_all(tmp);
    // One BLAS thread: numpy's idle threads would otherwise spin on every core.
    std::string cmd = "OPENBLAS_NUM_THREADS=1 " + shellQuote(QUORVANE_PYTHON) + " " +
                      shellQuote(std::string(QUORVANE_SOURCE_DIR) + "/" + script);
    for (const auto& a : outputArguments(tmp)) cmd += " " + shellQuote(a);
    for (const auto& a : args) cmd += " " + shellQuote(a);
    if (std::system(cmd.c_str()) != 0) {
        fs::remove_all(tmp);
        throw std::runtime_error("generator failed: " + cmd);
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) fs::remove_all(tmp);  // a folder another process put there first
}

}  // namespace quorvane::test
