/*
 * Converts a checkpoint folder into a pack folder, and separately zips a finished pack. The
 * configuration is parsed first, because its numbers bound or size what is read afterwards: the
 * vocabulary ids, the tensor shapes and the position table. Tensors are then looked up through
 * Weights, which checks shape and finiteness, and convertModel copies them under their new names
 * into a Ct2Writer held in memory. The pack folder is created only once that model is complete, so
 * bad input is mostly found before anything is written. Library errors from the parsers are
 * rethrown as ImportError with the file's name.
 */
#include "engine/mt_import/marian_import.h"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include "engine/formats/json_value.h"
#include "engine/formats/safetensors.h"
#include "engine/mt/position_table.h"
#include "engine/mt/sentence_piece_tokenizer.h"
#include "engine/mt/translator_model.h"
#include "engine/mt_import/ct2_writer.h"
#include "engine/mt_import/torch_checkpoint.h"

namespace quorvane::mt_import {

namespace fs = std::filesystem;
using formats::JsonValue;

namespace {

// Bounds far above any real Marian model (opus-mt: 512 wide, 6 + 6 layers, 2048 FFN, 62k
// pieces, 512 positions; the big ones 1024 / 4096 / 12 layers).
constexpr std::int64_t kMaxWidth = 8192, kMaxLayers = 64, kMaxFfn = 65536, kMaxVocab = 1 << 20,
                       kMaxPositions = 16384, kMaxHeads = 256;
constexpr std::uint64_t kMaxSmallFileBytes = 64u << 20;  // config, vocabulary, tokenizers

// The size is checked before the buffer is allocated, so an enormous file costs no memory. A file
// that shrinks between the size query and the read fails as unreadable instead of giving a text
// padded with zeros.
std::string readSmallFile(const fs::path& path, const std::string& file) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) throw ImportError(file + ": файл отсутствует или не читается");
    if (size > kMaxSmallFileBytes) throw ImportError(file + ": файл слишком велик");
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in.read(text.data(), std::streamsize(size)))
        throw ImportError(file + ": файл не читается");
    return text;
}

JsonValue parseJson(std::string_view text, const std::string& file) {
    try {
        return JsonValue::parse(text, file);
    } catch (const formats::JsonError& e) {
        // This handler comes first because only this exception supplies the byte offset for the
        // message.
        throw ImportError(file + ": испорченный JSON (байт " + std::to_string(e.offset()) + ")");
    } catch (const formats::Error&) {
        throw ImportError(file + ": испорченный JSON");
    }
}

// An absent key and an explicit null are treated alike: the fallback if there is one, otherwise an
// error. The fallback is returned without a range check. The callers here pass a min of 0 or more,
// so the conversion to size_t cannot wrap a negative number.
std::size_t integer(const JsonValue& doc, const char* key, std::int64_t min, std::int64_t max,
                    const std::string& file, std::optional<std::int64_t> fallback = {}) {
    const JsonValue* v = doc.member(key);
    if (!v || v->isNull()) {
        if (fallback) return std::size_t(*fallback);
        throw ImportError(file + ": нет параметра " + key);
    }
    const auto n = v->integer(min, max);
    if (!n)
        throw ImportError(file + ": параметр " + key + " должен быть целым от " +
                          std::to_string(min) + " до " + std::to_string(max));
    return std::size_t(*n);
}

// Null counts as absent here too, but a value of another type, such as 1 or "true", is an error
// and not a reason to use the fallback.
bool boolean(const JsonValue& doc, const char* key, bool fallback, const std::string& file) {
    const JsonValue* v = doc.member(key);
    if (!v || v->isNull()) return fallback;
    if (!v->isBool()) throw ImportError(file + ": параметр " + key + " должен быть true или false");
    return v->boolean();
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    // The unsigned type matters: as negative chars, the bytes of non-ASCII UTF-8 letters would
    // fall under the control character test below. They are copied unchanged instead.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

void writeFile(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    // Closing pushes out the buffered bytes, so the stream is tested afterwards; a full disk may
    // show only at this point.
    out.close();
    if (!out) throw ImportError(path.string() + ": не удаётся записать файл");
}

void writeText(const fs::path& path, const std::string& text) {
    writeFile(path, text.data(), text.size());
}

// The vocabulary: pieces by model id, checked to be exactly the ids 0..vocab-1.
std::vector<std::string> readVocabulary(const fs::path& path, const MarianConfig& config) {
    const std::string file = "vocab.json";
    const JsonValue doc = parseJson(readSmallFile(path, file), file);
    if (!doc.isObject()) throw ImportError(file + ": не словарь «элемент → номер»");
    // With exactly vocab entries, each id in range and none repeated, no id can be left out. For
    // vocab 3 the ids must be 0, 1 and 2 in some order, so each slot of pieces gets filled.
    if (doc.members().size() != config.vocab)
        throw ImportError(file + ": " + std::to_string(doc.members().size()) +
                          " элементов, а config.json говорит о " + std::to_string(config.vocab));
    std::vector<std::string> pieces(config.vocab);
    std::vector<bool> seen(config.vocab, false);
    for (const auto& [piece, id] : doc.members()) {
        const auto n = id.integer(0, std::int64_t(config.vocab) - 1);
        if (!n) throw ImportError(file + ": номер элемента «" + piece + "» вне словаря модели");
        if (seen[std::size_t(*n)])
            throw ImportError(file + ": номер " + std::to_string(*n) + " встречается дважды");
        if (piece.empty() || piece.find('\0') != std::string::npos)
            throw ImportError(file + ": пустой или испорченный элемент словаря");
        seen[std::size_t(*n)] = true;
        pieces[std::size_t(*n)] = piece;
    }
    return pieces;
}

// Weights, looked up by their Hugging Face names and checked against the configuration.
class Weights {
  public:
    Weights(Checkpoint checkpoint, std::string file)
        : checkpoint_(std::move(checkpoint)), file_(std::move(file)) {}

    std::vector<float> get(const std::string& name, std::size_t rows, std::size_t columns) const {
        const CheckpointTensor* t = find(name);
        if (!t) throw ImportError(file_ + ": нет тензора " + name);
        return checked(name, *t, rows, columns);
    }
    // Returns null for a missing tensor, which lets convertModel try other names or fall back to a
    // default, where get would throw.
    const CheckpointTensor* find(const std::string& name) const { return checkpoint_.find(name); }
    // columns 0: a vector [rows]; a [1][rows] tensor is accepted for a vector as well.
    std::vector<float> checked(const std::string& name, const CheckpointTensor& t, std::size_t rows,
                               std::size_t columns) const {
        // A bias saved as [1][62000] passes for a vector of 62000, since both hold the same values
        // in the same order.
        const bool vectorOk =
            columns == 0 && ((t.shape.size() == 1 && t.shape[0] == rows) ||
                             (t.shape.size() == 2 && t.shape[0] == 1 && t.shape[1] == rows));
        const bool matrixOk =
            columns != 0 && t.shape.size() == 2 && t.shape[0] == rows && t.shape[1] == columns;
        if (!vectorOk && !matrixOk) {
            std::string shape;
            for (std::size_t d : t.shape) shape += (shape.empty() ? "" : "×") + std::to_string(d);
            throw ImportError(file_ + ": у тензора " + name + " размер [" + shape +
                              "], а модели нужен [" + std::to_string(rows) +
                              (columns ? "×" + std::to_string(columns) : "") + "]");
        }
        std::vector<float> v = t.toFloat();
        // One infinity would make its row's quantization scale 0, and a NaN has no int8 value, so
        // either one rejects the whole tensor.
        for (float x : v)
            if (!std::isfinite(x)) throw ImportError(file_ + ": в тензоре " + name + " не числа");
        return v;
    }
    const std::string& file() const { return file_; }

  private:
    Checkpoint checkpoint_;
    std::string file_;
};

Checkpoint readSafetensors(const fs::path& path) {
    // The lambda runs at once so that an error on opening can be translated while the result still
    // initialises the shared object. That pointer later goes to the Checkpoint with the tensors,
    // so the opened file can outlive this function.
    auto file = std::make_shared<formats::SafetensorsFile>([&] {
        try {
            return formats::SafetensorsFile::open(path, "model.safetensors");
        } catch (const formats::Error& e) {
            throw ImportError(std::string("model.safetensors: файл повреждён (") + e.what() + ")");
        }
    }());
    std::map<std::string, CheckpointTensor> tensors;
    for (const auto& [name, t] : file->tensors()) {
        CheckpointTensor c;
        switch (t.dtype) {
            case formats::DType::F32:
                c.type = WeightType::float32;
                break;
            case formats::DType::F16:
                c.type = WeightType::float16;
                break;
            case formats::DType::BF16:
                c.type = WeightType::bfloat16;
                break;
            default:
                // Inside the switch this continues the loop over tensors, so the entry is left
                // out. If the model needs that name, the lookup later reports it as missing.
                continue;  // integer buffers are not weights
        }
        for (std::int64_t d : t.shape) c.shape.push_back(std::size_t(d));
        c.bytes = t.bytes;
        tensors.emplace(name, std::move(c));
    }
    return Checkpoint(std::move(tensors), file);
}

// Copies the encoder and decoder layers under their new names. The tensors named here are all
// required, so a missing or misshapen one ends the import through Weights::get.
void convertLayers(const Weights& w, const MarianConfig& c, Ct2Writer& out, bool quantize) {
    const std::size_t d = c.d;
    // Stacks several projections with d outputs into one matrix. Values are stored row by row, so
    // appending one matrix to another adds rows: with d = 512, three 512×512 inputs give a
    // 1536×512 weight and a bias of 1536. The order of `from` decides which rows belong to which
    // projection.
    auto linear = [&](const std::string& to, const std::vector<std::string>& from,
                      std::size_t inputs) {
        std::vector<float> weight, bias;
        std::size_t rows = 0;
        for (const std::string& f : from) {
            const auto fw = w.get(f + ".weight", d, inputs);
            weight.insert(weight.end(), fw.begin(), fw.end());
            const auto fb = w.get(f + ".bias", d, 0);
            bias.insert(bias.end(), fb.begin(), fb.end());
            rows += d;
        }
        out.weight(to + "/weight", std::move(weight), rows, inputs, quantize);
        out.floats(to + "/bias", std::move(bias), rows, 0);
    };
    // fc1 widens from d to ffn and fc2 narrows back. Rows are outputs, so the shapes are [ffn][d]
    // and then [d][ffn].
    auto ffn = [&](const std::string& to, const std::string& from) {
        out.weight(to + "/linear_0/weight", w.get(from + ".fc1.weight", c.ffn, d), c.ffn, d,
                   quantize);
        out.floats(to + "/linear_0/bias", w.get(from + ".fc1.bias", c.ffn, 0), c.ffn, 0);
        out.weight(to + "/linear_1/weight", w.get(from + ".fc2.weight", d, c.ffn), d, c.ffn,
                   quantize);
        out.floats(to + "/linear_1/bias", w.get(from + ".fc2.bias", d, 0), d, 0);
    };
    // Normalisation vectors stay float32 even when quantize is set, as the biases do.
    auto norm = [&](const std::string& to, const std::string& from) {
        out.floats(to + "/gamma", w.get(from + ".weight", d, 0), d, 0);
        out.floats(to + "/beta", w.get(from + ".bias", d, 0), d, 0);
    };
    for (std::size_t i = 0; i < c.encoderLayers; ++i) {
        const std::string from = "model.encoder.layers." + std::to_string(i);
        const std::string to = "encoder/layer_" + std::to_string(i);
        // Queries, keys and values come from the same input here, so they share one matrix. The
        // reader splits its output into three equal parts in this order; swapping names would pass
        // every shape check and still give wrong translations.
        linear(to + "/self_attention/linear_0",
               {from + ".self_attn.q_proj", from + ".self_attn.k_proj", from + ".self_attn.v_proj"},
               d);
        linear(to + "/self_attention/linear_1", {from + ".self_attn.out_proj"}, d);
        norm(to + "/self_attention/layer_norm", from + ".self_attn_layer_norm");
        ffn(to + "/ffn", from);
        norm(to + "/ffn/layer_norm", from + ".final_layer_norm");
    }
    for (std::size_t i = 0; i < c.decoderLayers; ++i) {
        const std::string from = "model.decoder.layers." + std::to_string(i);
        const std::string to = "decoder/layer_" + std::to_string(i);
        linear(to + "/self_attention/linear_0",
               {from + ".self_attn.q_proj", from + ".self_attn.k_proj", from + ".self_attn.v_proj"},
               d);
        linear(to + "/self_attention/linear_1", {from + ".self_attn.out_proj"}, d);
        norm(to + "/self_attention/layer_norm", from + ".self_attn_layer_norm");
        // In attention over the encoder output the queries come from the decoder, so their
        // projection stands alone, while keys and values share an input and are stacked into 2·d
        // rows.
        linear(to + "/attention/linear_0", {from + ".encoder_attn.q_proj"}, d);
        linear(to + "/attention/linear_1",
               {from + ".encoder_attn.k_proj", from + ".encoder_attn.v_proj"}, d);
        linear(to + "/attention/linear_2", {from + ".encoder_attn.out_proj"}, d);
        norm(to + "/attention/layer_norm", from + ".encoder_attn_layer_norm");
        ffn(to + "/ffn", from);
        norm(to + "/ffn/layer_norm", from + ".final_layer_norm");
    }
}

// The model without the last vocabulary row, <pad>: the decoder's first step uses a zero
// vector instead (start_from_zero_embedding), which is what the pad row (zero in every Marian
// port) gives, and the pad can then never be generated.
Ct2Writer convertModel(const Weights& w, const MarianConfig& c, bool quantize) {
    Ct2Writer out("TransformerSpec", 7);
    const std::size_t d = c.d, kept = c.vocab - 1;
    // Cutting the end off the flat table removes the last row, which is the pad because
    // MarianConfig::parse insists on pad = vocab - 1. With vocab 5 and 4 columns, 20 values shrink
    // to 16. A vector passes columns 0 and loses a single value.
    auto withoutPad = [&](std::vector<float> table, std::size_t columns) {
        table.resize(kept * (columns ? columns : 1));
        return table;
    };

    const CheckpointTensor* embeddings = nullptr;
    std::string embeddingsName;
    // The first name present wins. The tables of the two sides are taken to be the same, since the
    // parser refuses configurations that do not share them.
    for (const char* name : {"model.shared.weight", "model.encoder.embed_tokens.weight",
                             "model.decoder.embed_tokens.weight"})
        if ((embeddings = w.find(name))) {
            embeddingsName = name;
            break;
        }
    if (!embeddings)
        throw ImportError(w.file() + ": нет таблицы эмбеддингов (model.shared.weight)");
    out.weight("decoder/embeddings/weight",
               withoutPad(w.checked(embeddingsName, *embeddings, c.vocab, d), d), kept, d,
               quantize);
    // Both sides read one stored table, so the encoder's name needs no second copy.
    out.alias("encoder/embeddings_0/weight", "decoder/embeddings/weight");
    // A tied model reuses the embeddings as its output matrix, and an lm_head.weight in the
    // checkpoint is then ignored. An untied one must have that tensor, and it loses its pad row
    // too, so that its rows still match the vocabulary.
    if (c.tiedProjection)
        out.alias("decoder/projection/weight", "decoder/embeddings/weight");
    else
        out.weight("decoder/projection/weight", withoutPad(w.get("lm_head.weight", c.vocab, d), d),
                   kept, d, quantize);
    // A checkpoint without this bias gets zeros, which leave the scores unchanged.
    std::vector<float> bias(c.vocab, 0.0f);
    if (const CheckpointTensor* b = w.find("final_logits_bias"))
        bias = w.checked("final_logits_bias", *b, c.vocab, 0);
    out.floats("decoder/projection/bias", withoutPad(std::move(bias), 0), kept, 0);

    // A stored table (older checkpoints have one) is what the model was run with.
    std::vector<float> positions;
    if (const CheckpointTensor* p = w.find("model.decoder.embed_positions.weight"))
        positions = w.checked("model.decoder.embed_positions.weight", *p, c.positions, d);
    else
        positions = mt::marianPositionTable(c.positions, d);
    // The table is written as float32 whatever quantize says, and is shared by both sides through
    // the alias.
    out.floats("decoder/position_encodings/encodings", std::move(positions), c.positions, d);
    out.alias("encoder/position_encodings/encodings", "decoder/position_encodings/encodings");

    convertLayers(w, c, out, quantize);

    // Embeddings are multiplied by this: about 22.63 for d = 512, or 1 for no change when the
    // configuration does not ask for scaling.
    const float scale = c.scaleEmbedding ? std::sqrt(float(d)) : 1.0f;
    for (const char* side : {"encoder", "decoder"}) {
        const std::string s = side;
        // Sixteen bits are needed because the parser admits up to 256 heads, more than an int8 can
        // hold.
        out.int16Flag(s + "/num_heads", std::int16_t(c.heads));
        // Zero says that normalisation follows each sublayer, which is how the Marian layers work.
        out.int8Flag(s + "/pre_norm", 0);
        out.int8Flag(s + "/activation", std::int8_t(c.activation));
        out.floatScalar(s + "/scale_embeddings", scale);
        out.int8Flag(s + "/multi_query_attention", 0);
    }
    out.int8Flag("encoder/embeddings_merge", 0);
    out.int16Flag("decoder/alignment_layer", -1);
    out.int16Flag("decoder/alignment_heads", 1);
    out.int8Flag("decoder/start_from_zero_embedding", 1);
    out.int8Flag("decoder/alibi", 0);
    out.int8Flag("decoder/alibi_use_positive_positions", 0);
    out.int8Flag("decoder/scale_alibi", 0);
    return out;
}

// Run before the weights are loaded, so a broken tokenizer is reported early and before the pack
// folder exists.
void checkTokenizer(const fs::path& path, const std::string& file) {
    if (!fs::is_regular_file(path)) throw ImportError(file + ": файл отсутствует");
    readSmallFile(path, file);  // size bound
    try {
        // Constructing the tokenizer is the whole test; the object is dropped at once.
        mt::SentencePieceTokenizer check(path.string());
    } catch (const mt::Error&) {
        throw ImportError(file + ": не модель SentencePiece или повреждён");
    }
}

}  // namespace

// Accepts only models that convertModel can express. The two sides must agree on heads, FFN size
// and vocabulary, because MarianConfig keeps one number for each. The order matters: vocab has to
// be read before the token ids that it bounds.
MarianConfig MarianConfig::parse(std::string_view json, const std::string& file) {
    const JsonValue doc = parseJson(json, file);
    if (!doc.isObject()) throw ImportError(file + ": не объект JSON");
    if (const JsonValue* type = doc.member("model_type");
        !type || !type->isString() || type->string() != "marian")
        throw ImportError(file + ": не модель Marian (model_type должен быть \"marian\")");
    MarianConfig c;
    c.d = integer(doc, "d_model", 2, kMaxWidth, file);
    c.encoderLayers = integer(doc, "encoder_layers", 1, kMaxLayers, file);
    c.decoderLayers = integer(doc, "decoder_layers", 1, kMaxLayers, file);
    c.heads = integer(doc, "encoder_attention_heads", 1, kMaxHeads, file);
    if (integer(doc, "decoder_attention_heads", 1, kMaxHeads, file) != c.heads)
        throw ImportError(file +
                          ": разное число голов внимания в кодере и декодере не поддерживается");
    // The width must be even because the sinusoidal positions fill half of it with sines and half
    // with cosines. It is also shared out among the heads: 512 over 8 gives 64 each, while 514
    // over 8 is refused.
    if (c.d % 2 != 0 || c.d % c.heads != 0)
        throw ImportError(file + ": d_model должен быть чётным и делиться на число голов");
    c.ffn = integer(doc, "encoder_ffn_dim", 1, kMaxFfn, file);
    if (integer(doc, "decoder_ffn_dim", 1, kMaxFfn, file) != c.ffn)
        throw ImportError(file +
                          ": разные размеры слоёв FFN в кодере и декодере не поддерживаются");
    c.vocab = integer(doc, "vocab_size", 3, kMaxVocab, file);
    // A missing decoder size falls back to the encoder's, so configurations without that key pass.
    if (integer(doc, "decoder_vocab_size", 3, kMaxVocab, file, std::int64_t(c.vocab)) != c.vocab ||
        !boolean(doc, "share_encoder_decoder_embeddings", true, file))
        throw ImportError(file + ": раздельные словари кодера и декодера не поддерживаются");
    c.positions = integer(doc, "max_position_embeddings", 2, kMaxPositions, file);
    c.pad = integer(doc, "pad_token_id", 0, std::int64_t(c.vocab) - 1, file);
    c.eos = integer(doc, "eos_token_id", 0, std::int64_t(c.vocab) - 1, file);
    // Dropping the pad then leaves the other ids as they are; a pad in the middle would shift the
    // ones after it.
    if (c.pad != c.vocab - 1)
        throw ImportError(file + ": pad_token_id должен быть последним номером словаря");
    // The written model starts decoding from a zero vector in place of the pad's embedding, so
    // another start token would change the first step. A missing key means the pad.
    if (integer(doc, "decoder_start_token_id", 0, std::int64_t(c.vocab) - 1, file,
                std::int64_t(c.pad)) != c.pad)
        throw ImportError(file + ": декодер должен начинаться с pad_token_id");
    // The pad is left out of the written vocabulary, so an end token equal to it could not be
    // found there.
    if (c.eos == c.pad) throw ImportError(file + ": eos_token_id совпадает с pad_token_id");
    const JsonValue* activation = doc.member("activation_function");
    // A missing or non-string value becomes an empty name and ends in the error below, since there
    // is no default activation.
    const std::string name = activation && activation->isString() ? activation->string() : "";
    // The numbers are CTranslate2's ids. swish and silu are two names for one function, and the
    // gelu names grouped under 1 are the approximate forms, kept apart from the exact gelu under
    // 3.
    if (name == "swish" || name == "silu")
        c.activation = 2;
    else if (name == "relu")
        c.activation = 0;
    else if (name == "gelu")
        c.activation = 3;
    else if (name == "gelu_new" || name == "gelu_fast" || name == "gelu_pytorch_tanh")
        c.activation = 1;
    else
        throw ImportError(file + ": неизвестная функция активации «" + name + "»");
    // A missing key means no scaling here, although the struct's own initial value is true.
    c.scaleEmbedding = boolean(doc, "scale_embedding", false, file);
    c.tiedProjection = boolean(doc, "tie_word_embeddings", true, file);
    // The Marian layers normalise after each sublayer whatever normalize_before says, and
    // their positions are always the fixed sinusoids; both keys are only type-checked.
    boolean(doc, "normalize_before", false, file);
    boolean(doc, "static_position_embeddings", true, file);
    return c;
}

// Small files are checked before the weights, which are the costly part to load, and the output
// folder is touched last.
void importMarian(const std::string& checkpointFolder, const std::string& packFolder,
                  const ImportOptions& options) {
    const fs::path in(checkpointFolder), pack(packFolder);
    if (!fs::is_directory(in)) throw ImportError(checkpointFolder + ": нет такой папки");
    const MarianConfig config =
        MarianConfig::parse(readSmallFile(in / "config.json", "config.json"), "config.json");
    const std::vector<std::string> pieces = readVocabulary(in / "vocab.json", config);
    // The configuration only says which id is the pad; this confirms that the vocabulary agrees
    // before that row is dropped.
    if (pieces[config.pad] != "<pad>")
        throw ImportError("vocab.json: последний элемент должен быть <pad>");
    bool hasUnk = false;
    for (std::size_t i = 0; i < config.pad; ++i) hasUnk = hasUnk || pieces[i] == "<unk>";
    // The config.json written below names <unk> as the unknown token, so the vocabulary must
    // contain it.
    if (!hasUnk) throw ImportError("vocab.json: нет элемента <unk>");
    checkTokenizer(in / "source.spm", "source.spm");
    checkTokenizer(in / "target.spm", "target.spm");

    // An explicit choice is final: asking for safetensors when that file is missing fails below
    // and does not fall back to pytorch_model.bin.
    const bool safetensors = options.weights == WeightsFile::safetensors ||
                             (options.weights == WeightsFile::automatic &&
                              fs::is_regular_file(in / "model.safetensors"));
    const std::string weightsFile = safetensors ? "model.safetensors" : "pytorch_model.bin";
    if (!fs::is_regular_file(in / weightsFile))
        throw ImportError(weightsFile + ": файл весов отсутствует");
    const Weights weights(safetensors ? readSafetensors(in / weightsFile)
                                      : readTorchCheckpoint((in / weightsFile).string()),
                          weightsFile);
    // The whole converted model is held in memory, so missing tensors and wrong shapes surface
    // here, before any output exists.
    const Ct2Writer model = convertModel(weights, config, options.quantize);

    // This must stay outside the try block: the handler deletes the pack folder, and would
    // otherwise wipe a folder that was there before the call.
    if (fs::exists(pack)) throw ImportError(packFolder + ": папка пакета уже существует");
    try {
        fs::create_directories(pack / "model");
        {
            std::ofstream out(pack / "model" / "model.bin", std::ios::binary | std::ios::trunc);
            // The explicit flush brings out errors on bytes still in the stream's buffer, which
            // the destructor would swallow.
            if (!model.write(out) || !out.flush())
                throw ImportError((pack / "model" / "model.bin").string() +
                                  ": не удаётся записать файл");
        }
        std::string vocabulary = "[";
        // Pieces go out in id order, so the position in the list is the id. Stopping before the
        // pad gives vocab - 1 entries, the same number as the rows kept in the model.
        for (std::size_t i = 0; i < config.pad; ++i)
            vocabulary += (i ? ",\n" : "\n") + jsonString(pieces[i]);
        writeText(pack / "model" / "shared_vocabulary.json", vocabulary + "\n]\n");
        // The end piece is also named as the decoder's start token, because the name must be one
        // that the vocabulary still has. Its embedding is not used for the first step, which
        // starts from zeros.
        writeText(pack / "model" / "config.json",
                  "{\n  \"add_source_bos\": false,\n  \"add_source_eos\": true,\n"
                  "  \"bos_token\": \"<s>\",\n  \"decoder_start_token\": " +
                      jsonString(pieces[config.eos]) +
                      ",\n  \"eos_token\": " + jsonString(pieces[config.eos]) +
                      ",\n  \"layer_norm_epsilon\": null,\n  \"multi_query_attention\": false,\n"
                      "  \"unk_token\": \"<unk>\"\n}\n");
        fs::copy_file(in / "source.spm", pack / "sentencepiece.model");
        fs::copy_file(in / "target.spm", pack / mt::kTargetSentencePieceFile);
        // Values from the options pass through jsonString, so quotes or backslashes in them cannot
        // break the JSON.
        writeText(
            pack / "metadata.json",
            "{\n  \"package_version\": \"1.0\",\n  \"argos_version\": \"1.9\",\n"
            "  \"type\": \"translate\",\n  \"from_code\": " +
                jsonString(options.fromCode) + ",\n  \"to_code\": " + jsonString(options.toCode) +
                ",\n  \"source\": {\n    \"format\": \"marian\",\n    \"repository\": " +
                jsonString(options.repository) + ",\n    \"weights\": " + jsonString(weightsFile) +
                ",\n    \"quantization\": " + jsonString(options.quantize ? "int8" : "float32") +
                "\n  }\n}\n");
    } catch (...) {
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed cleanup cannot replace the
        // original exception, which is then rethrown with its type intact.
        fs::remove_all(pack, ignored);
        throw;
    }
}

// Entries are only registered in the loop; libzip reads the files and writes the archive in
// zip_close, so the pack folder must stay unchanged until then. An existing archive at this path
// is replaced.
void writePackArchive(const std::string& packFolder, const std::string& archivePath,
                      const std::string& topFolder) {
    int error = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw ImportError(archivePath + ": не удаётся создать архив");
    // Discarding drops the pending changes and frees the handle. It always throws, so the code
    // after a call to it can rely on the checked value.
    auto fail = [&](const std::string& what) {
        zip_discard(archive);
        throw ImportError(archivePath + ": " + what);
    };
    if (zip_dir_add(archive, topFolder.c_str(), ZIP_FL_ENC_UTF_8) < 0)
        fail("не удаётся записать папку");
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(packFolder))
        files.push_back(entry.path());
    // Directory iteration has no fixed order, so sorting keeps the entry order the same from run
    // to run. A folder also sorts ahead of its contents, so its entry comes first.
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
        // With the top folder en_ru, model/model.bin in the pack becomes en_ru/model/model.bin,
        // with forward slashes as zip requires.
        const std::string name = topFolder + "/" + fs::relative(path, packFolder).generic_string();
        if (fs::is_directory(path)) {
            if (zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
                fail("не удаётся записать папку " + name);
            continue;
        }
        // Start 0 and length -1 stand for the whole file.
        zip_source_t* source = zip_source_file(archive, path.c_str(), 0, -1);
        if (!source) fail("не удаётся прочитать " + path.string());
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // A successful zip_file_add takes over the source, so it is freed by hand only when
            // adding fails.
            zip_source_free(source);
            fail("не удаётся добавить " + name);
        }
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    // When zip_close fails the archive stays open, so fail can still discard it.
    if (zip_close(archive) != 0) fail("не удаётся записать архив");
}

}  // namespace quorvane::mt_import
