#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>

#include "engine/whisper/generated_model.h"
#include "support/generator_command.h"

namespace quorvane::whisper::testing {

namespace {

using quorvane::test::argumentsKey;
using quorvane::test::shellQuote;

std::filesystem::path modelDir() {
    auto dir = std::filesystem::path(QUORVANE_BINARY_DIR) / "test-models" / "whisper";
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

std::string generatedModel(const std::vector<std::string>& args) {
    const auto name = "m" + argumentsKey(args) + ".bin";
    const auto path = modelDir() / name;
    if (std::filesystem::exists(path)) return path.string();
    // Write under a private name, then rename: parallel tests never see half a file.
    const auto tmp = modelDir() / (name + "." + std::to_string(::getpid()) + ".tmp");
    // One BLAS thread: numpy's idle threads would otherwise spin on every core.
    std::string cmd =
        "OPENBLAS_NUM_THREADS=1 " + shellQuote(QUORVANE_PYTHON) + " " +
        shellQuote(std::string(QUORVANE_SOURCE_DIR) + "/tools/whisper/make_model.py") + " --out " +
        shellQuote(tmp.string());
    for (const auto& a : args) cmd += " " + shellQuote(a);
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("model generator failed: " + cmd);
    std::filesystem::rename(tmp, path);
    return path.string();
}

std::string tinyModel(const std::string& type, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--type", type,           "--state", "64",           "--heads",
                                  "2",      "--enc-layers", "2",       "--dec-layers", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return generatedModel(args);
}

std::vector<float> noise(double seconds, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(0.0f, 0.1f);
    std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
    for (auto& v : out) v = dist(gen);
    return out;
}

std::vector<char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string writeScratch(const std::string& name, const std::vector<char>& bytes) {
    const auto dir = modelDir() / ("scratch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

}  // namespace quorvane::whisper::testing
