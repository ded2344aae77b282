#include "engine/mt/beam_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/mt/transformer.h"

namespace quorvane::mt {

namespace {

struct Beam {
    std::vector<int> tokens;
    std::vector<int> alignment;
    double logProb = 0;
};

struct Candidate {
    double logProb;
    int beam;
    int token;
};

float normalised(double logProb, std::size_t length, float penalty) {
    return static_cast<float>(logProb / std::pow(double(std::max<std::size_t>(length, 1)),
                                                 double(penalty)));
}

// The k best tokens of one row, best first, with a small insertion list.
void topK(const float* row, std::size_t vocab, std::size_t k, std::vector<int>& out) {
    out.clear();
    for (std::size_t v = 0; v < vocab; ++v) {
        if (out.size() == k && row[v] <= row[out.back()]) continue;
        if (std::isnan(row[v])) continue;
        if (out.size() == k) out.pop_back();
        auto pos = out.end();
        while (pos != out.begin() && row[*(pos - 1)] < row[v]) --pos;
        out.insert(pos, int(v));
    }
}

}  // namespace

Hypothesis BeamSearch::run(const Transformer& model, const std::vector<float>& encoded,
                           std::size_t sourceLength, const SearchOptions& options,
                           DecoderState& state, Workspace& ws) {
    const std::size_t k = std::max<std::size_t>(options.beamSize, 1);
    const std::size_t vocab = model.targetVocab();
    const std::size_t maxLength =
        std::min(std::max<std::size_t>(options.maxLength, 1), model.maxTargetLength());

    model.startDecoding(encoded, sourceLength, 1, state, ws);
    std::vector<Beam> live(1), next;
    std::vector<int> inputs{options.startToken};
    std::vector<Hypothesis> finished;
    std::vector<float> logProbs, alignment;
    std::vector<Candidate> candidates;
    std::vector<int> best, parents;

    for (std::size_t step = 0; step < maxLength; ++step) {
        const std::size_t beams = live.size();
        logProbs.resize(beams * vocab);
        alignment.resize(beams * sourceLength);
        model.step(state, inputs.data(), logProbs.data(), alignment.data(), ws);

        candidates.clear();
        for (std::size_t b = 0; b < beams; ++b) {
            float* row = logProbs.data() + b * vocab;
            if (step == 0) row[options.eosToken] = -std::numeric_limits<float>::infinity();
            topK(row, vocab, 2 * k, best);
            for (int token : best)
                candidates.push_back({live[b].logProb + row[token], int(b), token});
        }
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.logProb > b.logProb; });

        next.clear();
        parents.clear();
        inputs.clear();
        for (std::size_t rank = 0; rank < candidates.size() && next.size() < k; ++rank) {
            const Candidate& c = candidates[rank];
            if (std::isinf(c.logProb)) break;
            const Beam& parent = live[std::size_t(c.beam)];
            const float* a = alignment.data() + std::size_t(c.beam) * sourceLength;
            int attended = int(std::max_element(a, a + sourceLength) - a);
            if (c.token == options.eosToken) {
                if (rank < k) {
                    Hypothesis h{parent.tokens, parent.alignment, 0};
                    h.score = normalised(c.logProb, h.tokens.size() + 1, options.lengthPenalty);
                    finished.push_back(std::move(h));
                }
                continue;
            }
            Beam b = parent;
            b.tokens.push_back(c.token);
            b.alignment.push_back(attended);
            b.logProb = c.logProb;
            next.push_back(std::move(b));
            parents.push_back(c.beam);
            inputs.push_back(c.token);
        }
        if (finished.size() >= k || next.empty()) break;
        if (step + 1 == maxLength) {
            for (Beam& b : next) {
                Hypothesis h{std::move(b.tokens), std::move(b.alignment), 0};
                h.score = normalised(b.logProb, h.tokens.size(), options.lengthPenalty);
                finished.push_back(std::move(h));
            }
            break;
        }
        model.reorder(state, parents);
        std::swap(live, next);
    }
    if (finished.empty()) return {};
    return *std::max_element(finished.begin(), finished.end(),
                             [](const Hypothesis& a, const Hypothesis& b) {
                                 return a.score < b.score;
                             });
}

}  // namespace quorvane::mt
