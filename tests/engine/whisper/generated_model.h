#pragma once

#include <string>
#include <vector>

namespace quorvane::whisper::testing {

// Path of a model made by tools/whisper/make_model.py with these arguments (the output path
// is added). Generated once per build tree and argument list; safe when test processes run
// in parallel.
std::string generatedModel(const std::vector<std::string>& args);

// The tiny shape used by most tests: S=64, 2 heads, 2+2 layers, multilingual vocabulary.
std::string tinyModel(const std::string& type = "f16", const std::vector<std::string>& extra = {});

// `seconds` of 16 kHz Gaussian noise (σ 0.1), reproducible for a seed.
std::vector<float> noise(double seconds, unsigned seed = 7);

// Reads a whole file / writes bytes to a new file in the test scratch folder.
std::vector<char> readFile(const std::string& path);
std::string writeScratch(const std::string& name, const std::vector<char>& bytes);

}  // namespace quorvane::whisper::testing
