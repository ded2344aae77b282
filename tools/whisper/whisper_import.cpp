// Imports a transformers-layout Whisper folder into a ggml file, for trying the importer by
// hand and for measuring it: prints the file written, its size and the time taken.
//   whisper_import <folder> <out.bin> [f32|f16|q8_0|q5_0]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "engine/whisper_import/whisper_import.h"

int main(int argc, char** argv) {
    using namespace quorvane::whisper_import;
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: whisper_import <folder> <out.bin> [f32|f16|q8_0|q5_0]\n";
        return 2;
    }
    ImportOptions options;
    if (argc == 4) {
        const auto type = weightTypeFromName(argv[3]);
        if (!type) {
            std::cerr << "unknown type " << argv[3] << "\n";
            return 2;
        }
        options.type = *type;
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        const auto out = importFolder(argv[1], argv[2], options);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %.1f MiB in %.2f s\n", out.c_str(),
                    double(std::filesystem::file_size(out)) / (1 << 20), seconds);
    } catch (const ImportError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
