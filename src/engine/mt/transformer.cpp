#include "engine/mt/transformer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/mt/model_config.h"
#include "engine/mt/model_file.h"
#include "engine/mt/translator_model.h"
#include "engine/mt/vector_math.h"
#include "engine/nn/thread_pool.h"

namespace quorvane::mt {

namespace {

// CTranslate2 never feeds more source tokens than this.
constexpr std::size_t kMaxInputLength = 1024;
// Rows of a generated sinusoid table (models without a stored one).
constexpr std::size_t kGeneratedPositions = 1024;

std::string layerName(const char* side, std::size_t i) {
    return std::string(side) + "/layer_" + std::to_string(i);
}

LayerNorm loadNorm(const ModelFile& file, const std::string& prefix, std::size_t d,
                   const ModelConfig& config) {
    const Variable* g = file.find(prefix + "/gamma");
    if (!g) throw Error("model.bin lacks " + prefix + "/gamma");
    if (g->shape.size() != 1 || g->shape[0] != d || g->type == DataType::int8)
        throw Error("model.bin: " + prefix + "/gamma does not match the model dimension");
    LayerNorm n;
    n.gamma = file.toFloat(*g);
    if (const Variable* b = file.find(prefix + "/beta")) {
        if (b->shape.size() != 1 || b->shape[0] != d || b->type == DataType::int8)
            throw Error("model.bin: " + prefix + "/beta does not match the model dimension");
        n.beta = file.toFloat(*b);
    }
    n.epsilon = static_cast<float>(config.layerNormEpsilon.value_or(n.beta.empty() ? 1e-6 : 1e-5));
    return n;
}

float queryScale(const ModelFile& file, const std::string& prefix, std::size_t dimPerHead) {
    auto s = file.scalar(prefix + "/queries_scale");
    if (s && !std::isfinite(*s)) throw Error("model.bin: " + prefix + "/queries_scale is invalid");
    return s ? static_cast<float>(*s) : 1.0f / std::sqrt(static_cast<float>(dimPerHead));
}

float embeddingScale(const ModelFile& file, const std::string& side, const std::string& embeddings,
                     std::size_t d) {
    const Variable* v = file.find(side + "/scale_embeddings");
    if (!v) v = file.find(embeddings + "/multiply_by_sqrt_depth");
    if (!v) return std::sqrt(static_cast<float>(d));
    if (v->elements() != 1) throw Error("model.bin: " + side + "/scale_embeddings is not a scalar");
    double value = file.toFloat(*v)[0];
    if (v->type == DataType::float32 || v->type == DataType::float16 ||
        v->type == DataType::bfloat16) {
        if (!std::isfinite(value))
            throw Error("model.bin: " + side + "/scale_embeddings is invalid");
        return static_cast<float>(value);
    }
    return value != 0 ? std::sqrt(static_cast<float>(d)) : 1.0f;
}

void loadPositions(const ModelFile& file, const std::string& side, std::size_t d, Embeddings& e) {
    if (const Variable* p = file.find(side + "/position_encodings/encodings")) {
        if (p->shape.size() != 2 || p->shape[1] != d || p->shape[0] == 0 ||
            p->type == DataType::int8)
            throw Error("model.bin: " + side + "/position_encodings has the wrong shape");
        e.positions = file.toFloat(*p);
        e.positionRows = p->shape[0];
        return;
    }
    // Generated table: position p counts from 1, sines then cosines.
    const std::size_t half = d / 2;
    e.positionRows = kGeneratedPositions;
    e.positions.assign(kGeneratedPositions * d, 0.0f);
    const double rate = std::log(10000.0) / double(half > 1 ? half - 1 : 1);
    for (std::size_t r = 0; r < kGeneratedPositions; ++r)
        for (std::size_t i = 0; i < half; ++i) {
            double angle = double(r + 1) * std::exp(-double(i) * rate);
            e.positions[r * d + i] = static_cast<float>(std::sin(angle));
            e.positions[r * d + half + i] = static_cast<float>(std::cos(angle));
        }
}

std::size_t countLayers(const ModelFile& file, const char* side) {
    std::size_t n = 0;
    while (file.contains(layerName(side, n) + "/self_attention/linear_0/weight")) ++n;
    return n;
}

void mapLegacyNames(ModelFile& file) {
    if (file.specRevision() < 5) {
        for (const char* key : {"num_heads", "pre_norm", "activation", "embeddings_merge"})
            file.addAlias(std::string("encoder/") + key, key);
        for (const char* key :
             {"num_heads", "pre_norm", "activation", "alignment_layer", "alignment_heads"})
            file.addAlias(std::string("decoder/") + key, key);
    }
    for (const char* part : {"/weight", "/weight_scale", "/multiply_by_sqrt_depth"})
        file.addAlias(std::string("encoder/embeddings_0") + part,
                      std::string("encoder/embeddings") + part);
}

std::size_t headCount(const ModelFile& file, const std::string& side, std::size_t d) {
    double heads;
    if (auto h = file.scalar(side + "/num_heads"))
        heads = *h;
    else if (file.specName() == "TransformerBase")
        heads = 8;
    else if (file.specName() == "TransformerBig")
        heads = 16;
    else
        throw Error("model.bin lacks " + side + "/num_heads");
    if (!(heads >= 1) || heads > double(d) || std::fmod(double(d), heads) != 0)
        throw Error("model.bin: " + side + " head count does not divide the model dimension");
    return static_cast<std::size_t>(heads);
}

void addInPlace(float* x, const float* y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) x[i] += y[i];
}

template <class F>
void maybeParallel(nn::ThreadPool& pool, std::size_t n, std::size_t work, F&& f) {
    if (pool.size() > 1 && n > 1 && work > (1u << 15))
        pool.parallelFor(n, f, 1);
    else
        f(std::size_t{0}, n);
}

}  // namespace

void LayerNorm::apply(const float* x, std::size_t rows, float* y) const {
    const std::size_t d = gamma.size();
    for (std::size_t r = 0; r < rows; ++r) {
        const float* xr = x + r * d;
        float* yr = y + r * d;
        // Four partial sums each: one long chain of dependent double adds was the bottleneck.
        double mean = 0, square = 0;
        if (!beta.empty()) {
            double part[4] = {0, 0, 0, 0};
            std::size_t c = 0;
            for (; c + 4 <= d; c += 4)
                for (int l = 0; l < 4; ++l) part[l] += xr[c + std::size_t(l)];
            for (; c < d; ++c) part[0] += xr[c];
            mean = ((part[0] + part[1]) + (part[2] + part[3])) / double(d);
        }
        double part[4] = {0, 0, 0, 0};
        std::size_t i = 0;
        for (; i + 4 <= d; i += 4)
            for (int l = 0; l < 4; ++l) {
                const double e = xr[i + std::size_t(l)] - mean;
                part[l] += e * e;
            }
        for (; i < d; ++i) part[0] += (xr[i] - mean) * (xr[i] - mean);
        square = (part[0] + part[1]) + (part[2] + part[3]);
        const float inv = static_cast<float>(1.0 / std::sqrt(square / double(d) + epsilon));
        const float m = static_cast<float>(mean);
        for (std::size_t c = 0; c < d; ++c)
            yr[c] = (xr[c] - m) * inv * gamma[c] + (beta.empty() ? 0.0f : beta[c]);
    }
}

Transformer::Transformer(ModelFile& file, const ModelConfig& config, std::size_t sourceVocab,
                         std::size_t targetVocab, nn::ThreadPool& pool)
    : pool_(pool) {
    const std::string& spec = file.specName();
    if (spec == "TransformerSpec") {
        if (file.specRevision() < 3 || file.specRevision() > 7)
            throw Error("model.bin: unsupported TransformerSpec revision " +
                        std::to_string(file.specRevision()) + " (this engine reads 3 to 7)");
    } else if (!spec.empty() && spec != "TransformerBase" && spec != "TransformerBig") {
        throw Error("model.bin holds a " + spec + ", not a translation model");
    }
    mapLegacyNames(file);

    for (const char* unsupported :
         {"encoder/embeddings_1/weight", "encoder/layer_0/ffn/linear_0_noact/weight",
          "encoder/layer_0/self_attention/relative_attention_bias",
          "decoder/layer_0/self_attention/relative_attention_bias"})
        if (file.contains(unsupported))
            throw Error(std::string("model.bin uses a feature this engine lacks (") + unsupported +
                        ")");
    for (const char* flag :
         {"encoder/multi_query_attention", "decoder/multi_query_attention", "decoder/alibi"})
        if (file.scalar(flag).value_or(0) != 0)
            throw Error(std::string("model.bin uses a feature this engine lacks (") + flag + ")");

    decoderEmbeddings_.table = Linear::load(file, "decoder/embeddings", targetVocab, 0);
    d_ = decoderEmbeddings_.table.in;
    const Variable* decoderTable = file.find("decoder/embeddings/weight");
    encoderSharesTable_ =
        file.find("encoder/embeddings_0/weight") == decoderTable && sourceVocab == targetVocab;
    if (!encoderSharesTable_)
        encoderEmbeddings_.table = Linear::load(file, "encoder/embeddings_0", sourceVocab, d_);
    heads_ = headCount(file, "decoder", d_);
    if (headCount(file, "encoder", d_) != heads_)
        throw Error("model.bin: encoder and decoder head counts differ");
    const std::size_t dh = d_ / heads_;

    preNorm_ = file.scalar("decoder/pre_norm").value_or(1) != 0;
    if ((file.scalar("encoder/pre_norm").value_or(1) != 0) != preNorm_)
        throw Error("model.bin: encoder and decoder normalisation order differ");
    activation_ = static_cast<int>(file.scalar("decoder/activation").value_or(0));
    if (activation_ < 0 || activation_ > 6 ||
        file.scalar("encoder/activation").value_or(0) != activation_)
        throw Error("model.bin: unknown or mismatched activation");
    startFromZero_ = file.scalar("decoder/start_from_zero_embedding").value_or(0) != 0;

    for (auto [side, e, table] :
         {std::tuple{"encoder", &encoderEmbeddings_, "encoder/embeddings_0"},
          std::tuple{"decoder", &decoderEmbeddings_, "decoder/embeddings"}}) {
        e->scale = embeddingScale(file, side, table, d_);
        loadPositions(file, side, d_, *e);
        if (file.contains(std::string(side) + "/layernorm_embedding/gamma"))
            e->norm = loadNorm(file, std::string(side) + "/layernorm_embedding", d_, config);
    }

    const std::size_t encoderLayers = countLayers(file, "encoder");
    const std::size_t decoderLayers = countLayers(file, "decoder");
    if (encoderLayers == 0 || decoderLayers == 0)
        throw Error("model.bin has no encoder or no decoder layers");
    for (std::size_t i = 0; i < encoderLayers; ++i) {
        const std::string p = layerName("encoder", i);
        EncoderLayer l;
        l.selfNorm = loadNorm(file, p + "/self_attention/layer_norm", d_, config);
        l.qkv = Linear::load(file, p + "/self_attention/linear_0", 3 * d_, d_);
        l.selfOut = Linear::load(file, p + "/self_attention/linear_1", d_, d_);
        l.queryScale = queryScale(file, p + "/self_attention", dh);
        l.ffnNorm = loadNorm(file, p + "/ffn/layer_norm", d_, config);
        l.ffnIn = Linear::load(file, p + "/ffn/linear_0", 0, d_);
        l.ffnOut = Linear::load(file, p + "/ffn/linear_1", d_, l.ffnIn.out);
        encoder_.push_back(std::move(l));
    }
    for (std::size_t i = 0; i < decoderLayers; ++i) {
        const std::string p = layerName("decoder", i);
        DecoderLayer l;
        l.selfNorm = loadNorm(file, p + "/self_attention/layer_norm", d_, config);
        l.qkv = Linear::load(file, p + "/self_attention/linear_0", 3 * d_, d_);
        l.selfOut = Linear::load(file, p + "/self_attention/linear_1", d_, d_);
        l.selfQueryScale = queryScale(file, p + "/self_attention", dh);
        l.crossNorm = loadNorm(file, p + "/attention/layer_norm", d_, config);
        l.crossQuery = Linear::load(file, p + "/attention/linear_0", d_, d_);
        l.crossKv = Linear::load(file, p + "/attention/linear_1", 2 * d_, d_);
        l.crossOut = Linear::load(file, p + "/attention/linear_2", d_, d_);
        l.crossQueryScale = queryScale(file, p + "/attention", dh);
        l.ffnNorm = loadNorm(file, p + "/ffn/layer_norm", d_, config);
        l.ffnIn = Linear::load(file, p + "/ffn/linear_0", 0, d_);
        l.ffnOut = Linear::load(file, p + "/ffn/linear_1", d_, l.ffnIn.out);
        decoder_.push_back(std::move(l));
    }
    if (preNorm_) {
        encoderFinal_ = loadNorm(file, "encoder/layer_norm", d_, config);
        decoderFinal_ = loadNorm(file, "decoder/layer_norm", d_, config);
    }
    projectionTied_ = file.find("decoder/projection/weight") == decoderTable;
    if (projectionTied_) {
        if (const Variable* b = file.find("decoder/projection/bias")) {
            if (b->shape.size() != 1 || b->shape[0] != targetVocab || b->type == DataType::int8)
                throw Error("model.bin: decoder/projection/bias does not match the vocabulary");
            projectionBias_ = file.toFloat(*b);
        }
    } else {
        projection_ = Linear::load(file, "decoder/projection", targetVocab, d_);
    }

    double layer = file.scalar("decoder/alignment_layer").value_or(-1);
    if (layer < 0) layer += double(decoderLayers);
    if (!(layer >= 0 && layer < double(decoderLayers)))
        throw Error("model.bin: decoder/alignment_layer is out of range");
    alignmentLayer_ = static_cast<std::size_t>(layer);
    double alignHeads = file.scalar("decoder/alignment_heads").value_or(1);
    if (!(alignHeads >= 0 && alignHeads <= double(heads_)))
        throw Error("model.bin: decoder/alignment_heads is out of range");
    alignmentHeads_ = alignHeads == 0 ? heads_ : static_cast<std::size_t>(alignHeads);
}

std::size_t Transformer::maxSourceLength() const {
    return std::min(kMaxInputLength, encoderEmbeddings_.positionRows);
}

const Linear& Transformer::encoderTable() const {
    return encoderSharesTable_ ? decoderEmbeddings_.table : encoderEmbeddings_.table;
}

std::size_t Transformer::maxTargetLength() const {
    return decoderEmbeddings_.positionRows;
}

void Transformer::embed(const Embeddings& e, const Linear& table, const int* ids, std::size_t n,
                        std::size_t position, std::size_t positionStep, bool zeroFirst,
                        float* out) const {
    for (std::size_t r = 0; r < n; ++r) {
        float* row = out + r * d_;
        if (zeroFirst)
            std::fill(row, row + d_, 0.0f);
        else
            table.row(static_cast<std::size_t>(ids[r]), e.scale, row);
        const float* pos = e.positions.data() + (position + r * positionStep) * d_;
        addInPlace(row, pos, d_);
    }
    if (e.norm) e.norm->apply(out, n, out);
}

void Transformer::activate(float* v, std::size_t n) const {
    constexpr float kSqrt2OverPi = 0.7978845608028654f;
    switch (activation_) {
        case 0:
            for (std::size_t i = 0; i < n; ++i) v[i] = std::max(v[i], 0.0f);
            break;
        case 1:
            for (std::size_t i = 0; i < n; ++i) {
                float x = v[i];
                v[i] = 0.5f * x * (1.0f + std::tanh(kSqrt2OverPi * (x + 0.044715f * x * x * x)));
            }
            break;
        case 2:
            for (std::size_t i = 0; i < n; ++i) v[i] = v[i] / (1.0f + std::exp(-v[i]));
            break;
        case 3:
            for (std::size_t i = 0; i < n; ++i)
                v[i] = 0.5f * v[i] * (1.0f + std::erf(v[i] * 0.7071067811865476f));
            break;
        case 4:
            for (std::size_t i = 0; i < n; ++i) v[i] = v[i] / (1.0f + std::exp(-1.702f * v[i]));
            break;
        case 5:
            for (std::size_t i = 0; i < n; ++i) v[i] = std::tanh(v[i]);
            break;
        default:
            for (std::size_t i = 0; i < n; ++i) v[i] = 1.0f / (1.0f + std::exp(-v[i]));
            break;
    }
}

void Transformer::feedForward(const LayerNorm& norm, const Linear& in, const Linear& out, float* x,
                              std::size_t rows, Workspace& ws) const {
    const float* input = x;
    if (preNorm_) {
        ws.h.resize(rows * d_);
        norm.apply(x, rows, ws.h.data());
        input = ws.h.data();
    }
    ws.ffn.resize(rows * in.out);
    // relu (activation 0) is applied by the product itself.
    in.apply(input, rows, ws.ffn.data(), pool_, ws.scratch, activation_ == 0);
    if (activation_ != 0) activate(ws.ffn.data(), ws.ffn.size());
    ws.proj.resize(rows * d_);
    out.apply(ws.ffn.data(), rows, ws.proj.data(), pool_, ws.scratch);
    addInPlace(x, ws.proj.data(), rows * d_);
    if (!preNorm_) norm.apply(x, rows, x);
}

void Transformer::encode(const std::vector<int>& ids, std::vector<float>& out,
                         Workspace& ws) const {
    const std::size_t n = ids.size();
    const std::size_t dh = d_ / heads_;
    if (n == 0 || n > maxSourceLength()) throw Error("source length out of range");
    for (int id : ids)
        if (id < 0 || std::size_t(id) >= encoderTable().out)
            throw Error("source token id out of range");
    std::vector<float>& x = out;
    x.resize(n * d_);
    embed(encoderEmbeddings_, encoderTable(), ids.data(), n, 0, 1, false, x.data());
    for (const EncoderLayer& l : encoder_) {
        const float* input = x.data();
        if (preNorm_) {
            ws.h.resize(n * d_);
            l.selfNorm.apply(x.data(), n, ws.h.data());
            input = ws.h.data();
        }
        ws.qkv.resize(n * 3 * d_);
        l.qkv.apply(input, n, ws.qkv.data(), pool_, ws.scratch);
        ws.attn.resize(n * d_);
        // One score buffer per thread slot, not per row: heads and length come from the
        // model and the text, and their product per row must not multiply by the length again.
        const std::size_t slots = (pool_.size() > 1 && n * n * d_ > (1u << 15))
                                      ? std::min<std::size_t>(pool_.size(), n)
                                      : 1;
        ws.scores.resize(slots * heads_ * n);
        const float* qkv = ws.qkv.data();
        auto rows = [&](std::size_t firstSlot, std::size_t endSlot) {
            for (std::size_t slot = firstSlot; slot < endSlot; ++slot)
                for (std::size_t i = slot; i < n; i += slots)
                    attendRow(qkv + i * 3 * d_, qkv + d_, qkv + 2 * d_, 3 * d_, n, heads_, dh,
                              l.queryScale, ws.scores.data() + slot * heads_ * n,
                              ws.attn.data() + i * d_);
        };
        if (slots > 1)
            pool_.parallelFor(slots, rows, 1);
        else
            rows(0, 1);
        ws.proj.resize(n * d_);
        l.selfOut.apply(ws.attn.data(), n, ws.proj.data(), pool_, ws.scratch);
        addInPlace(x.data(), ws.proj.data(), n * d_);
        if (!preNorm_) l.selfNorm.apply(x.data(), n, x.data());
        feedForward(l.ffnNorm, l.ffnIn, l.ffnOut, x.data(), n, ws);
    }
    if (encoderFinal_) encoderFinal_->apply(x.data(), n, x.data());
}

void Transformer::startDecoding(const std::vector<std::vector<float>>& encoded, DecoderState& state,
                                Workspace& ws) const {
    const std::size_t layers = decoder_.size();
    state.sources.resize(encoded.size());
    state.longestSource = 0;
    state.beamSource.clear();
    for (std::size_t s = 0; s < encoded.size(); ++s) {
        DecoderState::Source& source = state.sources[s];
        source.length = encoded[s].size() / d_;
        if (source.length == 0) throw Error("empty encoded source");
        state.longestSource = std::max(state.longestSource, source.length);
        source.crossKv.resize(layers);
        for (std::size_t l = 0; l < layers; ++l) {
            source.crossKv[l].resize(source.length * 2 * d_);
            decoder_[l].crossKv.apply(encoded[s].data(), source.length, source.crossKv[l].data(),
                                      pool_, ws.scratch);
        }
        state.beamSource.push_back(int(s));
    }
    state.steps = 0;
    for (auto* cache : {&state.keys, &state.values, &state.spareKeys, &state.spareValues}) {
        cache->resize(layers);
        for (auto& layer : *cache) {
            layer.resize(encoded.size());
            for (auto& beam : layer) beam.clear();
        }
    }
}

void Transformer::step(DecoderState& state, const int* tokens, float* logProbs, float* alignment,
                       Workspace& ws) const {
    const std::size_t beams = state.beams();
    const std::size_t t = state.steps;
    const std::size_t longest = state.longestSource;
    const std::size_t dh = d_ / heads_;
    const std::size_t vocab = targetVocab();
    if (t >= maxTargetLength()) throw Error("target longer than the position table");
    for (std::size_t b = 0; b < beams; ++b)
        if (tokens[b] < 0 || std::size_t(tokens[b]) >= vocab)
            throw Error("target token id out of range");

    ws.x.resize(beams * d_);
    float* x = ws.x.data();
    embed(decoderEmbeddings_, decoderEmbeddings_.table, tokens, beams, t, 0,
          startFromZero_ && t == 0, x);
    ws.attn.resize(beams * d_);
    ws.proj.resize(beams * d_);
    ws.h.resize(beams * d_);
    ws.scores.resize(beams * heads_ * std::max(longest, t + 1));

    for (std::size_t li = 0; li < decoder_.size(); ++li) {
        const DecoderLayer& l = decoder_[li];
        // Self-attention over this beam's own history.
        const float* input = x;
        if (preNorm_) {
            l.selfNorm.apply(x, beams, ws.h.data());
            input = ws.h.data();
        }
        ws.qkv.resize(beams * 3 * d_);
        l.qkv.apply(input, beams, ws.qkv.data(), pool_, ws.scratch);
        for (std::size_t b = 0; b < beams; ++b) {
            const float* row = ws.qkv.data() + b * 3 * d_;
            state.keys[li][b].insert(state.keys[li][b].end(), row + d_, row + 2 * d_);
            state.values[li][b].insert(state.values[li][b].end(), row + 2 * d_, row + 3 * d_);
        }
        // Split over (beam, head) pairs so that a single beam's heads share the threads too.
        maybeParallel(
            pool_, beams * heads_, beams * (t + 1) * d_, [&](std::size_t first, std::size_t last) {
                for (std::size_t i = first; i < last; ++i) {
                    const std::size_t b = i / heads_, o = (i % heads_) * dh;
                    attendRow(ws.qkv.data() + b * 3 * d_ + o, state.keys[li][b].data() + o,
                              state.values[li][b].data() + o, d_, t + 1, 1, dh, l.selfQueryScale,
                              ws.scores.data() + i * (t + 1), ws.attn.data() + b * d_ + o);
                }
            });
        l.selfOut.apply(ws.attn.data(), beams, ws.proj.data(), pool_, ws.scratch);
        addInPlace(x, ws.proj.data(), beams * d_);
        if (!preNorm_) l.selfNorm.apply(x, beams, x);

        // Cross-attention over the encoded source.
        input = x;
        if (preNorm_) {
            l.crossNorm.apply(x, beams, ws.h.data());
            input = ws.h.data();
        }
        ws.qkv.resize(beams * d_);
        l.crossQuery.apply(input, beams, ws.qkv.data(), pool_, ws.scratch);
        maybeParallel(pool_, beams * heads_, beams * longest * d_,
                      [&](std::size_t first, std::size_t last) {
                          for (std::size_t i = first; i < last; ++i) {
                              const std::size_t b = i / heads_, h = i % heads_, o = h * dh;
                              const DecoderState::Source& source =
                                  state.sources[std::size_t(state.beamSource[b])];
                              const float* kv = source.crossKv[li].data();
                              // Scores keep the [beam][head][source] layout the alignment reads.
                              attendRow(ws.qkv.data() + b * d_ + o, kv + o, kv + d_ + o, 2 * d_,
                                        source.length, 1, dh, l.crossQueryScale,
                                        ws.scores.data() + b * heads_ * longest + h * source.length,
                                        ws.attn.data() + b * d_ + o);
                          }
                      });
        if (alignment && li == alignmentLayer_) {
            for (std::size_t b = 0; b < beams; ++b) {
                const std::size_t src = state.sources[std::size_t(state.beamSource[b])].length;
                float* a = alignment + b * longest;
                std::fill(a, a + longest, 0.0f);
                for (std::size_t h = 0; h < alignmentHeads_; ++h)
                    addInPlace(a, ws.scores.data() + b * heads_ * longest + h * src, src);
                for (std::size_t j = 0; j < src; ++j) a[j] /= float(alignmentHeads_);
            }
        }
        l.crossOut.apply(ws.attn.data(), beams, ws.proj.data(), pool_, ws.scratch);
        addInPlace(x, ws.proj.data(), beams * d_);
        if (!preNorm_) l.crossNorm.apply(x, beams, x);

        feedForward(l.ffnNorm, l.ffnIn, l.ffnOut, x, beams, ws);
    }
    const float* out = x;
    if (decoderFinal_) {
        decoderFinal_->apply(x, beams, ws.h.data());
        out = ws.h.data();
    }
    if (projectionTied_) {
        decoderEmbeddings_.table.apply(out, beams, logProbs, pool_, ws.scratch);
        if (!projectionBias_.empty())
            for (std::size_t b = 0; b < beams; ++b)
                addInPlace(logProbs + b * vocab, projectionBias_.data(), vocab);
    } else {
        projection_.apply(out, beams, logProbs, pool_, ws.scratch);
    }
    maybeParallel(pool_, beams, beams * vocab * 8, [&](std::size_t bb, std::size_t be) {
        for (std::size_t b = bb; b < be; ++b) {
            logSoftmaxInPlace(logProbs + b * vocab, vocab);
        }
    });
    state.steps = t + 1;
}

void Transformer::reorder(DecoderState& state, const std::vector<int>& parents) const {
    const std::size_t beams = parents.size();
    bool identity = beams <= state.beams();
    for (std::size_t b = 0; identity && b < beams; ++b) identity = parents[b] == int(b);
    if (identity) {
        for (std::size_t l = 0; l < decoder_.size(); ++l) {
            state.keys[l].resize(beams);
            state.values[l].resize(beams);
        }
        state.beamSource.resize(beams);
        return;
    }
    for (std::size_t l = 0; l < decoder_.size(); ++l) {
        state.spareKeys[l].resize(beams);
        state.spareValues[l].resize(beams);
        // Copies first, while every old history is still in place; a beam that continues its
        // own history then hands it over without copying.
        for (std::size_t b = 0; b < beams; ++b) {
            if (parents[b] == int(b)) continue;
            state.spareKeys[l][b] = state.keys[l][std::size_t(parents[b])];
            state.spareValues[l][b] = state.values[l][std::size_t(parents[b])];
        }
        for (std::size_t b = 0; b < beams; ++b) {
            if (parents[b] != int(b)) continue;
            std::swap(state.spareKeys[l][b], state.keys[l][b]);
            std::swap(state.spareValues[l][b], state.values[l][b]);
        }
        std::swap(state.keys[l], state.spareKeys[l]);
        std::swap(state.values[l], state.spareValues[l]);
    }
    state.spareSource.resize(beams);
    for (std::size_t b = 0; b < beams; ++b)
        state.spareSource[b] = state.beamSource[std::size_t(parents[b])];
    std::swap(state.beamSource, state.spareSource);
}

}  // namespace quorvane::mt
