#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::whisper_import::testing {

// A transformers-layout folder written by tools/whisper/make_hf_model.py with these arguments
// (--folder and --out are added); the ggml file of the same weights that make_model.py writes
// is reference.bin inside it. Generated once per build tree and argument list; safe when test
// processes run in parallel. Do not modify it: copy it with scratchCopy first.
std::filesystem::path hubFolder(const std::vector<std::string>& args);

// The tiny shape of the tests: S=64, 2 heads, 2+2 layers, 300 ordinary tokens, n_vocab 51865.
std::vector<std::string> tinyArgs(const std::vector<std::string>& extra);

// A fresh copy of `folder` in this process's scratch folder, named `name`.
std::filesystem::path scratchCopy(const std::filesystem::path& folder, const std::string& name);
// A path in this process's scratch folder (not created).
std::filesystem::path scratchPath(const std::string& name);

std::string readText(const std::filesystem::path& path);
void writeText(const std::filesystem::path& path, const std::string& text);

}  // namespace quorvane::whisper_import::testing
