#include "engine/whisper/transformer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/nn/attention.h"
#include "engine/nn/blas.h"
#include "engine/nn/linear.h"
#include "engine/nn/matvec.h"
#include "engine/nn/ops.h"
#include "engine/nn/parallel.h"

namespace quorvane::whisper {

namespace {

using std::size_t;

size_t z(int v) {
    return static_cast<size_t>(v);
}

}  // namespace

InferenceState::InferenceState(const Dims& d, int threadCount) : threads(std::max(1, threadCount)) {
    const size_t S = z(d.state), A = z(d.audioCtx), T = z(d.textCtx), M = z(d.mels);
    const size_t frames = 2 * A;
    mel.resize(M * frames);
    columns.resize(std::max(frames * 3 * M, A * 3 * S));
    conv.resize(frames * S);
    for (auto* b : {&x, &h, &q, &k, &v, &attn, &features}) b->resize(A * S);
    mlp.resize(A * 4 * S);
    weights.resize(4 * S * S);
    scores.resize(z(threads) * std::max(z(Transformer::kQueryBlock) * A, std::max(A, T)));
    crossK.resize(z(d.decoderLayers) * A * S);
    crossV.resize(crossK.size());
    selfK.resize(z(d.decoderLayers) * T * S);
    selfV.resize(selfK.size());
    const size_t B = Transformer::kMaxBatch;
    for (auto* b : {&dx, &dh, &dq, &dk, &dv, &dattn, &hidden}) b->resize(B * S);
    dmlp.resize(B * 4 * S);
    for (auto* b : {&logits, &promptLogits, &filtered}) b->resize(z(d.vocab));
}

void Transformer::encode(InferenceState& s) const {
    const int S = d_.state, M = d_.mels, A = d_.audioCtx, frames = 2 * A;
    float* cols = s.columns.data();

    // conv1 (kernel 3, stride 1, pad 1) as one product over im2col rows [c·3 + tap].
    pool_.parallelFor(
        z(frames),
        [&](size_t b, size_t e) {
            for (size_t t = b; t < e; ++t) {
                float* row = cols + t * z(3 * M);
                for (int c = 0; c < M; ++c) {
                    const float* src = s.mel.data() + z(c) * z(frames);
                    for (int tap = 0; tap < 3; ++tap) {
                        const long at = static_cast<long>(t) + tap - 1;
                        row[c * 3 + tap] = at >= 0 && at < frames ? src[at] : 0.0f;
                    }
                }
            }
        },
        64);
    nn::linear(pool_, w_.conv1, w_.conv1Bias, cols, frames, s.conv.data(), s.weights);
    nn::gelu(s.conv.data(), z(frames) * z(S));

    // conv2 (kernel 3, stride 2, pad 1).
    pool_.parallelFor(
        z(A),
        [&](size_t b, size_t e) {
            for (size_t t = b; t < e; ++t) {
                float* row = cols + t * z(3 * S);
                for (int tap = 0; tap < 3; ++tap) {
                    const long at = 2 * static_cast<long>(t) + tap - 1;
                    if (at < 0 || at >= frames) {
                        for (int c = 0; c < S; ++c) row[c * 3 + tap] = 0.0f;
                        continue;
                    }
                    const float* src = s.conv.data() + static_cast<size_t>(at) * z(S);
                    for (int c = 0; c < S; ++c) row[c * 3 + tap] = src[c];
                }
            }
        },
        64);
    nn::linear(pool_, w_.conv2, w_.conv2Bias, cols, A, s.x.data(), s.weights);
    const size_t AS = z(A) * z(S);
    const int Hd = d_.textHeads, hdd = S / Hd;  // the decoder's heads read the cross K/V
    pool_.parallelFor(
        z(A),
        [&](size_t b, size_t e) {
            nn::gelu(s.x.data() + b * z(S), (e - b) * z(S));
            nn::addInPlace(s.x.data() + b * z(S), w_.encoderPositions + b * z(S), (e - b) * z(S));
        },
        64);

    for (const EncoderLayer& l : w_.encoder) {
        pool_.parallelFor(
            z(A),
            [&](size_t b, size_t e) {
                nn::layerNorm(s.x.data() + b * z(S), s.h.data() + b * z(S), e - b, z(S),
                              l.attn.norm.gain, l.attn.norm.bias);
            },
            32);
        nn::linear(pool_, l.attn.query.w, l.attn.query.bias, s.h.data(), A, s.q.data(), s.weights);
        nn::linear(pool_, l.attn.key.w, nullptr, s.h.data(), A, s.k.data(), s.weights);
        nn::linear(pool_, l.attn.value.w, l.attn.value.bias, s.h.data(), A, s.v.data(), s.weights);
        encoderAttention(s);
        nn::linear(pool_, l.attn.out.w, l.attn.out.bias, s.attn.data(), A, s.h.data(), s.weights);
        nn::addInPlace(s.x.data(), s.h.data(), AS);

        pool_.parallelFor(
            z(A),
            [&](size_t b, size_t e) {
                nn::layerNorm(s.x.data() + b * z(S), s.h.data() + b * z(S), e - b, z(S),
                              l.mlpNorm.gain, l.mlpNorm.bias);
            },
            32);
        nn::linear(pool_, l.fc1.w, l.fc1.bias, s.h.data(), A, s.mlp.data(), s.weights);
        pool_.parallelFor(
            z(A),
            [&](size_t b, size_t e) { nn::gelu(s.mlp.data() + b * z(4 * S), (e - b) * z(4 * S)); },
            16);
        nn::linear(pool_, l.fc2.w, l.fc2.bias, s.mlp.data(), A, s.h.data(), s.weights);
        nn::addInPlace(s.x.data(), s.h.data(), AS);
    }
    pool_.parallelFor(
        z(A),
        [&](size_t b, size_t e) {
            nn::layerNorm(s.x.data() + b * z(S), s.features.data() + b * z(S), e - b, z(S),
                          w_.encoderNorm.gain, w_.encoderNorm.bias);
        },
        32);

    // Cross-attention keys and values, once per window for every decoding step.
    for (size_t j = 0; j < w_.decoder.size(); ++j) {
        const DecoderLayer& l = w_.decoder[j];
        nn::linear(pool_, l.cross.key.w, nullptr, s.features.data(), A, s.k.data(), s.weights);
        nn::linear(pool_, l.cross.value.w, l.cross.value.bias, s.features.data(), A, s.v.data(),
                   s.weights);
        // Kept as half floats, head by head (A × hd per head), so that each decoder step
        // streams one contiguous stretch per head instead of short pieces of long rows.
        pool_.parallelFor(
            z(A),
            [&](size_t b, size_t e) {
                for (size_t t = b; t < e; ++t) {
                    for (size_t h = 0; h < z(Hd); ++h) {
                        const size_t to = j * AS + h * z(A) * z(hdd) + t * z(hdd);
                        nn::toHalf(s.k.data() + t * z(S) + h * z(hdd), s.crossK.data() + to,
                                   z(hdd));
                        nn::toHalf(s.v.data() + t * z(S) + h * z(hdd), s.crossV.data() + to,
                                   z(hdd));
                    }
                }
            },
            64);
    }
}

void Transformer::encoderAttention(InferenceState& s) const {
    const int S = d_.state, A = d_.audioCtx, H = d_.audioHeads, hd = S / H;
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    const size_t blocks = z((A + kQueryBlock - 1) / kQueryBlock);
    const size_t perSlot = s.scores.size() / z(s.threads);
    nn::forEachTask(pool_, blocks * z(H), [&](size_t slot, size_t task) {
        const int head = static_cast<int>(task / blocks);
        const int r0 = static_cast<int>(task % blocks) * kQueryBlock;
        const int rows = std::min(kQueryBlock, A - r0);
        float* sc = s.scores.data() + slot * perSlot;
        const size_t off = z(head) * z(hd);
        nn::sgemm(rows, A, hd, scale, s.q.data() + z(r0) * z(S) + off, S, s.k.data() + off, S, true,
                  0.0f, sc, A);
        for (int r = 0; r < rows; ++r) nn::softmax(sc + z(r) * z(A), z(A));
        nn::sgemm(rows, hd, A, 1.0f, sc, A, s.v.data() + off, S, false, 0.0f,
                  s.attn.data() + z(r0) * z(S) + off, S);
    });
}

void Transformer::decode(InferenceState& s, std::span<const int> tokens, int pos0,
                         float* hidden) const {
    for (size_t i = 0; i < tokens.size(); i += kMaxBatch) {
        const size_t n = std::min<size_t>(kMaxBatch, tokens.size() - i);
        decodeChunk(s, tokens.subspan(i, n), pos0 + static_cast<int>(i), hidden + i * z(d_.state));
    }
}

void Transformer::decodeChunk(InferenceState& s, std::span<const int> tokens, int pos0,
                              float* hidden) const {
    const int S = d_.state, H = d_.textHeads, hd = S / H, A = d_.audioCtx, T = d_.textCtx;
    const int n = static_cast<int>(tokens.size());
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    const size_t nS = z(n) * z(S);
    const size_t perSlot = s.scores.size() / z(s.threads);

    for (int i = 0; i < n; ++i) {
        float* row = s.dx.data() + z(i) * z(S);
        nn::dequantizeRow(w_.tokenEmbedding.type, w_.tokenEmbedding.row(tokens[z(i)]), row, z(S));
        nn::addInPlace(row, w_.decoderPositions + z(pos0 + i) * z(S), z(S));
    }

    // Attention of the n query rows in s.dq over `keys` keys (per query row i: keysFor(i)).
    // Head h's keys and values start at K + h·headStride, key t at t·stride further.
    auto attend = [&](const auto* K, const auto* V, size_t headStride, size_t stride,
                      auto keysFor) {
        nn::forEachTask(pool_, z(n) * z(H), [&](size_t slot, size_t task) {
            const int i = static_cast<int>(task / z(H));
            const int head = static_cast<int>(task % z(H));
            const int keys = keysFor(i);
            float* sc = s.scores.data() + slot * perSlot;
            const size_t off = z(head) * z(hd);
            const size_t kv = z(head) * headStride;
            nn::attendOne(s.dq.data() + z(i) * z(S) + off, K + kv, V + kv, keys, hd, stride, scale,
                          sc, s.dattn.data() + z(i) * z(S) + off);
        });
    };

    for (size_t j = 0; j < w_.decoder.size(); ++j) {
        const DecoderLayer& l = w_.decoder[j];
        float* cacheK = s.selfK.data() + j * z(T) * z(S);
        float* cacheV = s.selfV.data() + j * z(T) * z(S);

        nn::layerNorm(s.dx.data(), s.dh.data(), z(n), z(S), l.self.norm.gain, l.self.norm.bias);
        nn::linear(pool_, l.self.query.w, l.self.query.bias, s.dh.data(), n, s.dq.data(),
                   s.weights);
        nn::linear(pool_, l.self.key.w, nullptr, s.dh.data(), n, cacheK + z(pos0) * z(S),
                   s.weights);
        nn::linear(pool_, l.self.value.w, l.self.value.bias, s.dh.data(), n,
                   cacheV + z(pos0) * z(S), s.weights);
        attend(cacheK, cacheV, z(hd), z(S), [&](int i) { return pos0 + i + 1; });  // causal
        nn::linear(pool_, l.self.out.w, l.self.out.bias, s.dattn.data(), n, s.dh.data(), s.weights);
        nn::addInPlace(s.dx.data(), s.dh.data(), nS);

        nn::layerNorm(s.dx.data(), s.dh.data(), z(n), z(S), l.cross.norm.gain, l.cross.norm.bias);
        nn::linear(pool_, l.cross.query.w, l.cross.query.bias, s.dh.data(), n, s.dq.data(),
                   s.weights);
        attend(s.crossK.data() + j * z(A) * z(S), s.crossV.data() + j * z(A) * z(S), z(A) * z(hd),
               z(hd), [&](int) { return A; });
        nn::linear(pool_, l.cross.out.w, l.cross.out.bias, s.dattn.data(), n, s.dh.data(),
                   s.weights);
        nn::addInPlace(s.dx.data(), s.dh.data(), nS);

        nn::layerNorm(s.dx.data(), s.dh.data(), z(n), z(S), l.mlpNorm.gain, l.mlpNorm.bias);
        nn::linear(pool_, l.fc1.w, l.fc1.bias, s.dh.data(), n, s.dmlp.data(), s.weights);
        nn::gelu(s.dmlp.data(), z(n) * z(4 * S));
        nn::linear(pool_, l.fc2.w, l.fc2.bias, s.dmlp.data(), n, s.dh.data(), s.weights);
        nn::addInPlace(s.dx.data(), s.dh.data(), nS);
    }
    nn::layerNorm(s.dx.data(), hidden, z(n), z(S), w_.decoderNorm.gain, w_.decoderNorm.bias);
}

void Transformer::logits(const float* hidden, float* out) const {
    nn::matmulRows(pool_, w_.tokenEmbedding, hidden, 1, d_.state, nullptr, out, d_.vocab);
}

}  // namespace quorvane::whisper
