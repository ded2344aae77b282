/*
 * Supplies the import tests with model folders, shared or private. hubFolder derives the folder
 * name from the arguments and lets generateOnce run the script, so equal argument lists yield the
 * same folder. Tests that damage a folder work on a scratchCopy, which scratchPath places under a
 * directory named after the process id.
 */
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "engine/whisper_import/hub_folder.h"
#include "support/generator_command.h"

namespace quorvane::whisper_import::testing {

namespace fs = std::filesystem;

namespace {

fs::path baseDir() {
    return test::generatedFolder("whisper-import");
}

}  // namespace

fs::path hubFolder(const std::vector<std::string>& args) {
    const auto folder = baseDir() / ("h" + test::argumentsKey(args));
    test::generateOnce(
        folder, "tools/whisper/make_hf_model.py",
        [](const fs::path& out) {
            return std::vector<std::string>{"--folder", out, "--out", out / "reference.bin"};
        },
        args);
    return folder;
}

std::vector<std::string> tinyArgs(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--state",      "64", "--heads",       "2",  "--enc-layers", "2",
                                  "--dec-layers", "2",  "--vocab-count", "300"};
    // Extras come last: the English-only case repeats --vocab-count and relies on 50257 taking
    // effect over the 300 given here.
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
    // The damage test reuses one name for every case, so without this the files left by the
    // previous case would block or taint the copy.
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
