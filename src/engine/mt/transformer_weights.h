#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "engine/mt/linear.h"
#include "engine/nn/ops.h"

namespace quorvane::mt {

class ModelFile;
struct ModelConfig;

// Where each sub-layer normalises: before it (the input of attention and FFN; a final norm
// closes each stack) or after the residual sum.
enum class NormPlacement { Pre, Post };

struct LayerNorm {
    std::vector<float> gamma, beta;  // no beta: RMS norm
    float epsilon = 1e-5f;
    void apply(const float* x, std::size_t rows, float* y) const;
};

struct EncoderLayer {
    LayerNorm selfNorm, ffnNorm;
    Linear qkv, selfOut, ffnIn, ffnOut;
    float queryScale = 1;
};

struct DecoderLayer {
    LayerNorm selfNorm, crossNorm, ffnNorm;
    Linear qkv, selfOut, crossQuery, crossKv, crossOut, ffnIn, ffnOut;
    float selfQueryScale = 1, crossQueryScale = 1;
};

struct Embeddings {
    Linear table;  // [vocab][d]
    float scale = 1;
    Linear positions;  // [rows][d], a table of the file or a generated one
    std::optional<LayerNorm> norm;
};

// Every weight and variant of a CTranslate2 TransformerSpec model (both the pre-norm and the
// post-norm family), read and checked once; dimensions come from the tensors.
struct TransformerWeights {
    std::size_t d = 0, heads = 0;
    NormPlacement norm = NormPlacement::Pre;
    nn::Activation activation = nn::Activation::Relu;
    bool startFromZero = false;
    std::size_t alignmentLayer = 0, alignmentHeads = 1;
    Embeddings encoderEmbeddings, decoderEmbeddings;
    std::vector<EncoderLayer> encoder;
    std::vector<DecoderLayer> decoder;
    std::optional<LayerNorm> encoderFinal, decoderFinal;
    // Tied models keep one copy of the embedding table for all three uses.
    bool encoderSharesTable = false;
    bool projectionTied = false;
    Linear projection;
    std::vector<float> projectionBias;

    // Throws Error naming the first missing, misshapen or unsupported part.
    static TransformerWeights load(ModelFile& file, const ModelConfig& config,
                                   std::size_t sourceVocab, std::size_t targetVocab);

    const Linear& encoderTable() const {
        return encoderSharesTable ? decoderEmbeddings.table : encoderEmbeddings.table;
    }
};

}  // namespace quorvane::mt
