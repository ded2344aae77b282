#pragma once

#include <cstddef>
#include <vector>

namespace quorvane::mt {

class Transformer;
struct Workspace;
struct DecoderState;

struct SearchOptions {
    std::size_t beamSize = 4;
    float lengthPenalty = 0.2f;
    std::size_t maxLength = 256;
    int startToken = 1;
    int eosToken = 2;
    // Non-empty: the only tokens the output may hold (ascending ids), as a vocabulary map gives.
    std::vector<int> candidates;
};

struct Hypothesis {
    std::vector<int> tokens;     // without start and end tokens
    std::vector<int> alignment;  // per token: the source position it attended to most
    float score = 0;             // log-probability / length^penalty
};

// Beam search (beam 1 = greedy) over a batch of encoded sentences ([length][d] each),
// decoded together so each decoder step reads the weights once for all of them; a sentence
// leaves the batch when its best candidate ends or a full beam of hypotheses has ended.
// EOS is not allowed as the first token, so every translation has at least one token.
class BeamSearch {
  public:
    static std::vector<Hypothesis> run(const Transformer& model,
                                       const std::vector<std::vector<float>>& encoded,
                                       const SearchOptions& options, DecoderState& state,
                                       Workspace& ws);
};

}  // namespace quorvane::mt
