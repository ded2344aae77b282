/*
 * Reads the tensors and scalar settings of a model file into one TransformerWeights value and
 * throws Error at the first thing it cannot use. The order of the steps in load matters: name
 * aliases go in before any tensor or setting is looked up, and the decoder embedding table is read
 * first because its width becomes d, which then sizes or checks the tensors that follow. The
 * helpers in the unnamed namespace handle one kind of item each, and several supply a default when
 * the file has no entry. Layer counts come from probing tensor names, not from a setting.
 * LayerNorm::apply is the run-time counterpart of loadNorm.
 */
#include "engine/mt/transformer_weights.h"

#include <cmath>
#include <string>
#include <tuple>

#include "engine/mt/model_config.h"
#include "engine/mt/model_file.h"
#include "engine/mt/translator_model.h"

namespace quorvane::mt {

namespace {

// Rows of a generated sinusoid table (models without a stored one).
constexpr std::size_t kGeneratedPositions = 1024;

std::string layerName(const char* side, std::size_t i) {
    return std::string(side) + "/layer_" + std::to_string(i);
}

// Gamma must exist with exactly d entries. Beta may be absent, and its absence alone marks the
// norm as RMS, both for apply and for the default epsilon.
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
    // A configured epsilon wins. Otherwise the default depends on beta, so this has to come after
    // beta is read: 1e-6 without it, 1e-5 with it.
    n.epsilon = static_cast<float>(config.layerNormEpsilon.value_or(n.beta.empty() ? 1e-6 : 1e-5));
    return n;
}

// A stored scale wins, and a non-finite one throws instead of falling back. The default is
// 1/sqrt(dimPerHead), so 64 dimensions per head give 0.125.
float queryScale(const ModelFile& file, const std::string& prefix, std::size_t dimPerHead) {
    auto s = file.scalar(prefix + "/queries_scale");
    if (s && !std::isfinite(*s)) throw Error("model.bin: " + prefix + "/queries_scale is invalid");
    return s ? static_cast<float>(*s) : 1.0f / std::sqrt(static_cast<float>(dimPerHead));
}

// The type of the stored scalar decides its meaning: a float is the multiplier itself, an integer
// is only a flag. With d = 512, a float 1.0 gives a scale of 1, while an integer 1 gives
// sqrt(512), about 22.6. No entry under either name counts as a set flag.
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

// A stored table may have any number of rows above zero, but its width must be d. Each side gets
// its own position table, even when both share the token embeddings.
void loadPositions(const ModelFile& file, const std::string& side, std::size_t d, Embeddings& e) {
    const std::string name = side + "/position_encodings/encodings";
    if (const Variable* p = file.find(name)) {
        if (p->shape.size() != 2 || p->shape[1] != d || p->shape[0] == 0 ||
            p->type == DataType::int8 || p->type == DataType::int16 || p->type == DataType::int32)
            throw Error("model.bin: " + side + "/position_encodings has the wrong shape");
        e.positions = Linear::floatTable(file, name);
        return;
    }
    // Generated table: position p counts from 1, sines then cosines.
    const std::size_t half = d / 2;
    // The zero fill matters for an odd d: half rounds down, so the loops leave the last column of
    // each row unwritten.
    std::vector<float> table(kGeneratedPositions * d, 0.0f);
    // Frequencies fall geometrically from 1 at i = 0 to 1/10000 at i = half - 1; with d = 512 the
    // rate is ln(10000)/255. The guard avoids dividing by zero when half is 1.
    const double rate = std::log(10000.0) / double(half > 1 ? half - 1 : 1);
    for (std::size_t r = 0; r < kGeneratedPositions; ++r)
        for (std::size_t i = 0; i < half; ++i) {
            double angle = double(r + 1) * std::exp(-double(i) * rate);
            table[r * d + i] = static_cast<float>(std::sin(angle));
            table[r * d + half + i] = static_cast<float>(std::cos(angle));
        }
    e.positions = Linear::ofFloats(std::move(table), kGeneratedPositions, d);
}

// Counting stops at the first missing index: with layers 0, 1 and 3 in the file the result is 2,
// and layer 3 is not loaded.
std::size_t countLayers(const ModelFile& file, const char* side) {
    std::size_t n = 0;
    while (file.contains(layerName(side, n) + "/self_attention/linear_0/weight")) ++n;
    return n;
}

// Lets the rest of the loader ask for one set of names. Below revision 5 the settings have no side
// prefix, so the encoder and decoder names both lead to the same entry.
void mapLegacyNames(ModelFile& file) {
    if (file.specRevision() < 5) {
        for (const char* key : {"num_heads", "pre_norm", "activation", "embeddings_merge"})
            file.addAlias(std::string("encoder/") + key, key);
        for (const char* key :
             {"num_heads", "pre_norm", "activation", "alignment_layer", "alignment_heads"})
            file.addAlias(std::string("decoder/") + key, key);
    }
    // Applied at every revision. Each suffix is a separate entry in the file, so each needs its
    // own alias.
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
    // Written as !(heads >= 1) so that NaN is refused too. The remainder test keeps d / heads
    // exact: d = 512 with 8 heads gives 64 per head, while 12 heads leave a remainder of 8 and
    // throw.
    if (!(heads >= 1) || heads > double(d) || std::fmod(double(d), heads) != 0)
        throw Error("model.bin: " + side + " head count does not divide the model dimension");
    return static_cast<std::size_t>(heads);
}

}  // namespace

// An absent beta is passed as null, not as the data pointer of an empty vector. The row width is
// the length of gamma.
void LayerNorm::apply(const float* x, std::size_t rows, float* y) const {
    nn::layerNorm(x, y, rows, gamma.size(), gamma.data(), beta.empty() ? nullptr : beta.data(),
                  epsilon);
}

// The file is taken non-const because aliases are added to it. The result is built in a local
// value, so a throw never leaves the caller with half-filled weights.
TransformerWeights TransformerWeights::load(ModelFile& file, const ModelConfig& config,
                                            std::size_t sourceVocab, std::size_t targetVocab) {
    TransformerWeights w;
    const std::string& spec = file.specName();
    // The revision range applies only to a file that names TransformerSpec. An empty name and the
    // two older names pass without a revision test.
    if (spec == "TransformerSpec") {
        if (file.specRevision() < 3 || file.specRevision() > 7)
            throw Error("model.bin: unsupported TransformerSpec revision " +
                        std::to_string(file.specRevision()) + " (this engine reads 3 to 7)");
    } else if (!spec.empty() && spec != "TransformerBase" && spec != "TransformerBig") {
        throw Error("model.bin holds a " + spec + ", not a translation model");
    }
    mapLegacyNames(file);

    // For these the mere presence of the tensor is the sign of the feature, and only layer 0 is
    // probed on behalf of its stack.
    for (const char* unsupported :
         {"encoder/embeddings_1/weight", "encoder/layer_0/ffn/linear_0_noact/weight",
          "encoder/layer_0/self_attention/relative_attention_bias",
          "decoder/layer_0/self_attention/relative_attention_bias"})
        if (file.contains(unsupported))
            throw Error(std::string("model.bin uses a feature this engine lacks (") + unsupported +
                        ")");
    // These are judged by value instead: an absent or zero flag is accepted.
    for (const char* flag :
         {"encoder/multi_query_attention", "decoder/multi_query_attention", "decoder/alibi"})
        if (file.scalar(flag).value_or(0) != 0)
            throw Error(std::string("model.bin uses a feature this engine lacks (") + flag + ")");

    // The 0 leaves the input width open, so the table itself supplies d; the row count must still
    // match the target vocabulary.
    w.decoderEmbeddings.table = Linear::load(file, "decoder/embeddings", targetVocab, 0);
    w.d = w.decoderEmbeddings.table.in;
    const Variable* decoderTable = file.find("decoder/embeddings/weight");
    // Compares addresses, not contents: the table is shared when both names resolve to the same
    // variable. The vocabulary sizes must also agree, because the single copy was loaded with
    // targetVocab rows. When shared, encoderEmbeddings.table stays empty and encoderTable() must
    // be used.
    w.encoderSharesTable =
        file.find("encoder/embeddings_0/weight") == decoderTable && sourceVocab == targetVocab;
    if (!w.encoderSharesTable)
        w.encoderEmbeddings.table = Linear::load(file, "encoder/embeddings_0", sourceVocab, w.d);
    w.heads = headCount(file, "decoder", w.d);
    if (headCount(file, "encoder", w.d) != w.heads)
        throw Error("model.bin: encoder and decoder head counts differ");
    const std::size_t dh = w.d / w.heads;

    const bool preNorm = file.scalar("decoder/pre_norm").value_or(1) != 0;
    if ((file.scalar("encoder/pre_norm").value_or(1) != 0) != preNorm)
        throw Error("model.bin: encoder and decoder normalisation order differ");
    w.norm = preNorm ? NormPlacement::Pre : NormPlacement::Post;
    const double activation = file.scalar("decoder/activation").value_or(0);
    // The value is tested for being whole and small before the cast to int, so 2.5, NaN or a huge
    // number ends as nullopt and throws below.
    const auto kind = activation == std::floor(activation) && std::fabs(activation) < 64
                          ? nn::activationFromId(static_cast<int>(activation))
                          : std::nullopt;
    if (!kind || file.scalar("encoder/activation").value_or(0) != activation)
        throw Error("model.bin: unknown or mismatched activation");
    w.activation = *kind;
    w.startFromZero = file.scalar("decoder/start_from_zero_embedding").value_or(0) != 0;

    for (auto [side, e, table] :
         {std::tuple{"encoder", &w.encoderEmbeddings, "encoder/embeddings_0"},
          std::tuple{"decoder", &w.decoderEmbeddings, "decoder/embeddings"}}) {
        e->scale = embeddingScale(file, side, table, w.d);
        loadPositions(file, side, w.d, *e);
        if (file.contains(std::string(side) + "/layernorm_embedding/gamma"))
            e->norm = loadNorm(file, std::string(side) + "/layernorm_embedding", w.d, config);
    }

    const std::size_t encoderLayers = countLayers(file, "encoder");
    const std::size_t decoderLayers = countLayers(file, "decoder");
    if (encoderLayers == 0 || decoderLayers == 0)
        throw Error("model.bin has no encoder or no decoder layers");
    for (std::size_t i = 0; i < encoderLayers; ++i) {
        const std::string p = layerName("encoder", i);
        EncoderLayer l;
        l.selfNorm = loadNorm(file, p + "/self_attention/layer_norm", w.d, config);
        // One matrix yields query, key and value together, hence 3d outputs: 1536 for d = 512.
        l.qkv = Linear::load(file, p + "/self_attention/linear_0", 3 * w.d, w.d);
        l.selfOut = Linear::load(file, p + "/self_attention/linear_1", w.d, w.d);
        l.queryScale = queryScale(file, p + "/self_attention", dh);
        l.ffnNorm = loadNorm(file, p + "/ffn/layer_norm", w.d, config);
        // The hidden width is taken from the file, and ffnOut must then accept exactly that width.
        l.ffnIn = Linear::load(file, p + "/ffn/linear_0", 0, w.d);
        l.ffnOut = Linear::load(file, p + "/ffn/linear_1", w.d, l.ffnIn.out);
        w.encoder.push_back(std::move(l));
    }
    for (std::size_t i = 0; i < decoderLayers; ++i) {
        const std::string p = layerName("decoder", i);
        DecoderLayer l;
        l.selfNorm = loadNorm(file, p + "/self_attention/layer_norm", w.d, config);
        l.qkv = Linear::load(file, p + "/self_attention/linear_0", 3 * w.d, w.d);
        l.selfOut = Linear::load(file, p + "/self_attention/linear_1", w.d, w.d);
        l.selfQueryScale = queryScale(file, p + "/self_attention", dh);
        l.crossNorm = loadNorm(file, p + "/attention/layer_norm", w.d, config);
        l.crossQuery = Linear::load(file, p + "/attention/linear_0", w.d, w.d);
        // Only 2d outputs here, since the query has its own matrix: it comes from the decoder,
        // while keys and values come from the encoded source.
        l.crossKv = Linear::load(file, p + "/attention/linear_1", 2 * w.d, w.d);
        l.crossOut = Linear::load(file, p + "/attention/linear_2", w.d, w.d);
        l.crossQueryScale = queryScale(file, p + "/attention", dh);
        l.ffnNorm = loadNorm(file, p + "/ffn/layer_norm", w.d, config);
        l.ffnIn = Linear::load(file, p + "/ffn/linear_0", 0, w.d);
        l.ffnOut = Linear::load(file, p + "/ffn/linear_1", w.d, l.ffnIn.out);
        w.decoder.push_back(std::move(l));
    }
    // In the post-norm layout each sub-layer already ends normalised, so no closing norm is
    // loaded.
    if (w.norm == NormPlacement::Pre) {
        w.encoderFinal = loadNorm(file, "encoder/layer_norm", w.d, config);
        w.decoderFinal = loadNorm(file, "decoder/layer_norm", w.d, config);
    }
    // Same address test as for the encoder table. When tied, the matrix is the decoder embedding
    // table and only a bias, if present, is read; projection stays empty.
    w.projectionTied = file.find("decoder/projection/weight") == decoderTable;
    if (w.projectionTied) {
        if (const Variable* b = file.find("decoder/projection/bias")) {
            if (b->shape.size() != 1 || b->shape[0] != targetVocab || b->type == DataType::int8)
                throw Error("model.bin: decoder/projection/bias does not match the vocabulary");
            w.projectionBias = file.toFloat(*b);
        }
    } else {
        w.projection = Linear::load(file, "decoder/projection", targetVocab, w.d);
    }

    double layer = file.scalar("decoder/alignment_layer").value_or(-1);
    // Negative values count from the end: with 6 layers, -1 becomes 5, while -7 becomes -1 and is
    // refused.
    if (layer < 0) layer += double(decoderLayers);
    if (!(layer >= 0 && layer < double(decoderLayers)))
        throw Error("model.bin: decoder/alignment_layer is out of range");
    w.alignmentLayer = static_cast<std::size_t>(layer);
    double alignHeads = file.scalar("decoder/alignment_heads").value_or(1);
    if (!(alignHeads >= 0 && alignHeads <= double(w.heads)))
        throw Error("model.bin: decoder/alignment_heads is out of range");
    // Zero stands for all heads, whereas a missing setting means one.
    w.alignmentHeads = alignHeads == 0 ? w.heads : static_cast<std::size_t>(alignHeads);
    return w;
}

}  // namespace quorvane::mt
