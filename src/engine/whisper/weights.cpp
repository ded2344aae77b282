/*
 * Fills a Weights structure from the tensor records of a loaded model file and refuses a file that
 * does not match its own hyperparameters. bindWeights() first compares the file's names with the
 * set expectedNames() builds, then asks a Binder for each tensor by name and shape. Matrices keep
 * pointing at the file's data while vectors are copied into Weights::owned, so the ModelFile has
 * to outlive the bound weights. Failures are thrown as Error with the file's path in the message.
 */
#include "engine/whisper/weights.h"

#include <cstring>
#include <set>

#include "engine/whisper/whisper.h"

namespace quorvane::whisper {

namespace {

// Looks up tensors for one bindWeights() call and remembers which names were requested. Its
// helpers build on each other: attention() and mlp() use norm(), mat() and vec(), and these last
// two go through find(), so no tensor is bound without a shape check.
class Binder {
  public:
    Binder(const ModelFile& file, Weights& w) : file_(file), w_(w) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw Error("model file " + file_.path() + ": " + what);
    }

    const TensorRecord& find(const std::string& name, std::initializer_list<std::int64_t> ne) {
        const auto it = file_.tensors().find(name);
        if (it == file_.tensors().end()) fail("tensor '" + name + "' is missing");
        // Recorded before the shape check, which is harmless because a mismatch throws and ends
        // the binding.
        used_.insert(name);
        const TensorRecord& rec = it->second;
        std::size_t d = 0;
        // Dimensions run innermost first, so {s, 4 * s} means 4s rows of s columns. When the rank
        // differs, ok starts false and the short-circuit below keeps rec.ne from being read at
        // all.
        bool ok = rec.nDims == static_cast<int>(ne.size());
        for (std::int64_t e : ne) ok = ok && rec.ne[d++] == e;
        if (!ok) {
            std::string want, got;
            for (std::int64_t e : ne) want += (want.empty() ? "" : " x ") + std::to_string(e);
            for (int i = 0; i < rec.nDims; ++i) {
                got += (got.empty() ? "" : " x ") +
                       std::to_string(rec.ne[static_cast<std::size_t>(i)]);
            }
            fail("tensor '" + name + "' has shape " + (got.empty() ? "()" : got) + ", expected " +
                 want);
        }
        return rec;
    }

    // A float32 vector or matrix, copied to aligned storage.
    const float* vec(const std::string& name, std::initializer_list<std::int64_t> ne) {
        const TensorRecord& rec = find(name, ne);
        if (rec.type != nn::TensorType::F32) {
            fail("tensor '" + name + "' is " + std::string(nn::tensorTypeName(rec.type)) +
                 ", expected F32");
        }
        // The returned pointer refers to this vector's heap storage. Appending further vectors to
        // owned leaves it valid, but resizing or removing this one would leave a layer with a
        // dangling pointer.
        auto& v = w_.owned.emplace_back(rec.bytes / 4);
        std::memcpy(v.data(), rec.data, rec.bytes);
        return v.data();
    }

    // A 2-D matrix (rows × cols) or a 3-D conv kernel viewed as rows × (cols·taps), in its
    // stored type. Conv kernels must be float (F16 or F32); other matrices may be quantized.
    nn::WeightMatrix mat(const std::string& name, std::initializer_list<std::int64_t> ne,
                         bool conv = false) {
        const TensorRecord& rec = find(name, ne);
        if (conv && nn::isQuantized(rec.type)) {
            fail("tensor '" + name + "' is " + std::string(nn::tensorTypeName(rec.type)) +
                 ", expected F16 or F32");
        }
        nn::WeightMatrix m;
        // No copy is made: the matrix borrows the record's data in its stored type.
        m.data = rec.data;
        m.type = rec.type;
        // A kernel's taps and input channels are folded into one row per output channel: {3, 80,
        // 384} becomes 384 rows of 240 columns. A plain matrix {s, 4 * s} has s columns and 4s
        // rows.
        m.cols = static_cast<int>(conv ? rec.ne[0] * rec.ne[1] : rec.ne[0]);
        m.rows = static_cast<int>(conv ? rec.ne[2] : rec.ne[1]);
        // The row stride depends on the stored type, since quantized types do not spend a whole
        // number of bytes on each element.
        const auto rowBytes = nn::storageBytes(m.type, static_cast<std::uint64_t>(m.cols));
        m.rowBytes = static_cast<std::size_t>(*rowBytes);
        return m;
    }

    AttentionWeights attention(const std::string& p, const std::string& sub, std::int64_t s) {
        AttentionWeights a;
        a.norm = norm(p + "." + sub + "_ln", s);
        a.query = {mat(p + "." + sub + ".query.weight", {s, s}),
                   vec(p + "." + sub + ".query.bias", {s})};
        // The key projection has no bias tensor, so the null pointer here is part of the format,
        // and users of Linear must allow for it.
        a.key = {mat(p + "." + sub + ".key.weight", {s, s}), nullptr};
        a.value = {mat(p + "." + sub + ".value.weight", {s, s}),
                   vec(p + "." + sub + ".value.bias", {s})};
        a.out = {mat(p + "." + sub + ".out.weight", {s, s}), vec(p + "." + sub + ".out.bias", {s})};
        return a;
    }

    Norm norm(const std::string& p, std::int64_t s) {
        return {vec(p + ".weight", {s}), vec(p + ".bias", {s})};
    }

    // Writes through references because EncoderLayer and DecoderLayer are separate types that
    // share these three fields. The first matrix widens s to 4s and the second narrows it back.
    void mlp(const std::string& p, std::int64_t s, Norm& n, Linear& fc1, Linear& fc2) {
        n = norm(p + ".mlp_ln", s);
        fc1 = {mat(p + ".mlp.0.weight", {s, 4 * s}), vec(p + ".mlp.0.bias", {4 * s})};
        fc2 = {mat(p + ".mlp.2.weight", {4 * s, s}), vec(p + ".mlp.2.bias", {s})};
    }

    // Unknown names are already refused before binding starts, so this catches a name that
    // expectedNames() lists but bindWeights() never requests. Without it such a tensor would be
    // ignored silently.
    void checkNothingLeft() const {
        for (const auto& [name, rec] : file_.tensors()) {
            if (!used_.count(name)) fail("unknown tensor '" + name + "'");
        }
    }

  private:
    const ModelFile& file_;
    Weights& w_;
    std::set<std::string> used_;
};

// Has to stay in step with the names bindWeights() requests: a tensor bound there but not listed
// here would be rejected as unknown. There are 11 fixed names, 15 per encoder block and 24 per
// decoder block, so 4 + 4 layers give 11 + 60 + 96 = 167.
std::set<std::string> expectedNames(const HyperParams& hp) {
    std::set<std::string> names{"encoder.positional_embedding",
                                "encoder.conv1.weight",
                                "encoder.conv1.bias",
                                "encoder.conv2.weight",
                                "encoder.conv2.bias",
                                "encoder.ln_post.weight",
                                "encoder.ln_post.bias",
                                "decoder.positional_embedding",
                                "decoder.token_embedding.weight",
                                "decoder.ln.weight",
                                "decoder.ln.bias"};
    auto block = [&](const std::string& p, bool cross) {
        for (std::string sub : {"attn", "cross_attn"}) {
            if (sub == "cross_attn" && !cross) continue;
            names.insert(p + "." + sub + "_ln.weight");
            names.insert(p + "." + sub + "_ln.bias");
            for (std::string proj : {"query", "key", "value", "out"}) {
                names.insert(p + "." + sub + "." + proj + ".weight");
                // Matches the null key bias in Binder::attention(); a file that does carry one is
                // refused as unknown.
                if (proj != "key") names.insert(p + "." + sub + "." + proj + ".bias");
            }
        }
        for (std::string n : {"mlp_ln.weight", "mlp_ln.bias", "mlp.0.weight", "mlp.0.bias",
                              "mlp.2.weight", "mlp.2.bias"}) {
            names.insert(p + "." + n);
        }
    };
    for (int i = 0; i < hp.nAudioLayer; ++i) block("encoder.blocks." + std::to_string(i), false);
    for (int j = 0; j < hp.nTextLayer; ++j) block("decoder.blocks." + std::to_string(j), true);
    return names;
}

}  // namespace

// Expects an empty Weights, because layers and copied vectors are appended to what is there. If it
// throws, w is left partly filled and should be discarded.
void bindWeights(const ModelFile& file, Weights& w) {
    const HyperParams& hp = file.hparams();
    // Checked first, since otherwise a file without tensors would be reported as missing its first
    // one.
    if (file.tensors().empty()) throw Error("model file " + file.path() + ": holds no weights");
    // An unknown name explains a file better than the "missing" it usually comes with.
    const auto expected = expectedNames(hp);
    for (const auto& [name, rec] : file.tensors()) {
        if (!expected.count(name))
            throw Error("model file " + file.path() + ": unknown tensor '" + name + "'");
    }
    Binder b(file, w);
    // The one width s serves both halves of the model, so a file whose decoder tensors are
    // narrower or wider than the encoder's fails the shape check.
    const std::int64_t s = hp.nAudioState, m = hp.nMels;
    w.encoderPositions = b.vec("encoder.positional_embedding", {s, hp.nAudioCtx});
    w.conv1 = b.mat("encoder.conv1.weight", {3, m, s}, true);
    // Convolution biases are stored with two dimensions, {1, s}; asking for {s} would fail on rank
    // although the data are the same s floats.
    w.conv1Bias = b.vec("encoder.conv1.bias", {1, s});
    w.conv2 = b.mat("encoder.conv2.weight", {3, s, s}, true);
    w.conv2Bias = b.vec("encoder.conv2.bias", {1, s});
    for (int i = 0; i < hp.nAudioLayer; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i);
        // The reference is used only within this pass, as the next emplace_back may move the
        // layers.
        EncoderLayer& l = w.encoder.emplace_back();
        l.attn = b.attention(p, "attn", s);
        b.mlp(p, s, l.mlpNorm, l.fc1, l.fc2);
    }
    w.encoderNorm = b.norm("encoder.ln_post", s);
    w.decoderPositions = b.vec("decoder.positional_embedding", {s, hp.nTextCtx});
    w.tokenEmbedding = b.mat("decoder.token_embedding.weight", {s, hp.nVocab});
    for (int j = 0; j < hp.nTextLayer; ++j) {
        const std::string p = "decoder.blocks." + std::to_string(j);
        DecoderLayer& l = w.decoder.emplace_back();
        l.self = b.attention(p, "attn", s);
        l.cross = b.attention(p, "cross_attn", s);
        b.mlp(p, s, l.mlpNorm, l.fc1, l.fc2);
    }
    w.decoderNorm = b.norm("decoder.ln", s);
    b.checkNothingLeft();
}

}  // namespace quorvane::whisper
