#pragma once

#include <deque>
#include <vector>

#include "engine/nn/weight_matrix.h"
#include "engine/whisper/model_file.h"

namespace quorvane::whisper {

struct Linear {
    nn::WeightMatrix w;
    const float* bias = nullptr;  // absent for the attention key projections
};

struct Norm {
    const float* gain = nullptr;
    const float* bias = nullptr;
};

struct AttentionWeights {
    Norm norm;
    Linear query, key, value, out;
};

struct EncoderLayer {
    AttentionWeights attn;
    Norm mlpNorm;
    Linear fc1, fc2;
};

struct DecoderLayer {
    AttentionWeights self, cross;
    Norm mlpNorm;
    Linear fc1, fc2;
};

// Every tensor of the model, found by name and checked for shape and type. Matrices point
// into the mapped file in their stored type; the small float vectors are copied so that they
// are aligned.
struct Weights {
    const float* encoderPositions = nullptr;  // A × S
    nn::WeightMatrix conv1, conv2;            // S × 3M, S × 3S ([out][in][tap])
    const float* conv1Bias = nullptr;
    const float* conv2Bias = nullptr;
    std::vector<EncoderLayer> encoder;
    Norm encoderNorm;
    const float* decoderPositions = nullptr;  // T × S
    nn::WeightMatrix tokenEmbedding;          // V × S, also the output projection
    std::vector<DecoderLayer> decoder;
    Norm decoderNorm;

    std::deque<std::vector<float>> owned;  // storage of the copied vectors
};

// Throws Error naming the first missing, unknown, misshapen or mistyped tensor.
void bindWeights(const ModelFile& file, Weights& out);

}  // namespace quorvane::whisper
