/*
 * Runs the forward passes of an encoder-decoder speech model: mel frames go through two
 * convolutions and the encoder layers, tokens through the decoder layers to hidden rows and
 * logits. The Transformer holds weights and settings, while activations, caches and scratch live
 * in the InferenceState passed to the calls. encode() has to run first, because it leaves in that
 * state the cross-attention keys and values that decode() reads with the same context. decode()
 * then extends the self-attention cache, and logits() scores a hidden row against the vocabulary.
 * Several steps share scratch buffers, so their order matters.
 */
#include "engine/whisper/transformer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/nn/attention.h"
#include "engine/nn/blas.h"
#include "engine/nn/encoder_attention.h"
#include "engine/nn/linear.h"
#include "engine/nn/matvec.h"
#include "engine/nn/ops.h"
#include "engine/nn/parallel.h"

namespace quorvane::whisper {

namespace {

using std::size_t;

// Widens before multiplying, so that buffer sizes and offsets are computed in size_t and not in
// int. A negative value would turn into a huge one.
size_t z(int v) {
    return static_cast<size_t>(v);
}

// conv1 rows (mel frames) put through im2col at a time.
constexpr int kConvRows = 256;

// fn(b, e) over row ranges of `rows`, split over the pool.
template <class Fn>
void forRows(nn::ComputePool& pool, int rows, Fn&& fn, size_t grain = 32) {
    pool.parallelFor(z(rows), fn, grain);
}

}  // namespace

// Sizes everything for the full audioCtx, which is also the initial context. The thread count is
// at least 1 because the scores are later divided by it into slots.
InferenceState::InferenceState(const Dims& d, int threadCount)
    : context(d.audioCtx), threads(std::max(1, threadCount)) {
    const size_t S = z(d.state), A = z(d.audioCtx), T = z(d.textCtx), M = z(d.mels);
    // Two mel frames per position, since the second convolution has stride 2.
    mel.resize(M * 2 * A);
    x = nn::Buffer<float>(A * S);
    h = nn::Buffer<float>(A * S);
    big = nn::Buffer<float>(A * 4 * S);
    columns = nn::Buffer<float>(z(kConvRows) * 3 * M);
    // One slot per thread, big enough for kQueryBlock encoder rows over A keys, or for one decoder
    // row over A cross keys or T cached keys. With A = 1500 that is 192 · 1500 = 288000 floats per
    // thread.
    scores.resize(z(threads) * std::max(z(Transformer::kQueryBlock) * A, std::max(A, T)));
    crossK = nn::Buffer<std::uint16_t>(z(d.decoderLayers) * A * S);
    crossV = nn::Buffer<std::uint16_t>(crossK.size());
    selfK = nn::Buffer<float>(z(d.decoderLayers) * T * S);
    selfV = nn::Buffer<float>(selfK.size());
    const size_t B = Transformer::kMaxBatch;
    for (auto* b : {&dx, &dh, &dq, &dk, &dv, &dattn, &hidden}) b->resize(B * S);
    dmlp.resize(B * 4 * S);
    for (auto* b : {&logits, &promptLogits, &filtered}) b->resize(z(d.vocab));
}

bool Transformer::integersPay() {
    const nn::KernelIsa k = nn::bestKernelIsa();
    return k == nn::KernelIsa::AvxVnni || k == nn::KernelIsa::Avx512Vnni;
}

// Checks the matrices that go through product(): the encoder's projections and MLP, and the
// decoder's cross keys and values. The other decoder matrices use nn::linear directly, so their
// types don't matter here.
bool Transformer::canUseIntegers() const {
    if (nn::bestKernelIsa() == nn::KernelIsa::Portable) return false;
    auto ok = [](const Linear& l) { return nn::hasQuantizedProduct(l.w); };
    for (const EncoderLayer& l : w_.encoder)
        if (!ok(l.attn.query) || !ok(l.attn.key) || !ok(l.attn.value) || !ok(l.attn.out) ||
            !ok(l.fc1) || !ok(l.fc2))
            return false;
    for (const DecoderLayer& l : w_.decoder)
        if (!ok(l.cross.key) || !ok(l.cross.value)) return false;
    return !w_.encoder.empty();
}

void Transformer::product(InferenceState& s, const Linear& l, const float* x, bool sameInput,
                          float* y) const {
    const int A = s.context;
    if (integer_) {
        const bool minimums = nn::traits(l.w.type).hasMin();
        nn::QuantizedRows& q = s.quantized;
        // The previous quantization is reused only if the caller vouches for the same input and it
        // fits this matrix: block sums are present when the weight type has minimums, and the
        // plane count is still the current setting.
        if (!sameInput || (minimums && !q.hasBlockSums) || q.planes != planes_)
            q.quantize(pool_, x, A, l.w.cols, minimums, planes_);
        if (q.usable) {
            nn::quantizedProduct(pool_, l.w, l.bias, q, y, l.w.rows, s.quantizedScratch);
            return;
        }
    }
    // Without integer kernels, or for an input holding a non-finite value: the float path.
    nn::linear(pool_, l.w, l.bias, x, A, y, s.weights);
}

void Transformer::convolutions(InferenceState& s) const {
    const int S = d_.state, M = d_.mels, A = s.context, frames = 2 * A;
    float* conv = s.big.data();  // frames × S

    // conv1 (kernel 3, stride 1, pad 1) as products over im2col rows [c·3 + tap], a slice of
    // frames at a time, the kernel expanded to float32 once.
    const size_t taps1 = 3 * z(M);
    // The buffer only grows, so a smaller need later keeps the larger allocation. The data pointer
    // is taken after the resize, which may move it.
    s.weights.resize(std::max(s.weights.size(), z(S) * taps1));
    nn::expandMatrix(pool_, w_.conv1, s.weights.data());
    for (int t0 = 0; t0 < frames; t0 += kConvRows) {
        const int rows = std::min(kConvRows, frames - t0);
        forRows(pool_, rows, [&](size_t b, size_t e) {
            for (size_t r = b; r < e; ++r) {
                const long t = t0 + static_cast<long>(r);
                float* row = s.columns.data() + r * taps1;
                for (int c = 0; c < M; ++c) {
                    const float* src = s.mel.data() + z(c) * z(frames);
                    for (int tap = 0; tap < 3; ++tap) {
                        // Taps 0, 1 and 2 read frames t − 1, t and t + 1. At t = 0 the first tap
                        // falls on frame −1, and at the last frame the third falls past the end;
                        // both read as the zero padding.
                        const long at = t + tap - 1;
                        row[c * 3 + tap] = at >= 0 && at < frames ? src[at] : 0.0f;
                    }
                }
            }
        });
        nn::parallelSgemm(pool_, rows, S, int(taps1), 1.0f, s.columns.data(), int(taps1),
                          s.weights.data(), int(taps1), true, 0.0f, conv + z(t0) * z(S), S);
    }
    forRows(pool_, frames, [&](size_t b, size_t e) {
        nn::addBias(conv + b * z(S), e - b, z(S), w_.conv1Bias);
        nn::gelu(conv + b * z(S), (e - b) * z(S));
    });

    // conv2 (kernel 3, stride 2, pad 1) without im2col: one product per tap over every other
    // conv1 row, x[p] = Σ_tap conv[2p + tap − 1] · W_tapᵀ, the kernel rearranged [tap][out][in].
    const size_t SS = z(S) * z(S);
    // conv1's products are finished, so its expanded kernel may be overwritten by conv2's here.
    s.weights.resize(std::max(s.weights.size(), 3 * SS));
    float* taps = s.weights.data();
    forRows(pool_, S, [&](size_t b, size_t e) {
        std::vector<float> row(3 * z(S));
        for (size_t o = b; o < e; ++o) {
            nn::dequantizeRow(w_.conv2.type, w_.conv2.row(int(o)), row.data(), row.size());
            for (size_t i = 0; i < z(S); ++i)
                for (size_t tap = 0; tap < 3; ++tap)
                    taps[tap * SS + o * z(S) + i] = row[i * 3 + tap];
        }
    });
    float* x = s.x.data();
    // A leading dimension of two rows makes each product step over every other conv1 row. Output p
    // takes rows 2p − 1, 2p and 2p + 1: p = 3 reads rows 5, 6 and 7.
    const int ld = 2 * S;
    // The centre tap goes first with beta 0, which overwrites whatever x held; the other two taps
    // accumulate with beta 1.
    nn::parallelSgemm(pool_, A, S, S, 1.0f, conv, ld, taps + SS, S, true, 0.0f, x, S);
    nn::parallelSgemm(pool_, A, S, S, 1.0f, conv + S, ld, taps + 2 * SS, S, true, 1.0f, x, S);
    // The first tap of output 0 would read row −1, which is padding and adds nothing. So this
    // product starts at output 1, paired with conv1 row 1, and covers A − 1 rows.
    if (A > 1)
        nn::parallelSgemm(pool_, A - 1, S, S, 1.0f, conv + S, ld, taps, S, true, 1.0f, x + S, S);
    forRows(pool_, A, [&](size_t b, size_t e) {
        float* rows = x + b * z(S);
        nn::addBias(rows, e - b, z(S), w_.conv2Bias);
        nn::gelu(rows, (e - b) * z(S));
        nn::addInPlace(rows, w_.encoderPositions + b * z(S), (e - b) * z(S));
    });
}

void Transformer::encode(InferenceState& s) const {
    const int S = d_.state, A = s.context;
    const size_t AS = z(A) * z(S);
    float* x = s.x.data();
    float* h = s.h.data();
    // The four attention buffers and the MLP buffer share `big`: never needed at once.
    float* q = s.big.data();
    // Offsets follow the current context, so q, k, v and attn are packed together at the start of
    // `big` even when fewer positions are encoded.
    float* k = q + AS;
    float* v = k + AS;
    float* attn = v + AS;
    float* mlp = s.big.data();
    auto norm = [&](const Norm& n, const float* in, float* out) {
        forRows(pool_, A, [&](size_t b, size_t e) {
            nn::layerNorm(in + b * z(S), out + b * z(S), e - b, z(S), n.gain, n.bias);
        });
    };

    // Writes its conv1 output to `big` and its result to x, so `big` is free again once the layers
    // start.
    convolutions(s);
    for (const EncoderLayer& l : w_.encoder) {
        norm(l.attn.norm, x, h);
        product(s, l.attn.query, h, false, q);
        product(s, l.attn.key, h, true, k);  // the same input, quantized once
        product(s, l.attn.value, h, true, v);
        encoderAttention(s, q, k, v, attn);
        product(s, l.attn.out, attn, false, h);
        nn::addInPlace(x, h, AS);

        norm(l.mlpNorm, x, h);
        // Overwrites q, k, v and attn, whose result has already been added to x.
        product(s, l.fc1, h, false, mlp);
        forRows(
            pool_, A, [&](size_t b, size_t e) { nn::gelu(mlp + b * z(4 * S), (e - b) * z(4 * S)); },
            16);
        product(s, l.fc2, mlp, false, h);
        nn::addInPlace(x, h, AS);
    }
    norm(w_.encoderNorm, x, x);
    // A view into x, not a copy: the next encode() on this state overwrites what it shows.
    s.features = std::span<const float>(x, AS);

    // Cross-attention keys and values, once per window for every decoding step, kept as half
    // floats head by head (context × hd per head), so that each decoder step streams one
    // contiguous stretch per head instead of short pieces of long rows.
    const int Hd = d_.textHeads, hdd = S / Hd;
    for (size_t j = 0; j < w_.decoder.size(); ++j) {
        const DecoderLayer& l = w_.decoder[j];
        // x no longer changes, so from the second layer on even the key product can reuse the
        // quantization made for the first.
        product(s, l.cross.key, x, j > 0, k);
        product(s, l.cross.value, x, true, v);
        forRows(
            pool_, A,
            [&](size_t b, size_t e) {
                for (size_t t = b; t < e; ++t) {
                    for (size_t hh = 0; hh < z(Hd); ++hh) {
                        // Layer, then head, then position. With A = 256, S = 512 and 8 heads of
                        // 64, layer 1, head 2, position 3 starts at 131072 + 32768 + 192 = 164032.
                        // Ranges are split by position, so tasks write disjoint pieces.
                        const size_t to = j * AS + hh * z(A) * z(hdd) + t * z(hdd);
                        nn::toHalf(k + t * z(S) + hh * z(hdd), s.crossK.data() + to, z(hdd));
                        nn::toHalf(v + t * z(S) + hh * z(hdd), s.crossV.data() + to, z(hdd));
                    }
                }
            },
            64);
    }
}

void Transformer::encoderAttention(InferenceState& s, const float* q, const float* k,
                                   const float* v, float* out) const {
    const int S = d_.state, A = s.context, H = d_.audioHeads, hd = S / H;
    const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
    const nn::SelfAttentionKernel kernel = nn::bestSelfAttentionKernel();
    const int block = nn::selfAttentionTaskRows(kernel);
    // Rounded up, so the last block may be short: 1500 rows in blocks of 192 give 8 blocks, the
    // last with 156 rows.
    const size_t blocks = z((A + block - 1) / block);
    // The scores are sized for the Blas route at the full context; only a model with a context
    // of a few positions needs more, once.
    const size_t need = nn::selfAttentionScratch(kernel, A, hd, block) * z(s.threads);
    // Done before the tasks start, since growing the vector moves the slots they write to.
    if (s.scores.size() < need) s.scores.resize(need);
    const size_t perSlot = s.scores.size() / z(s.threads);
    nn::forEachTask(pool_, blocks * z(H), [&](size_t slot, size_t task) {
        // Tasks run through all blocks of one head before the next. With 8 blocks of 192 rows,
        // task 19 is head 2, block 3, starting at row 576.
        const size_t off = task / blocks * z(hd);
        const int r0 = static_cast<int>(task % blocks) * block;
        const nn::AttentionHead head{q + off, k + off, v + off, out + off, z(S), A, hd, scale};
        nn::attendRows(kernel, head, r0, std::min(block, A - r0), s.scores.data() + slot * perSlot);
    });
}

// Splits the tokens to fit the kMaxBatch rows of scratch: 40 tokens run as 16, 16 and 8. The
// chunks must run in order, because each attends to the cache rows written by those before it.
void Transformer::decode(InferenceState& s, std::span<const int> tokens, int pos0,
                         float* hidden) const {
    for (size_t i = 0; i < tokens.size(); i += kMaxBatch) {
        const size_t n = std::min<size_t>(kMaxBatch, tokens.size() - i);
        decodeChunk(s, tokens.subspan(i, n), pos0 + static_cast<int>(i), hidden + i * z(d_.state));
    }
}

// Expects cache rows 0 to pos0 − 1 to be filled already and pos0 + n to stay within T; neither is
// checked here. The context must still be the one encode() used, as it sets the cross-attention
// strides.
void Transformer::decodeChunk(InferenceState& s, std::span<const int> tokens, int pos0,
                              float* hidden) const {
    const int S = d_.state, H = d_.textHeads, hd = S / H, A = s.context, T = d_.textCtx;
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
        // One task per row and head, each writing its own hd floats of dattn and using its
        // thread's score slot.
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
        // Keys and values go straight into the cache at their positions, before attention runs,
        // because each row also attends to itself. Decoding again from an earlier position simply
        // overwrites the rows there.
        nn::linear(pool_, l.self.key.w, nullptr, s.dh.data(), n, cacheK + z(pos0) * z(S),
                   s.weights);
        nn::linear(pool_, l.self.value.w, l.self.value.bias, s.dh.data(), n,
                   cacheV + z(pos0) * z(S), s.weights);
        // The key count is the causal mask: with pos0 = 4, row 2 sees the 7 keys at positions 0 to
        // 6. Later rows of the batch are already in the cache but lie beyond that count, as do
        // leftovers of an earlier attempt.
        attend(cacheK, cacheV, z(hd), z(S), [&](int i) { return pos0 + i + 1; });  // causal
        nn::linear(pool_, l.self.out.w, l.self.out.bias, s.dattn.data(), n, s.dh.data(), s.weights);
        nn::addInPlace(s.dx.data(), s.dh.data(), nS);

        nn::layerNorm(s.dx.data(), s.dh.data(), z(n), z(S), l.cross.norm.gain, l.cross.norm.bias);
        nn::linear(pool_, l.cross.query.w, l.cross.query.bias, s.dh.data(), n, s.dq.data(),
                   s.weights);
        // Here a head's keys are contiguous, so the stride is hd and heads lie A · hd apart; in
        // the self-attention cache, heads sit side by side within rows of S.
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

// Reuses the token embedding as the output projection, without a bias. It takes a single hidden
// row, so after a batch the caller passes the row it wants scored.
void Transformer::logits(const float* hidden, float* out) const {
    nn::matmulRows(pool_, w_.tokenEmbedding, hidden, 1, d_.state, nullptr, out, d_.vocab);
}

}  // namespace quorvane::whisper
