#pragma once

// Random-weight models shaped like real ones, generated on first use under the build tree by
// the tools in tools/ (never committed), and the process's memory, for the engine benchmarks.

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::bench {

struct WhisperShape {
    const char* name;
    int state, heads, layers;
};
inline constexpr WhisperShape kWhisperBase{"base", 512, 8, 6};
inline constexpr WhisperShape kWhisperSmall{"small", 768, 12, 12};

// A ggml Whisper file of this shape and weight type ("f16", "q8_0", ...).
inline std::string whisperModel(const WhisperShape& s, const std::string& type) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(QUORVANE_BINARY_DIR) / "bench-models" / "whisper";
    fs::create_directories(dir);
    const fs::path path = dir / ("ggml-" + std::string(s.name) + "-" + type + ".bin");
    if (fs::exists(path)) return path.string();
    const fs::path tmp = path.string() + ".tmp" + std::to_string(::getpid());
    const std::string cmd = std::string(QUORVANE_PYTHON) + " " + QUORVANE_SOURCE_DIR +
                            "/tools/whisper/make_model.py --out '" + tmp.string() + "' --type " +
                            type + " --state " + std::to_string(s.state) + " --heads " +
                            std::to_string(s.heads) + " --enc-layers " + std::to_string(s.layers) +
                            " --dec-layers " + std::to_string(s.layers);
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("generator failed: " + cmd);
    fs::rename(tmp, path);
    return path.string();
}

struct TranslationShape {
    const char* name;
    const char* arguments;
};
// base: the Argos-trained packs; big: the larger ru packs.
inline constexpr TranslationShape kTranslationBase{
    "base", "--d-model 512 --ffn 2048 --heads 8 --enc-layers 6 --dec-layers 6 --vocab 32000"};
inline constexpr TranslationShape kTranslationBig{
    "big", "--d-model 1024 --ffn 4096 --heads 16 --enc-layers 6 --dec-layers 6 --vocab 32000"};

// An unpacked random int8 translation pack of this shape, steered to translate every message
// into one 40-piece sentence that ends with </s> (as bench_mt's packs).
inline std::string translationPack(const TranslationShape& shape) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(QUORVANE_BINARY_DIR) / "bench-data" / "mt" /
                         (std::string(shape.name) + "-steered");
    if (!fs::exists(dir / "model" / "model.bin")) {
        const std::string cmd =
            std::string(QUORVANE_PYTHON) + " '" + QUORVANE_SOURCE_DIR +
            "/tools/mt/make_ct2_model.py' --dtype int8 --out '" + dir.string() + "' " +
            shape.arguments +
            " --steer 'mayday mayday this is the vessel sea star we are taking water at position "
            "five miles south of the harbour and need immediate assistance four persons on board "
            "over'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("generator failed: " + cmd);
    }
    return dir.string();
}

// `seconds` of a speech-like test signal (a modulated tone in noise) at 16 kHz.
inline std::vector<float> speechLikeAudio(double seconds) {
    std::mt19937 gen(1);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = 0.3f * std::sin(static_cast<float>(i) * 0.17f) *
                     std::sin(static_cast<float>(i) * 0.0007f) +
                 noise(gen);
    }
    return out;
}

inline long residentBytes() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace quorvane::bench
