/*
 * Runs an encoder-decoder transformer over loaded weights. encode() turns source ids into one row
 * of floats per token, and startDecoding() takes those rows, prepares the cross-attention keys and
 * values, and resets the DecoderState. Each step() then feeds one token per beam and writes
 * log-probabilities, with reorder() between steps to choose which beams go on. restrictOutput()
 * has to come after startDecoding(), which clears the candidates. The methods are const: what
 * changes lives in the caller's DecoderState and in the Workspace, whose buffers are overwritten
 * from layer to layer.
 */
#include "engine/mt/transformer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "engine/mt/translator_model.h"
#include "engine/nn/attention.h"
#include "engine/nn/attention_rows.h"
#include "engine/nn/compute_pool.h"
#include "engine/nn/ops.h"
#include "engine/nn/parallel.h"

namespace quorvane::mt {

namespace {

// CTranslate2 never feeds more source tokens than this.
constexpr std::size_t kMaxInputLength = 1024;

// Gives step() something to bind its bias reference to when the projection is not tied, which
// avoids copying a vector.
const std::vector<float> kNoBias;

// Attention of one query row over `keys` keys, head by head: out[h] = softmax(scale ·
// q[h]·k[j][h]) · v[j][h]; k and v rows are `stride` floats apart, heads dh apart within a
// row; scores [heads][keys] receives the attention weights.
void attendHeads(const float* q, const float* k, const float* v, std::size_t stride,
                 std::size_t keys, std::size_t heads, std::size_t dh, float scale, float* scores,
                 float* out) {
    // Heads are slices of one row: with 512 floats and 8 heads dh is 64, so head 3 starts at float
    // 192 of the query, key, value and output rows alike.
    for (std::size_t h = 0; h < heads; ++h)
        nn::attendOne(q + h * dh, k + h * dh, v + h * dh, int(keys), int(dh), stride, scale,
                      scores + h * keys, out + h * dh);
}

}  // namespace

Transformer::Transformer(ModelFile& file, const ModelConfig& config, std::size_t sourceVocab,
                         std::size_t targetVocab, nn::ComputePool& pool)
    : pool_(pool), w_(TransformerWeights::load(file, config, sourceVocab, targetVocab)) {}

// PackModel cuts its ids to this length and encode() throws beyond it. A position table of 512
// rows gives 512, a larger one than the constant gives 1024.
std::size_t Transformer::maxSourceLength() const {
    return std::min(kMaxInputLength, w_.encoderEmbeddings.positions.out);
}

std::size_t Transformer::maxTargetLength() const {
    return w_.decoderEmbeddings.positions.out;
}

void Transformer::embed(const Embeddings& e, const Linear& table, const int* ids, std::size_t n,
                        std::size_t position, std::size_t positionStep, bool zeroFirst,
                        float* out) const {
    // Row r gets position + r * positionStep. encode() passes 0 and 1, so the rows are successive
    // places in one sentence; step() passes t and 0, so all beams stand at the same place.
    // zeroFirst clears all rows of the call, not just the first, and the position is still added
    // to them.
    for (std::size_t r = 0; r < n; ++r) {
        float* row = out + r * w_.d;
        if (zeroFirst)
            std::fill(row, row + w_.d, 0.0f);
        else
            table.row(static_cast<std::size_t>(ids[r]), e.scale, row);
        e.positions.addRow(position + r * positionStep, row);
    }
    if (e.norm) e.norm->apply(out, n, out);
}

void Transformer::feedForward(const LayerNorm& norm, const Linear& in, const Linear& out, float* x,
                              std::size_t rows, Workspace& ws) const {
    // x carries the residual. With pre-norm the normalised copy goes to ws.h, so x itself stays
    // untouched until the result is added; with post-norm the sum is normalised in place at the
    // end.
    const float* input = x;
    if (preNorm()) {
        ws.h.resize(rows * w_.d);
        norm.apply(x, rows, ws.h.data());
        input = ws.h.data();
    }
    ws.ffn.resize(rows * in.out);
    // Relu is applied inside the product itself.
    in.apply(input, rows, ws.ffn.data(), pool_, ws.scratch, w_.activation == nn::Activation::Relu);
    if (w_.activation != nn::Activation::Relu)
        nn::activate(w_.activation, ws.ffn.data(), ws.ffn.size());
    ws.proj.resize(rows * w_.d);
    out.apply(ws.ffn.data(), rows, ws.proj.data(), pool_, ws.scratch);
    nn::addInPlace(x, ws.proj.data(), rows * w_.d);
    if (!preNorm()) norm.apply(x, rows, x);
}

void Transformer::encode(const std::vector<int>& ids, std::vector<float>& out,
                         Workspace& ws) const {
    const std::size_t n = ids.size();
    const std::size_t dh = w_.d / w_.heads;
    // Both checks come before any table lookup, since the ids are used directly as row numbers.
    if (n == 0 || n > maxSourceLength()) throw Error("source length out of range");
    for (int id : ids)
        if (id < 0 || std::size_t(id) >= w_.encoderTable().out)
            throw Error("source token id out of range");
    std::vector<float>& x = out;
    x.resize(n * w_.d);
    // x is the caller's output vector, so the layers work in place on what encode() returns.
    embed(w_.encoderEmbeddings, w_.encoderTable(), ids.data(), n, 0, 1, false, x.data());
    for (const EncoderLayer& l : w_.encoder) {
        const float* input = x.data();
        if (preNorm()) {
            ws.h.resize(n * w_.d);
            l.selfNorm.apply(x.data(), n, ws.h.data());
            input = ws.h.data();
        }
        // One product yields query, key and value together, side by side in a row of 3 * d floats.
        ws.qkv.resize(n * 3 * w_.d);
        l.qkv.apply(input, n, ws.qkv.data(), pool_, ws.scratch);
        ws.attn.resize(n * w_.d);
        // One score buffer per thread slot, not per row: heads and length come from the
        // model and the text, and their product per row must not multiply by the length again.
        ws.scores.resize(nn::taskSlots(pool_, n) * w_.heads * n);
        // With d = 512 the rows lie 1536 floats apart: the query of token i starts at i * 1536,
        // the key of token j at 512 + j * 1536 and its value at 1024 + j * 1536.
        const float* qkv = ws.qkv.data();
        // Each token attends to all n tokens, without a mask. A task writes only its own row of
        // ws.attn and the score buffer of its slot, so tasks need no locking.
        nn::forEachTask(
            pool_, n,
            [&](std::size_t slot, std::size_t i) {
                attendHeads(qkv + i * 3 * w_.d, qkv + w_.d, qkv + 2 * w_.d, 3 * w_.d, n, w_.heads,
                            dh, l.queryScale, ws.scores.data() + slot * w_.heads * n,
                            ws.attn.data() + i * w_.d);
            },
            n * n * w_.d);
        ws.proj.resize(n * w_.d);
        l.selfOut.apply(ws.attn.data(), n, ws.proj.data(), pool_, ws.scratch);
        nn::addInPlace(x.data(), ws.proj.data(), n * w_.d);
        if (!preNorm()) l.selfNorm.apply(x.data(), n, x.data());
        feedForward(l.ffnNorm, l.ffnIn, l.ffnOut, x.data(), n, ws);
    }
    if (w_.encoderFinal) w_.encoderFinal->apply(x.data(), n, x.data());
}

void Transformer::startDecoding(const std::vector<std::vector<float>>& encoded, DecoderState& state,
                                Workspace& ws) const {
    const std::size_t layers = w_.decoder.size();
    state.sources.resize(encoded.size());
    state.longestSource = 0;
    state.beamSource.clear();
    for (std::size_t s = 0; s < encoded.size(); ++s) {
        DecoderState::Source& source = state.sources[s];
        // The length is recovered from the float count: 5120 floats at d = 512 are 10 tokens.
        source.length = encoded[s].size() / w_.d;
        if (source.length == 0) throw Error("empty encoded source");
        state.longestSource = std::max(state.longestSource, source.length);
        source.crossKv.resize(layers);
        for (std::size_t l = 0; l < layers; ++l) {
            // Keys and values of the source depend on neither the step nor the beam, so they are
            // computed once per layer here. Beams of one sentence share them through beamSource. A
            // row holds d key floats and then d value floats.
            source.crossKv[l].resize(source.length * 2 * w_.d);
            w_.decoder[l].crossKv.apply(encoded[s].data(), source.length, source.crossKv[l].data(),
                                        pool_, ws.scratch);
        }
        // Decoding starts with one beam per source; reorder() may change the number later.
        state.beamSource.push_back(int(s));
    }
    state.steps = 0;
    state.keys.resize(layers);
    state.values.resize(layers);
    // Clearing makes a reused state start at cache row 0 again.
    for (auto& layer : state.keys) layer.clear();
    for (auto& layer : state.values) layer.clear();
    state.history.assign(encoded.size(), {});
    state.candidates.clear();
    state.projection = Linear();
    state.projectionBias.clear();
}

void Transformer::restrictOutput(DecoderState& state, std::vector<int> candidates) const {
    const std::size_t vocab = targetVocab();
    // The ids must rise strictly, which also rules out duplicates: {5, 9, 9} throws. Column c of
    // the log-probabilities then stands for candidates[c].
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i] < 0 || std::size_t(candidates[i]) >= vocab ||
            (i > 0 && candidates[i] <= candidates[i - 1]))
            throw Error("output candidates out of range or out of order");
    state.candidates = std::move(candidates);
    // Drops an earlier restriction, so an empty list returns to the full vocabulary.
    state.projection = Linear();
    state.projectionBias.clear();
    if (state.candidates.empty()) return;
    // A tied projection uses the embedding table as output weights and keeps its bias apart, so
    // the bias entries are picked in the same order as the rows.
    if (w_.projectionTied) {
        state.projection = w_.decoderEmbeddings.table.selectRows(state.candidates);
        if (!w_.projectionBias.empty())
            for (int id : state.candidates)
                state.projectionBias.push_back(w_.projectionBias[std::size_t(id)]);
    } else {
        state.projection = w_.projection.selectRows(state.candidates);
    }
}

// Width of one beam's row in the log-probabilities; callers of step() size their buffer by it.
std::size_t Transformer::outputSize(const DecoderState& state) const {
    return state.candidates.empty() ? targetVocab() : state.candidates.size();
}

void Transformer::step(DecoderState& state, const int* tokens, float* logProbs, float* alignment,
                       Workspace& ws) const {
    const std::size_t beams = state.beams();
    const std::size_t t = state.steps;
    const std::size_t longest = state.longestSource;
    const std::size_t dh = w_.d / w_.heads;
    const std::size_t vocab = targetVocab();
    const std::size_t outputs = outputSize(state);
    // This and the next checks run before the history grows, so a call they reject leaves the
    // state as it was.
    if (t >= maxTargetLength()) throw Error("target longer than the position table");
    for (std::size_t b = 0; b < beams; ++b)
        if (tokens[b] < 0 || std::size_t(tokens[b]) >= vocab)
            throw Error("target token id out of range");
    // This step's rows of the caches: one per beam, after every earlier step's.
    const std::size_t firstRow = state.cacheRows() / w_.d;
    // The history stores row numbers as 32-bit values.
    if (firstRow + beams > std::numeric_limits<std::uint32_t>::max())
        throw Error("decoder cache too large");
    // Caches only grow, and the history says which rows belong to a beam. With one beam at step 0
    // and four from then on, step 1 fills rows 1 to 4 and step 2 starts at row 5. After this line
    // each history has t + 1 entries.
    for (std::size_t b = 0; b < beams; ++b) state.history[b].push_back(std::uint32_t(firstRow + b));

    ws.x.resize(beams * w_.d);
    float* x = ws.x.data();
    embed(w_.decoderEmbeddings, w_.decoderEmbeddings.table, tokens, beams, t, 0,
          w_.startFromZero && t == 0, x);
    ws.attn.resize(beams * w_.d);
    ws.proj.resize(beams * w_.d);
    // Sized here for the final norm as well, which writes to ws.h even if no layer did.
    ws.h.resize(beams * w_.d);
    // One buffer serves both attentions: self-attention needs t + 1 scores per beam and head,
    // cross-attention up to the longest source.
    ws.scores.resize(beams * w_.heads * std::max(longest, t + 1));

    for (std::size_t li = 0; li < w_.decoder.size(); ++li) {
        const DecoderLayer& l = w_.decoder[li];
        // Self-attention over this beam's own history.
        const float* input = x;
        if (preNorm()) {
            l.selfNorm.apply(x, beams, ws.h.data());
            input = ws.h.data();
        }
        ws.qkv.resize(beams * 3 * w_.d);
        l.qkv.apply(input, beams, ws.qkv.data(), pool_, ws.scratch);
        std::vector<float>& keys = state.keys[li];
        std::vector<float>& values = state.values[li];
        // Growing keeps the earlier rows but may move the buffer, so pointers into it are taken
        // only afterwards.
        keys.resize((firstRow + beams) * w_.d);
        values.resize((firstRow + beams) * w_.d);
        // The new rows must be in place before attention runs, because the history already lists
        // them: a token attends to itself as well as to its forerunners.
        for (std::size_t b = 0; b < beams; ++b) {
            const float* row = ws.qkv.data() + b * 3 * w_.d;
            std::copy(row + w_.d, row + 2 * w_.d,
                      keys.begin() + std::ptrdiff_t((firstRow + b) * w_.d));
            std::copy(row + 2 * w_.d, row + 3 * w_.d,
                      values.begin() + std::ptrdiff_t((firstRow + b) * w_.d));
        }
        // Split over (beam, head) pairs so that a single beam's heads share the threads too.
        nn::parallelForIfWorth(
            &pool_, beams * w_.heads, beams * (t + 1) * w_.d,
            [&](std::size_t first, std::size_t last) {
                // With 8 heads, i = 10 is beam 1, head 2. Each pair has its own slice of scores
                // and output, so threads never write to the same floats.
                for (std::size_t i = first; i < last; ++i) {
                    const std::size_t b = i / w_.heads, o = (i % w_.heads) * dh;
                    nn::attendRows(ws.qkv.data() + b * 3 * w_.d + o, keys.data() + o,
                                   values.data() + o, state.history[b].data(), int(t + 1), int(dh),
                                   w_.d, l.selfQueryScale, ws.scores.data() + i * (t + 1),
                                   ws.attn.data() + b * w_.d + o);
                }
            });
        l.selfOut.apply(ws.attn.data(), beams, ws.proj.data(), pool_, ws.scratch);
        nn::addInPlace(x, ws.proj.data(), beams * w_.d);
        if (!preNorm()) l.selfNorm.apply(x, beams, x);

        // Cross-attention over the encoded source.
        input = x;
        if (preNorm()) {
            l.crossNorm.apply(x, beams, ws.h.data());
            input = ws.h.data();
        }
        // The self-attention rows are no longer needed here, so the buffer is reused for queries
        // alone, d floats per beam.
        ws.qkv.resize(beams * w_.d);
        l.crossQuery.apply(input, beams, ws.qkv.data(), pool_, ws.scratch);
        nn::parallelForIfWorth(
            &pool_, beams * w_.heads, beams * longest * w_.d,
            [&](std::size_t first, std::size_t last) {
                for (std::size_t i = first; i < last; ++i) {
                    const std::size_t b = i / w_.heads, h = i % w_.heads, o = h * dh;
                    const DecoderState::Source& source =
                        state.sources[std::size_t(state.beamSource[b])];
                    const float* kv = source.crossKv[li].data();
                    // Scores keep the [beam][head][source] layout the alignment reads.
                    nn::attendOne(ws.qkv.data() + b * w_.d + o, kv + o, kv + w_.d + o,
                                  int(source.length), int(dh), 2 * w_.d, l.crossQueryScale,
                                  ws.scores.data() + b * w_.heads * longest + h * source.length,
                                  ws.attn.data() + b * w_.d + o);
                }
            });
        // Has to run inside the loop, since the next layer's self-attention overwrites ws.scores.
        // The result is the mean of the first alignmentHeads heads.
        if (alignment && li == w_.alignmentLayer) {
            for (std::size_t b = 0; b < beams; ++b) {
                const std::size_t src = state.sources[std::size_t(state.beamSource[b])].length;
                float* a = alignment + b * longest;
                // Rows are as wide as the longest source; for a shorter one the places past its
                // end stay 0.
                std::fill(a, a + longest, 0.0f);
                // Head blocks lie src floats apart, not longest: with a source of 7 tokens head 2
                // starts 14 floats into the beam's block.
                for (std::size_t h = 0; h < w_.alignmentHeads; ++h)
                    nn::addInPlace(a, ws.scores.data() + b * w_.heads * longest + h * src, src);
                for (std::size_t j = 0; j < src; ++j) a[j] /= float(w_.alignmentHeads);
            }
        }
        l.crossOut.apply(ws.attn.data(), beams, ws.proj.data(), pool_, ws.scratch);
        nn::addInPlace(x, ws.proj.data(), beams * w_.d);
        if (!preNorm()) l.crossNorm.apply(x, beams, x);

        feedForward(l.ffnNorm, l.ffnIn, l.ffnOut, x, beams, ws);
    }
    const float* out = x;
    if (w_.decoderFinal) {
        w_.decoderFinal->apply(x, beams, ws.h.data());
        out = ws.h.data();
    }
    // The output projection: one product over all beams, on the candidates' rows only when
    // the output is restricted.
    const bool restricted = !state.candidates.empty();
    const Linear& projection = restricted          ? state.projection
                               : w_.projectionTied ? w_.decoderEmbeddings.table
                                                   : w_.projection;
    const std::vector<float>& extraBias = restricted          ? state.projectionBias
                                          : w_.projectionTied ? w_.projectionBias
                                                              : kNoBias;
    projection.apply(out, beams, logProbs, pool_, ws.scratch);
    if (!extraBias.empty())
        for (std::size_t b = 0; b < beams; ++b)
            nn::addInPlace(logProbs + b * outputs, extraBias.data(), outputs);
    // Normalises over the columns present, so under a restriction the probabilities sum to 1 over
    // the candidates alone.
    nn::parallelForIfWorth(&pool_, beams, beams * outputs * 8, [&](std::size_t bb, std::size_t be) {
        for (std::size_t b = bb; b < be; ++b) nn::logSoftmax(logProbs + b * outputs, outputs);
    });
    // Advanced last, as the position and the history length of this step were both derived from
    // the old count.
    state.steps = t + 1;
}

void Transformer::reorder(DecoderState& state, const std::vector<int>& parents) const {
    const std::size_t beams = parents.size();
    // Built in spare buffers because a parent may be taken several times: parents {2, 0, 0}
    // continue old beam 2 once and old beam 0 twice, and writing in place would overwrite beam 0
    // before it is read. Only the row lists are copied; the cached keys and values stay where they
    // are, including rows no beam uses any more.
    state.spareHistory.resize(beams);
    state.spareSource.resize(beams);
    for (std::size_t b = 0; b < beams; ++b) {
        const auto parent = std::size_t(parents[b]);
        // A negative parent turns into a huge number in the cast and is caught here too. The swap
        // comes later, so the live beams are unchanged after a throw.
        if (parent >= state.beams()) throw Error("beam parent out of range");
        state.spareHistory[b] = state.history[parent];
        state.spareSource[b] = state.beamSource[parent];
    }
    // Swapping keeps the old buffers as spares, so their memory is used again at the next step.
    std::swap(state.history, state.spareHistory);
    std::swap(state.beamSource, state.spareSource);
}

}  // namespace quorvane::mt
