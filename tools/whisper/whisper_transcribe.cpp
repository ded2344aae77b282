// Transcribes audio with one ggml Whisper file, for trying models by hand and for measuring
// memory: prints each segment, the load and transcription times, and the peak resident memory.
//   whisper_transcribe <model.bin> [--threads N] [--language xx] [--max-tokens N]
//                      [--trim] (<samples.f32> | --seconds S | --list <paths.txt>)
// samples.f32 holds raw 16 kHz mono float32 samples; --seconds S makes S seconds of a test
// tone instead. --trim encodes only the audio context the utterance needs. --list transcribes
// every samples file named in paths.txt (one a line) with the model loaded once, and prints
// one line for each: "<path>\t<language>\t<text>".

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/whisper/whisper.h"

namespace {

// A rising tone with harmonics, to give the encoder something to read.
std::vector<float> readSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<float> samples(std::filesystem::file_size(path) / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

std::vector<float> testSignal(double seconds) {
    std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
    double phase = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / 16000;
        phase += 2 * 3.14159265358979 * (200 + 40 * t) / 16000;
        out[i] = static_cast<float>(0.2 * std::sin(phase) + 0.1 * std::sin(3 * phase));
    }
    return out;
}

long peakResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvane::whisper;
    if (argc < 3) {
        std::cerr
            << "usage: whisper_transcribe <model.bin> [--threads N] [--language xx] "
               "[--max-tokens N] [--trim] (<samples.f32> | --seconds S | --list <paths.txt>)\n";
        return 2;
    }
    LoadOptions load;
    DecodeOptions options;
    std::vector<float> samples;
    std::string list;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) {
            load.threads = std::atoi(argv[++i]);
        } else if (a == "--language" && i + 1 < argc) {
            options.language = argv[++i];
        } else if (a == "--max-tokens" && i + 1 < argc) {
            options.maxTokens = std::atoi(argv[++i]);
        } else if (a == "--trim") {
            options.trimAudioContext = true;
        } else if (a == "--seconds" && i + 1 < argc) {
            samples = testSignal(std::atof(argv[++i]));
        } else if (a == "--list" && i + 1 < argc) {
            list = argv[++i];
        } else {
            try {
                samples = readSamples(a);
            } catch (const std::exception& e) {
                std::cerr << "error: " << e.what() << "\n";
                return 1;
            }
        }
    }
    try {
        const auto t0 = std::chrono::steady_clock::now();
        const auto model = Model::load(argv[1], load);
        if (!list.empty()) {
            std::ifstream paths(list);
            std::string path;
            while (std::getline(paths, path)) {
                std::string language, text;
                for (const Segment& s : model->transcribe(readSamples(path), options)) {
                    language = s.language;
                    text += s.text;
                }
                std::cout << path << '\t' << language << '\t' << text << std::endl;
            }
            return 0;
        }
        const auto t1 = std::chrono::steady_clock::now();
        const auto segments = model->transcribe(samples, options);
        const auto t2 = std::chrono::steady_clock::now();
        for (const Segment& s : segments)
            std::cout << "[" << s.language << "] " << s.text << "  (avg log-prob " << s.avgLogProb
                      << ")\n";
        const double fileMb = double(model->info().fileBytes) / 1e6;
        std::cerr << "load " << std::chrono::duration<double, std::milli>(t1 - t0).count()
                  << " ms, transcribe "
                  << std::chrono::duration<double, std::milli>(t2 - t1).count() << " ms, peak RSS "
                  << double(peakResidentKb()) * 1024 / 1e6 << " MB, file " << fileMb << " MB\n";
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
