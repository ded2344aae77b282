#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/nn/compute_pool.h"
#include "engine/whisper/weights.h"

namespace quorvane::whisper {

struct Dims {
    int state = 0, audioHeads = 0, textHeads = 0, mels = 0, audioCtx = 0, textCtx = 0, vocab = 0;
    int encoderLayers = 0, decoderLayers = 0;
};

// The buffers of one transcription: encoder activations, the window's cross-attention K/V,
// the self-attention KV cache and decoder scratch. Sized once, so the decode loop never
// allocates. One per concurrent call.
struct InferenceState {
    InferenceState(const Dims& d, int threads);

    std::vector<float> mel;                  // M × 3000, mel-major
    std::vector<float> columns;              // im2col of the convolutions
    std::vector<float> conv;                 // 3000 × S
    std::vector<float> x, h, q, k, v, attn;  // A × S
    std::vector<float> mlp;                  // A × 4S
    std::vector<float> features;             // A × S: the encoder output
    std::vector<float> weights;              // one matrix expanded to float32
    std::vector<float> scores;               // per thread: attention rows

    std::vector<std::uint16_t> crossK, crossV;  // per decoder layer and head: A × hd, half floats
    std::vector<float> selfK, selfV;            // per decoder layer: T × S
    std::vector<float> dx, dh, dq, dk, dv, dattn, dmlp;  // kMaxBatch rows
    std::vector<float> hidden;        // kMaxBatch × S, normalised decoder output
    std::vector<float> logits;        // V: the current step
    std::vector<float> promptLogits;  // V: after the prompt, the start of every attempt
    std::vector<float> filtered;      // V: the step's logits after suppression

    int threads;
};

// Forward passes of the encoder and the decoder.
class Transformer {
  public:
    static constexpr int kMaxBatch = 16;
    static constexpr int kQueryBlock = 64;  // encoder attention rows per task

    Transformer(const Weights& w, const Dims& d, nn::ComputePool& pool)
        : w_(w), d_(d), pool_(pool) {}

    const Dims& dims() const { return d_; }

    // Encodes state.mel (M × 3000) into state.features, then the cross-attention K/V of
    // every decoder layer.
    void encode(InferenceState& s) const;

    // Runs tokens at positions pos0, pos0+1, … through the decoder, filling the KV cache, and
    // writes the final-normed hidden rows (tokens.size() × S) to `hidden`.
    void decode(InferenceState& s, std::span<const int> tokens, int pos0, float* hidden) const;

    // logits (V) = token_embedding · hidden row.
    void logits(const float* hidden, float* out) const;

  private:
    void encoderAttention(InferenceState& s) const;
    void decodeChunk(InferenceState& s, std::span<const int> tokens, int pos0, float* hidden) const;

    const Weights& w_;
    Dims d_;
    nn::ComputePool& pool_;
};

}  // namespace quorvane::whisper
