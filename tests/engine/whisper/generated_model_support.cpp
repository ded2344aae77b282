/*
 * Supplies the tests with generated model files, repeatable noise and plain file access. tinyModel
 * only assembles arguments for generatedModel, which derives the file name from them, so equal
 * argument lists share one file.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "engine/whisper/generated_model.h"
#include "support/generator_command.h"

namespace quorvane::whisper::testing {

std::string generatedModel(const std::vector<std::string>& args) {
    const auto path = test::generatedFolder("whisper") / ("m" + test::argumentsKey(args) + ".bin");
    // The output path is passed through the callback and not through args, so it does not
    // influence the key in the file name.
    test::generateOnce(
        path, "tools/whisper/make_model.py",
        [](const std::filesystem::path& out) {
            return std::vector<std::string>{"--out", out};
        },
        args);
    return path.string();
}

std::string tinyModel(const std::string& type, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--type", type,           "--state", "64",           "--heads",
                                  "2",      "--enc-layers", "2",       "--dec-layers", "2"};
    // Extra arguments enter the key too, so each steering list gets its own model file.
    args.insert(args.end(), extra.begin(), extra.end());
    return generatedModel(args);
}

std::vector<float> noise(double seconds, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(0.0f, 0.1f);
    // The length is cut to whole samples: 0.09 s gives 1440.
    std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
    for (auto& v : out) v = dist(gen);
    return out;
}

std::vector<char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string writeScratch(const std::string& name, const std::vector<char>& bytes) {
    // The process id keeps test processes running in parallel from overwriting each other's files.
    const auto dir = test::generatedFolder("whisper") / ("scratch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

}  // namespace quorvane::whisper::testing
