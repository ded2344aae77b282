#pragma once

#include <optional>
#include <string>

namespace quorvane::mt {

class ModelFile;

// The tokens and options of a sequence-to-sequence model: config.json when the folder has
// one, otherwise the settings older converters stored inside model.bin.
struct ModelConfig {
    bool addSourceBos = false;
    bool addSourceEos = false;
    std::string bosToken = "<s>";
    std::string eosToken = "</s>";
    std::string unkToken = "<unk>";
    std::optional<std::string> decoderStartToken = "<s>";  // nullopt: the caller's prefix
    std::optional<double> layerNormEpsilon;

    static ModelConfig load(const std::string& modelDir, const ModelFile& file);
};

}  // namespace quorvane::mt
