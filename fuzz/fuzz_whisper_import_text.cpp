// The text files of a transformers-layout Whisper folder from the network. The first byte picks
// the parser (config.json, vocab.json + added_tokens.json, tokenizer.json, generation_config.json,
// preprocessor_config.json, or a whole import of a folder holding the text as config.json and
// no weights), the rest is the file; each must either succeed or throw ImportError, never
// crash, read out of bounds or allocate without bound.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <unistd.h>

#include "engine/whisper_import/hub_files.h"
#include "engine/whisper_import/whisper_import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane::whisper_import;
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int nVocab = 51864 + data[0] / 6 % 3;
    try {
        switch (data[0] % 6) {
            case 0:
                parseConfig(text);
                break;
            case 1: {
                // vocab.json, then added_tokens.json after the first NUL byte.
                const auto split = text.find('\0');
                parseVocabJson(
                    text.substr(0, split),
                    split == std::string_view::npos ? std::string_view() : text.substr(split + 1),
                    nVocab);
                break;
            }
            case 2:
                parseTokenizerJson(text, nVocab);
                break;
            case 3:
                checkGenerationConfig(text, nVocab);
                break;
            case 4:
                checkPreprocessorConfig(text, 80);
                break;
            case 5: {
                namespace fs = std::filesystem;
                const fs::path folder =
                    fs::temp_directory_path() / ("fuzz-import-" + std::to_string(::getpid()));
                fs::create_directories(folder);
                std::ofstream(folder / "config.json", std::ios::binary)
                    .write(text.data(), static_cast<std::streamsize>(text.size()));
                try {
                    importFolder(folder, folder / "out.bin");
                } catch (const ImportError&) {
                    fs::remove_all(folder);
                    throw;
                }
                fs::remove_all(folder);
                break;
            }
        }
    } catch (const ImportError&) {
    }
    return 0;
}
