#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/mt/linear.h"
#include "engine/mt/transformer_weights.h"

namespace quorvane::nn {
class ComputePool;
}

namespace quorvane::mt {

class ModelFile;
struct ModelConfig;

// Buffers reused across the steps of one translation; one per concurrent call.
struct Workspace {
    std::vector<float> x, h, qkv, attn, proj, ffn, scores;
    LinearScratch scratch;
};

// Everything a batch of sentences needs while their beams are decoded together: each beam
// belongs to one source sentence, all beams are at the same step.
struct DecoderState {
    struct Source {
        std::size_t length = 0;
        std::vector<std::vector<float>> crossKv;  // [layer] → [length][2d]
    };
    std::vector<Source> sources;
    std::size_t longestSource = 0;  // row stride of the alignment output
    std::vector<int> beamSource;    // source index of each beam
    std::size_t steps = 0;          // positions already in the caches
    // Self-attention keys and values of every step of every beam, appended and never moved:
    // [layer] → [row][d]. history[b] lists the rows of beam b's hypothesis, one per step, so a
    // beam that continues another's hypothesis copies that list, not the cache.
    std::vector<std::vector<float>> keys, values;
    std::vector<std::vector<std::uint32_t>> history, spareHistory;
    std::vector<int> spareSource;
    // With a vocabulary map: the candidate tokens (ascending ids), the output projection
    // restricted to them, and its bias. Log-probabilities then come per candidate.
    std::vector<int> candidates;
    Linear projection;
    std::vector<float> projectionBias;

    std::size_t beams() const { return beamSource.size(); }
    std::size_t cacheRows() const { return keys.empty() ? 0 : keys[0].size(); }
};

// The forward pass of a CTranslate2 TransformerSpec model over its loaded weights.
class Transformer {
  public:
    Transformer(ModelFile& file, const ModelConfig& config, std::size_t sourceVocab,
                std::size_t targetVocab, nn::ComputePool& pool);

    std::size_t modelDim() const { return w_.d; }
    std::size_t heads() const { return w_.heads; }
    std::size_t targetVocab() const { return w_.decoderEmbeddings.table.out; }
    // Longest source the position table allows, and longest target.
    std::size_t maxSourceLength() const;
    std::size_t maxTargetLength() const;
    bool startsFromZeroEmbedding() const { return w_.startFromZero; }
    const TransformerWeights& weights() const { return w_; }

    // ids [n] → out [n][d].
    void encode(const std::vector<int>& ids, std::vector<float>& out, Workspace& ws) const;

    // Computes the cross-attention keys/values of each encoded sentence ([length][d] each)
    // once, and starts one beam per sentence with empty caches.
    void startDecoding(const std::vector<std::vector<float>>& encoded, DecoderState& state,
                       Workspace& ws) const;
    // Restricts the output of the decoding `state` to these tokens (ascending, in range); an
    // empty list lifts the restriction.
    void restrictOutput(DecoderState& state, std::vector<int> candidates) const;
    // Entries per row of step()'s log-probabilities: the vocabulary, or the candidates.
    std::size_t outputSize(const DecoderState& state) const;
    // Feeds one token per beam at position state.steps; writes log-probabilities
    // [beams][outputSize] and, if given, alignment [beams][state.longestSource] (the attention
    // of the alignment heads, zero past each beam's source).
    void step(DecoderState& state, const int* tokens, float* logProbs, float* alignment,
              Workspace& ws) const;
    // Beam b continues the history (and the sentence) of beam parents[b]; the beam count may
    // change.
    void reorder(DecoderState& state, const std::vector<int>& parents) const;

  private:
    void embed(const Embeddings& e, const Linear& table, const int* ids, std::size_t n,
               std::size_t position, std::size_t positionStep, bool zeroFirst, float* out) const;
    void feedForward(const LayerNorm& norm, const Linear& in, const Linear& out, float* x,
                     std::size_t rows, Workspace& ws) const;
    bool preNorm() const { return w_.norm == NormPlacement::Pre; }

    nn::ComputePool& pool_;
    TransformerWeights w_;
};

}  // namespace quorvane::mt
