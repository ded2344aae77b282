// Translates text with one pack folder, for trying packs by hand:
//   mt_translate <pack folder> [--beam N] [--threads N] [--max-length N] [--repeat N] [text...]
// (stdin when no text). With --repeat the translation runs N times and the fastest is reported.
// With --pieces each line of the input is one sentence, and the output line is the model's
// best target pieces, space-separated (for comparing with other implementations token by token).

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "engine/mt/pack_model.h"
#include "engine/mt/translator_model.h"

namespace {

// The process's peak resident memory in MB (VmHWM), 0 when unknown.
long peakResidentMb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: mt_translate <pack folder> [--beam N] [--threads N] [--max-length N] "
                     "[--repeat N] [text...]\n";
        return 2;
    }
    quorvane::mt::LoadOptions load;
    quorvane::mt::TranslateOptions options;
    int repeat = 1;
    bool pieces = false;
    std::string text;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--beam" && i + 1 < argc) {
            options.beamSize = std::atoi(argv[++i]);
        } else if (a == "--threads" && i + 1 < argc) {
            load.threads = std::atoi(argv[++i]);
        } else if (a == "--max-length" && i + 1 < argc) {
            options.maxDecodingLength = std::atoi(argv[++i]);
        } else if (a == "--pieces") {
            pieces = true;
        } else if (a == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            text += (text.empty() ? "" : " ") + a;
        }
    }
    if (text.empty())
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    try {
        if (pieces) {
            const quorvane::mt::PackModel model(argv[1], load);
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                const auto best = model.search(model.sourceIds(line), options);
                for (std::size_t t = 0; t < best.tokens.size(); ++t)
                    std::cout << (t ? " " : "")
                              << model.targetVocabulary().token(std::size_t(best.tokens[t]));
                std::cout << "\n";
            }
            return 0;
        }
        auto t0 = std::chrono::steady_clock::now();
        auto model = quorvane::mt::TranslatorModel::load(argv[1], load);
        auto t1 = std::chrono::steady_clock::now();
        std::string out;
        double best = 0;
        for (int r = 0; r < repeat; ++r) {
            const auto start = std::chrono::steady_clock::now();
            out = model->translate(text, options);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            best = r == 0 ? ms : std::min(best, ms);
        }
        std::cout << out << "\n";
        std::cerr << "load " << std::chrono::duration<double, std::milli>(t1 - t0).count()
                  << " ms, translate " << best << " ms, peak " << peakResidentMb() << " MB\n";
    } catch (const quorvane::mt::Error& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
