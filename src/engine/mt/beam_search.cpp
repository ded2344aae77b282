/*
 * Turns encoded sentences into their best-scoring token sequences by stepping them through the
 * decoder together. At each step the model fills one row of log-probabilities per live beam, topK
 * picks the best entries of each row, and a sentence's pooled candidates become finished
 * hypotheses or its next beams. The decoder state, the input tokens and the live beams must keep
 * the same row order, sentence after sentence; parents and reorder maintain it. At the end the
 * finished hypothesis with the highest normalised score is taken for each sentence.
 */
#include "engine/mt/beam_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/mt/transformer.h"
#include "engine/nn/cpu_features.h"
#include "engine/nn/simd.h"

namespace quorvane::mt {

namespace {

// A partial translation. Tokens and alignment grow together, one entry each per step; logProb is
// the plain sum and is normalised only when the beam ends.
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

// The sum is negative or zero, so a larger divisor lifts longer outputs: -2 over 4 tokens with
// penalty 0.5 gives -1. Length 0 counts as 1, which avoids a division by zero.
float normalised(double logProb, std::size_t length, float penalty) {
    return static_cast<float>(logProb /
                              std::pow(double(std::max<std::size_t>(length, 1)), double(penalty)));
}

// Whether any of row[0..8) beats `threshold` (NaN never does).
#ifdef QUORVANE_X86
QUORVANE_AVX2 bool anyAbove8(const float* row, float threshold) {
    const __m256 t = _mm256_set1_ps(threshold);
    return _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(row), t, _CMP_GT_OQ)) != 0;
}
#endif

bool anyAbove8Portable(const float* row, float threshold) {
    bool any = false;
    for (int i = 0; i < 8; ++i) any |= row[i] > threshold;
    return any;
}

// The k best tokens of one row, best first, with a small insertion list. Once the list is
// full, blocks of eight with nothing above its last entry are skipped at once: after the first
// few hundred tokens almost all are.
void topK(const float* row, std::size_t vocab, std::size_t k, std::vector<int>& out) {
    out.clear();
#ifdef QUORVANE_X86
    const bool avx2 = nn::hasAvx2Fma();
#endif
    auto insert = [&](std::size_t v) {
        // A tie with the last entry doesn't displace it, so lower indexes win: with k = 2 the row
        // {1, 3, 2, 3} ends as indexes 1 and 3, in that order.
        if (out.size() == k && row[v] <= row[out.back()]) return;
        if (std::isnan(row[v])) return;
        if (out.size() == k) out.pop_back();
        auto pos = out.end();
        while (pos != out.begin() && row[*(pos - 1)] < row[v]) --pos;
        out.insert(pos, int(v));
    };
    std::size_t v = 0;
    // Fills the list before the block loop, which reads out.back(). NaN entries add nothing, so
    // this may run through the whole row.
    for (; v < vocab && out.size() < k; ++v) insert(v);
    for (; v + 8 <= vocab; v += 8) {
        const float threshold = row[out.back()];
#ifdef QUORVANE_X86
        const bool any =
            avx2 ? anyAbove8(row + v, threshold) : anyAbove8Portable(row + v, threshold);
#else
        const bool any = anyAbove8Portable(row + v, threshold);
#endif
        if (!any) continue;
        // The threshold goes stale as entries are inserted, so insert compares each one with the
        // current last entry again.
        for (std::size_t u = v; u < v + 8; ++u) insert(u);
    }
    for (; v < vocab; ++v) insert(v);
}

}  // namespace

std::vector<Hypothesis> BeamSearch::run(const Transformer& model,
                                        const std::vector<std::vector<float>>& encoded,
                                        const SearchOptions& options, DecoderState& state,
                                        Workspace& ws) {
    const std::size_t k = std::max<std::size_t>(options.beamSize, 1);
    const std::size_t maxLength =
        std::min(std::max<std::size_t>(options.maxLength, 1), model.maxTargetLength());
    const std::size_t sentences = encoded.size();
    if (sentences == 0) return {};

    struct Sentence {
        std::vector<Beam> live, next;
        std::vector<Hypothesis> finished;
        bool done = false;
    };
    std::vector<Sentence> batch(sentences);
    // Starts with one empty beam per sentence, matching the single start token each gets in
    // inputs; k identical beams would only yield duplicates.
    for (Sentence& s : batch) s.live.resize(1);
    model.startDecoding(encoded, state, ws);
    model.restrictOutput(state, options.candidates);
    // Rows of log-probabilities are per candidate when the output is restricted.
    const std::size_t vocab = model.outputSize(state);
    auto tokenAt = [&](int index) {
        return state.candidates.empty() ? index : state.candidates[std::size_t(index)];
    };
    int eosIndex = options.eosToken;
    // Rows are indexed by candidate position here, so the end token needs its position too: with
    // candidates {2, 5, 9} and end token 2 it is 0. The binary search relies on ascending order.
    if (!state.candidates.empty()) {
        auto it =
            std::lower_bound(state.candidates.begin(), state.candidates.end(), options.eosToken);
        eosIndex = it != state.candidates.end() && *it == options.eosToken
                       ? int(it - state.candidates.begin())
                       : -1;  // never produced
    }
    std::vector<int> inputs(sentences, options.startToken);
    std::vector<float> logProbs, alignment;
    std::vector<Candidate> candidates;
    std::vector<int> best, parents, nextInputs;

    for (std::size_t step = 0; step < maxLength; ++step) {
        const std::size_t rows = state.beams();
        const std::size_t stride = state.longestSource;
        logProbs.resize(rows * vocab);
        alignment.resize(rows * stride);
        model.step(state, inputs.data(), logProbs.data(), alignment.data(), ws);

        parents.clear();
        nextInputs.clear();
        std::size_t row = 0;  // first row of the current sentence's beams
        bool anyLeft = false;
        for (Sentence& s : batch) {
            if (s.done) continue;
            candidates.clear();
            for (std::size_t b = 0; b < s.live.size(); ++b) {
                float* p = logProbs.data() + (row + b) * vocab;
                if (step == 0 && eosIndex >= 0)
                    p[eosIndex] = -std::numeric_limits<float>::infinity();
                // Only one entry of a row can be the end token, so taking 2k leaves enough others
                // to fill k beams even if every beam ends, provided the row has that many usable
                // entries.
                topK(p, vocab, 2 * k, best);
                for (int index : best)
                    candidates.push_back({s.live[b].logProb + p[index], int(b), tokenAt(index)});
            }
            // Stable, so equal sums keep the order of beams and the result is repeatable.
            std::stable_sort(
                candidates.begin(), candidates.end(),
                [](const Candidate& a, const Candidate& b) { return a.logProb > b.logProb; });
            s.next.clear();
            bool topFinished = false;
            for (std::size_t rank = 0; rank < candidates.size() && s.next.size() < k; ++rank) {
                const Candidate& c = candidates[rank];
                // Sorted best first, so everything after the first negative infinity is impossible
                // as well.
                if (std::isinf(c.logProb)) break;
                const Beam& parent = s.live[std::size_t(c.beam)];
                const float* a = alignment.data() + (row + std::size_t(c.beam)) * stride;
                // Alignment rows are as wide as the longest source in the batch; the maximum is
                // sought only within this sentence's own length.
                const std::size_t length =
                    state.sources[std::size_t(state.beamSource[row + std::size_t(c.beam)])].length;
                const int attended = int(std::max_element(a, a + length) - a);
                if (c.token == options.eosToken) {
                    topFinished = topFinished || rank == 0;
                    // An ending ranked below the first k is dropped, but it doesn't use up a place
                    // among the next beams either.
                    if (rank < k) {
                        Hypothesis h{parent.tokens, parent.alignment, 0};
                        h.score = normalised(c.logProb, h.tokens.size() + 1, options.lengthPenalty);
                        s.finished.push_back(std::move(h));
                    }
                    continue;
                }
                Beam b = parent;
                b.tokens.push_back(c.token);
                b.alignment.push_back(attended);
                b.logProb = c.logProb;
                s.next.push_back(std::move(b));
                // An index into the rows of the whole batch, not of this sentence, as reorder
                // needs it.
                parents.push_back(int(row) + c.beam);
            }
            // Counts the beams that were just decoded, so it must come before live is swapped.
            // Finished sentences have no rows and are skipped without advancing.
            row += s.live.size();
            // Done once the best candidate ends (the early exit of the usual decoders), or when
            // a full beam of hypotheses has ended.
            if (topFinished || s.finished.size() >= k || s.next.empty() || step + 1 == maxLength) {
                s.done = true;
                if (step + 1 == maxLength && s.finished.size() < k) {
                    for (Beam& b : s.next) {  // cut off at the length limit
                        Hypothesis h{std::move(b.tokens), std::move(b.alignment), 0};
                        h.score = normalised(b.logProb, h.tokens.size(), options.lengthPenalty);
                        s.finished.push_back(std::move(h));
                    }
                }
                // Its beams leave the batch.
                parents.resize(parents.size() - s.next.size());
                s.next.clear();
                continue;
            }
            // Pushed in the same order as parents, so each input token meets its own reordered
            // decoder row.
            for (const Beam& b : s.next) nextInputs.push_back(b.tokens.back());
            std::swap(s.live, s.next);
            anyLeft = true;
        }
        if (!anyLeft) break;
        model.reorder(state, parents);
        std::swap(inputs, nextInputs);
    }

    std::vector<Hypothesis> results;
    for (Sentence& s : batch) {
        // Happens when no candidate was possible; an empty hypothesis keeps the results lined up
        // with the input sentences.
        if (s.finished.empty()) {
            results.emplace_back();
            continue;
        }
        results.push_back(*std::max_element(
            s.finished.begin(), s.finished.end(),
            [](const Hypothesis& a, const Hypothesis& b) { return a.score < b.score; }));
    }
    return results;
}

}  // namespace quorvane::mt
