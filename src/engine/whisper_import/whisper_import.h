#pragma once

// Importer of Whisper models in the transformers folder layout (config.json, model.safetensors,
// the tokenizer, generation_config.json), as the model hub and fine-tuning tools publish them,
// into the ggml Whisper file the recognition engine loads. No Qt, no application types.

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvane::whisper_import {

// Every failure is thrown as ImportError; what() is a Russian message for the user that names
// the file and what is wrong with it («config.json: нет поля d_model»).
class ImportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Thrown when ImportOptions::cancelled answered true; nothing is left of the output.
class ImportCancelled : public ImportError {
  public:
    ImportCancelled() : ImportError("импорт модели отменён") {}
};

// Storage of the weight matrices in the written file. 1-D tensors, conv biases and positional
// embeddings stay F32 and the conv kernels F16 (F32 in an all-F32 file), as ggml's converter
// and quantize tool write them; quantized matrices are made from their F16 values.
enum class WeightType { F32, F16, Q8_0, Q5_0 };

std::string_view weightTypeName(WeightType type);  // "f32", "f16", "q8_0", "q5_0"
std::optional<WeightType> weightTypeFromName(std::string_view name);

struct ImportOptions {
    WeightType type = WeightType::F16;
    // Called with the share of the work done, 0..1, from the importing thread.
    std::function<void(double)> progress;
    // Asked from the importing thread before each tensor is converted and before the written
    // file is checked; true ends the import with ImportCancelled. The longest wait is one
    // tensor (the token embedding: a fraction of a second for small).
    std::function<bool()> cancelled;
};

// Reads the model in `folder` and writes `outputFile` (its folder is created if needed, and
// removed again when the import fails or is cancelled and leaves it empty; the file appears
// complete or not at all). Checks every shape, size and token against
// config.json before writing, and loads the result with the engine's reader at the end.
// Returns outputFile.
std::filesystem::path importFolder(const std::filesystem::path& folder,
                                   const std::filesystem::path& outputFile,
                                   const ImportOptions& options = {});

// Where an import goes in the models folder: <modelsRoot>/whisper-<name>-<type>/
// ggml-<name>-<type>.bin, one model folder per weight type, named like the downloadable
// variants (whisper-small-q8_0 holds ggml-small-q8_0.bin).
std::filesystem::path importedModelFile(const std::filesystem::path& modelsRoot,
                                        std::string_view name, WeightType type);

// The model's name from its folder's name: lower case, characters other than a-z, 0-9, '.',
// '_' and '-' replaced by '-', a leading "whisper-" dropped ("whisper-tiny.en" -> "tiny.en");
// "model" when nothing is left.
std::string modelNameOfFolder(const std::filesystem::path& folder);

}  // namespace quorvane::whisper_import
