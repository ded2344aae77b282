#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "engine/whisper_import/hub_folder.h"
#include "support/generator_command.h"

namespace quorvane::whisper_import::testing {

namespace fs = std::filesystem;

namespace {

using quorvane::test::argumentsKey;
using quorvane::test::shellQuote;

fs::path baseDir() {
    auto dir = fs::path(QUORVANE_BINARY_DIR) / "test-models" / "whisper-import";
    fs::create_directories(dir);
    return dir;
}

}  // namespace

fs::path hubFolder(const std::vector<std::string>& args) {
    const auto folder = baseDir() / ("h" + argumentsKey(args));
    if (fs::exists(folder)) return folder;
    // Write under a private name, then rename: parallel tests never see half a folder.
    const auto tmp = fs::path(folder.string() + "." + std::to_string(::getpid()) + ".tmp");
    fs::remove_all(tmp);
    std::string cmd =
        "OPENBLAS_NUM_THREADS=1 " + shellQuote(QUORVANE_PYTHON) + " " +
        shellQuote(std::string(QUORVANE_SOURCE_DIR) + "/tools/whisper/make_hf_model.py") +
        " --folder " + shellQuote(tmp.string()) + " --out " +
        shellQuote((tmp / "reference.bin").string());
    for (const auto& a : args) cmd += " " + shellQuote(a);
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("folder generator failed: " + cmd);
    std::error_code ec;
    fs::rename(tmp, folder, ec);
    if (ec) fs::remove_all(tmp);  // another process was first
    return folder;
}

std::vector<std::string> tinyArgs(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--state",      "64", "--heads",       "2",  "--enc-layers", "2",
                                  "--dec-layers", "2",  "--vocab-count", "300"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

fs::path scratchPath(const std::string& name) {
    const auto dir = baseDir() / ("scratch-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / name;
}

fs::path scratchCopy(const fs::path& folder, const std::string& name) {
    const fs::path copy = scratchPath(name);
    fs::remove_all(copy);
    fs::copy(folder, copy, fs::copy_options::recursive);
    return copy;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace quorvane::whisper_import::testing
