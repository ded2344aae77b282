/*
 * Turns a model folder into one ggml file in two phases. First importFolder reads the
 * configuration, the vocabulary and the weights, and planTensors derives from the dimensions the
 * full list of tensors that checkTensors holds the weights against. Only then does writeModel
 * stream header, filters, vocabulary and tensors into a temporary file, which is read back with
 * the engine's own loader and renamed into place. The plan is the link between the phases: it
 * gives the names to look up, the shapes to expect, the storage kinds and the order of writing.
 * Failures leave as exceptions, and the cleanup sits in one catch block of importFolder.
 */
#include "engine/whisper_import/whisper_import.h"

#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

#include "engine/formats/safetensors.h"
#include "engine/nn/half.h"
#include "engine/nn/tensor_type.h"
#include "engine/whisper/model_file.h"
#include "engine/whisper/weights.h"
#include "engine/whisper/whisper.h"
#include "engine/whisper_import/hub_files.h"
#include "engine/whisper_import/mel_filters.h"

namespace quorvane::whisper_import {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;
// Parsed JSON takes up to about 60 times the bytes of its text (formats/safetensors.h), so the
// text files are capped well above their real sizes (tokenizer.json 2.4 MB, vocab.json 0.8 MB,
// preprocessor_config.json 0.2 MB with its filter table, the others a few kB).
constexpr std::uintmax_t kMaxTokenizerBytes = 8u << 20;
constexpr std::uintmax_t kMaxConfigBytes = 1u << 20;

// Does not return, so callers may go on to use what they have just tested without an else branch.
[[noreturn]] void fail(std::string_view file, const std::string& why) {
    throw ImportError(std::string(file) + ": " + why);
}

// An absent file gives nullopt unless it is required, but a file that is present and too large or
// unreadable fails even when it is optional, so a damaged file is not mistaken for a missing one.
std::optional<std::string> readText(const fs::path& folder, std::string_view name, bool required) {
    const bool tokenizer = name == "tokenizer.json" || name == "vocab.json";
    const std::uintmax_t limit = tokenizer ? kMaxTokenizerBytes : kMaxConfigBytes;
    const fs::path path = folder / name;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        if (required) fail(name, "нет файла в папке " + folder.string());
        return std::nullopt;
    }
    const auto size = fs::file_size(path, ec);
    if (ec) fail(name, "не удалось прочитать файл (" + ec.message() + ")");
    // Tested before the buffer is allocated, so an oversized file costs no memory.
    if (size > limit) fail(name, "файл слишком велик (" + std::to_string(size) + " байт)");
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    // A file that could not be opened and one that became shorter since its size was taken both
    // end here, since either leaves the stream in a failed state.
    if (!in.read(text.data(), static_cast<std::streamsize>(size)))
        fail(name, "не удалось прочитать файл");
    return text;
}

// How a tensor is stored: 'big' weight matrices take the chosen type, conv kernels F16 (F32 in
// an all-F32 file), everything else F32.
enum class Kind { big, conv, small };

// One tensor under its names in both formats. hubShape is what the input is checked against,
// ggmlShape is what goes into the output; both describe the same number of elements, so the values
// are copied without reordering.
struct TensorPlan {
    std::string ggmlName;
    std::string hubName;
    std::vector<std::int64_t> hubShape;   // outermost first
    std::vector<std::int64_t> ggmlShape;  // outermost first; differs for the conv biases
    Kind kind;
};

// Lists the tensors in the order writeModel writes them. The shapes follow from the dimensions
// alone, so a file that disagrees with its config.json is found by comparing it with this list.
std::vector<TensorPlan> planTensors(const ModelDims& d) {
    const std::int64_t S = d.dModel, M = d.nMels, V = d.nVocab;
    std::vector<TensorPlan> plan;
    auto add = [&](std::string ggml, std::string hub, std::vector<std::int64_t> shape, Kind kind) {
        plan.push_back({std::move(ggml), std::move(hub), shape, shape, kind});
    };
    // Adds one transformer layer. The encoder passes cross = false and so gets no cross-attention
    // tensors, while the decoder has both attentions in each layer.
    auto block = [&](const std::string& side, int layer, bool cross) {
        const std::string g = side + ".blocks." + std::to_string(layer) + ".";
        const std::string h = "model." + side + ".layers." + std::to_string(layer) + ".";
        const std::array<std::array<const char*, 3>, 2> attentions{{
            {"attn", "self_attn", "self_attn_layer_norm"},
            {"cross_attn", "encoder_attn", "encoder_attn_layer_norm"},
        }};
        for (const auto& [gSub, hSub, hNorm] : attentions) {
            if (std::string(gSub) == "cross_attn" && !cross) continue;
            add(g + gSub + "_ln.weight", h + hNorm + ".weight", {S}, Kind::small);
            add(g + gSub + "_ln.bias", h + hNorm + ".bias", {S}, Kind::small);
            for (const auto& [gProj, hProj] :
                 {std::pair{"query", "q_proj"}, std::pair{"key", "k_proj"},
                  std::pair{"value", "v_proj"}, std::pair{"out", "out_proj"}}) {
                add(g + gSub + "." + gProj + ".weight", h + hSub + "." + hProj + ".weight", {S, S},
                    Kind::big);
                // The key projection has no bias in Whisper. Planning one would make checkTensors
                // refuse the model for a missing tensor.
                if (std::string(gProj) != "key")
                    add(g + gSub + "." + gProj + ".bias", h + hSub + "." + hProj + ".bias", {S},
                        Kind::small);
            }
        }
        add(g + "mlp_ln.weight", h + "final_layer_norm.weight", {S}, Kind::small);
        add(g + "mlp_ln.bias", h + "final_layer_norm.bias", {S}, Kind::small);
        // Weight shapes are outputs by inputs: with S = 512, fc1 widens 512 to 2048 and is stored
        // as 2048 × 512, and fc2 is the reverse, 512 × 2048.
        add(g + "mlp.0.weight", h + "fc1.weight", {4 * S, S}, Kind::big);
        add(g + "mlp.0.bias", h + "fc1.bias", {4 * S}, Kind::small);
        add(g + "mlp.2.weight", h + "fc2.weight", {S, 4 * S}, Kind::big);
        add(g + "mlp.2.bias", h + "fc2.bias", {S}, Kind::small);
    };

    add("encoder.positional_embedding", "model.encoder.embed_positions.weight", {d.nAudioCtx, S},
        Kind::small);
    add("encoder.conv1.weight", "model.encoder.conv1.weight", {S, M, 3}, Kind::conv);
    add("encoder.conv1.bias", "model.encoder.conv1.bias", {S}, Kind::small);
    // Changes the entry just added, so it has to follow its add() directly. S values become S rows
    // of one; the element count stays the same.
    plan.back().ggmlShape = {S, 1};
    add("encoder.conv2.weight", "model.encoder.conv2.weight", {S, S, 3}, Kind::conv);
    add("encoder.conv2.bias", "model.encoder.conv2.bias", {S}, Kind::small);
    plan.back().ggmlShape = {S, 1};
    for (int i = 0; i < d.nAudioLayer; ++i) block("encoder", i, false);
    add("encoder.ln_post.weight", "model.encoder.layer_norm.weight", {S}, Kind::small);
    add("encoder.ln_post.bias", "model.encoder.layer_norm.bias", {S}, Kind::small);
    add("decoder.positional_embedding", "model.decoder.embed_positions.weight", {d.nTextCtx, S},
        Kind::small);
    // This matrix also serves as the output projection, which is why checkTensors accepts a stored
    // proj_out.weight only as an exact copy of it.
    add("decoder.token_embedding.weight", "model.decoder.embed_tokens.weight", {V, S}, Kind::big);
    for (int j = 0; j < d.nTextLayer; ++j) block("decoder", j, true);
    add("decoder.ln.weight", "model.decoder.layer_norm.weight", {S}, Kind::small);
    add("decoder.ln.bias", "model.decoder.layer_norm.bias", {S}, Kind::small);
    return plan;
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

// The order of the tests matters: F32 overrides the kind, small tensors never leave F32, and conv
// kernels are settled before the quantized types are looked at. For Q8_0 this gives small F32,
// conv F16 and big Q8_0.
nn::TensorType storedType(Kind kind, WeightType type) {
    if (type == WeightType::F32 || kind == Kind::small) return nn::TensorType::F32;
    if (kind == Kind::conv || type == WeightType::F16) return nn::TensorType::F16;
    return type == WeightType::Q8_0 ? nn::TensorType::Q8_0 : nn::TensorType::Q5_0;
}

int fileType(WeightType type) {
    switch (type) {
        case WeightType::F32:
            return 0;
        case WeightType::F16:
            return 1;
        case WeightType::Q8_0:
            return 2007;  // quantization version 2, as the quantize tool writes it
        case WeightType::Q5_0:
            return 2008;
    }
    return 1;
}

// Checks that the safetensors file holds exactly the planned tensors (proj_out.weight, when
// stored, must be the token embedding it is tied to) in a float type.
void checkTensors(const formats::SafetensorsFile& weights, const std::vector<TensorPlan>& plan) {
    constexpr std::string_view file = "model.safetensors";
    // The names seen in the first pass; the second pass uses them to find tensors that the plan
    // does not know.
    std::set<std::string> expected;
    for (const TensorPlan& p : plan) {
        expected.insert(p.hubName);
        const formats::SafeTensor* t = weights.find(p.hubName);
        if (!t) fail(file, "нет тензора «" + p.hubName + "»");
        if (t->dtype != formats::DType::F32 && t->dtype != formats::DType::F16 &&
            t->dtype != formats::DType::BF16) {
            fail(file, "тензор «" + p.hubName + "» имеет тип " +
                           std::string(formats::dtypeName(t->dtype)) +
                           ", а нужен F32, F16 или BF16");
        }
        if (t->shape != p.hubShape) {
            fail(file, "тензор «" + p.hubName + "» имеет форму " + shapeText(t->shape) +
                           ", а по config.json нужна " + shapeText(p.hubShape));
        }
    }
    for (const auto& [name, t] : weights.tensors()) {
        if (expected.count(name)) continue;
        if (name == "proj_out.weight") {
            // The lookup cannot come back empty here: the embedding is in the plan, and the first
            // pass has already thrown if it is absent.
            const formats::SafeTensor* emb = weights.find("model.decoder.embed_tokens.weight");
            // Type and shape are compared before the bytes, because memcmp takes its length from
            // one side only. The comparison is bitwise, so the same values stored in another float
            // type count as different.
            if (t.dtype == emb->dtype && t.shape == emb->shape &&
                std::memcmp(t.bytes.data(), emb->bytes.data(), t.bytes.size()) == 0)
                continue;
            fail(file,
                 "proj_out.weight отличается от model.decoder.embed_tokens.weight: отдельная "
                 "выходная проекция не поддерживается");
        }
        fail(file, "лишний тензор «" + name + "»: это не модель Whisper в формате transformers");
    }
}

// Writes the value's bytes in the machine's own order and at the width of T, which is why callers
// cast to a fixed-width type first. Stream errors are not reported here; importFolder tests the
// stream once after flushing.
template <typename T>
void put(std::ofstream& out, T value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

void putBytes(std::ofstream& out, const void* data, std::size_t n) {
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// An unset callback is skipped, since calling an empty std::function would throw an exception of
// its own.
void stopIfCancelled(const ImportOptions& options) {
    if (options.cancelled && options.cancelled()) throw ImportCancelled();
}

// Needs a plan that checkTensors has accepted for these weights, because lookups are dereferenced
// without a test. Everything is written front to back with no seeking, so the order of the
// statements is the file layout.
void writeModel(std::ofstream& out, const ModelDims& d, const std::vector<std::string>& vocab,
                const formats::SafetensorsFile& weights, const std::vector<TensorPlan>& plan,
                const ImportOptions& options) {
    const WeightType type = options.type;
    put(out, kGgmlMagic);
    // Eleven integers in a fixed order. dModel appears twice, once among the audio dimensions and
    // once among the text ones, as both sides have the same width here.
    for (int v : {d.nVocab, d.nAudioCtx, d.dModel, d.nAudioHead, d.nAudioLayer, d.nTextCtx,
                  d.dModel, d.nTextHead, d.nTextLayer, d.nMels, fileType(type)})
        put(out, static_cast<std::int32_t>(v));

    const std::vector<float> filters = melFilters(d.nMels);
    put(out, static_cast<std::int32_t>(d.nMels));
    put(out, static_cast<std::int32_t>(kFilterBins));
    putBytes(out, filters.data(), filters.size() * sizeof(float));

    put(out, static_cast<std::int32_t>(vocab.size()));
    for (const std::string& token : vocab) {
        // The length goes first and no terminator follows, so a token may hold any bytes,
        // including zero.
        put(out, static_cast<std::uint32_t>(token.size()));
        putBytes(out, token.data(), token.size());
    }

    std::uint64_t total = 0, done = 0;
    // Progress is weighed by source bytes rather than by tensor count, as one embedding matrix can
    // outweigh hundreds of small tensors.
    for (const TensorPlan& p : plan) total += weights.find(p.hubName)->bytes.size();
    // Declared outside the loop so that the buffers keep their capacity from one tensor to the
    // next.
    std::vector<float> values;
    std::vector<float> rounded;
    std::vector<std::byte> stored;
    for (const TensorPlan& p : plan) {
        stopIfCancelled(options);
        const formats::SafeTensor& t = *weights.find(p.hubName);
        values.resize(static_cast<std::size_t>(t.elements));
        formats::SafetensorsFile::toFloat(t, values);
        const nn::TensorType target = storedType(p.kind, type);
        // Taken from ggmlShape, so a conv bias of shape S × 1 is handled as S rows of one value,
        // and a conv kernel S × M × 3 as S·M rows of three.
        const std::size_t cols = static_cast<std::size_t>(p.ggmlShape.back());
        const std::size_t rows = values.size() / cols;
        const float* source = values.data();
        if (nn::isQuantized(target)) {
            // Quantized from the F16 values, as quantized files are made from F16 ones.
            rounded.resize(values.size());
            for (std::size_t i = 0; i < values.size(); ++i)
                rounded[i] = nn::halfToFloat(nn::floatToHalf(values[i]));
            source = rounded.data();
        }
        // Only big tensors get a quantized type, and their last dimension is S or 4·S.
        // importFolder has checked that S is a multiple of the block size, so a row is a whole
        // number of blocks: 512 values make 16 blocks of 32.
        const std::uint64_t rowBytes = *nn::storageBytes(target, cols);
        stored.resize(static_cast<std::size_t>(rowBytes * rows));
        for (std::size_t r = 0; r < rows; ++r)
            nn::quantizeRow(target, source + r * cols, stored.data() + r * rowBytes, cols);

        put(out, static_cast<std::int32_t>(p.ggmlShape.size()));
        put(out, static_cast<std::int32_t>(p.ggmlName.size()));
        put(out, static_cast<std::int32_t>(target));
        // Dimensions go out innermost first, the reverse of the plan: an embedding of V × S is
        // written as S, V and a conv kernel S × M × 3 as 3, M, S.
        for (auto it = p.ggmlShape.rbegin(); it != p.ggmlShape.rend(); ++it)
            put(out, static_cast<std::int32_t>(*it));
        putBytes(out, p.ggmlName.data(), p.ggmlName.size());
        putBytes(out, stored.data(), stored.size());
        done += t.bytes.size();
        // Stops at 0.99; importFolder reports 1.0 once the file has been checked and renamed.
        if (options.progress)
            options.progress(0.99 * static_cast<double>(done) / static_cast<double>(total));
    }
}

}  // namespace

std::string_view weightTypeName(WeightType type) {
    switch (type) {
        case WeightType::F32:
            return "f32";
        case WeightType::F16:
            return "f16";
        case WeightType::Q8_0:
            return "q8_0";
        case WeightType::Q5_0:
            return "q5_0";
    }
    return "f16";
}

// Compares with the names weightTypeName gives, so the spelling lives in one place. The match is
// exact: "F16" in capitals gives nullopt.
std::optional<WeightType> weightTypeFromName(std::string_view name) {
    for (WeightType t : {WeightType::F32, WeightType::F16, WeightType::Q8_0, WeightType::Q5_0})
        if (weightTypeName(t) == name) return t;
    return std::nullopt;
}

// The name goes into both path components unchanged, so it must not contain separators;
// modelNameOfFolder gives names of that kind.
fs::path importedModelFile(const fs::path& modelsRoot, std::string_view name, WeightType type) {
    const std::string stem = std::string(name) + "-" + std::string(weightTypeName(type));
    return modelsRoot / ("whisper-" + stem) / ("ggml-" + stem + ".bin");
}

std::string modelNameOfFolder(const fs::path& folder) {
    std::string base = folder.filename().string();
    if (base.empty() || base == "." || base == "..")
        base = fs::absolute(folder).lexically_normal().filename().string();
    std::string name;
    // Works byte by byte and lowers ASCII letters only, independent of the locale. A letter that
    // takes two bytes in UTF-8 therefore becomes two dashes.
    for (char c : base) {
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        const bool keep = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') ||
                          lower == '.' || lower == '_' || lower == '-';
        name += keep ? lower : '-';
    }
    // Removed after lowering, so "Whisper-Tiny" also gives "tiny"; only one such prefix is
    // dropped.
    constexpr std::string_view prefix = "whisper-";
    if (name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
    // Only dots left would name the folder itself or its parent.
    if (name.find_first_not_of('.') == std::string::npos) name = "model";
    return name;
}

fs::path importFolder(const fs::path& folder, const fs::path& outputFile,
                      const ImportOptions& options) {
    // The filesystem calls taking ec report through it instead of throwing filesystem_error, which
    // callers expecting ImportError would not catch.
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw ImportError(folder.string() + ": папка не найдена");

    // Dereferenced directly because a required file that is missing throws inside readText.
    const ModelDims dims = parseConfig(*readText(folder, "config.json", true));
    if (options.type == WeightType::Q8_0 || options.type == WeightType::Q5_0) {
        // Quantized rows are d_model or four times d_model long and must split into whole blocks:
        // 384 is 12 blocks of 32 and passes, 400 is refused. Tested early, before the larger files
        // are read.
        if (dims.dModel % nn::kQuantBlockElements != 0) {
            fail("config.json", "d_model " + std::to_string(dims.dModel) + " не кратно 32: тип " +
                                    std::string(weightTypeName(options.type)) +
                                    " невозможен, выберите f16");
        }
    }

    // tokenizer.json takes precedence; vocab.json with its optional added_tokens.json is read only
    // when tokenizer.json is absent.
    std::vector<std::string> vocab;
    if (auto tokenizer = readText(folder, "tokenizer.json", false)) {
        vocab = parseTokenizerJson(*tokenizer, dims.nVocab);
    } else if (auto vocabJson = readText(folder, "vocab.json", false)) {
        vocab = parseVocabJson(
            *vocabJson, readText(folder, "added_tokens.json", false).value_or(""), dims.nVocab);
    } else {
        fail("tokenizer.json", "нет ни tokenizer.json, ни vocab.json в папке " + folder.string());
    }
    if (auto generation = readText(folder, "generation_config.json", false))
        checkGenerationConfig(*generation, dims.nVocab);
    if (auto preprocessor = readText(folder, "preprocessor_config.json", false))
        checkPreprocessorConfig(*preprocessor, dims.nMels);

    if (!fs::is_regular_file(folder / "model.safetensors", ec)) {
        // Changes only the wording of the message, for a folder whose weights exist in the other
        // format.
        const bool pickle = fs::exists(folder / "pytorch_model.bin", ec);
        fail("model.safetensors",
             "нет файла в папке " + folder.string() +
                 (pickle ? " (веса в pytorch_model.bin не поддерживаются)" : ""));
    }
    std::optional<formats::SafetensorsFile> weights;
    try {
        weights.emplace(formats::SafetensorsFile::open(folder / "model.safetensors"));
    } catch (const formats::Error& e) {
        throw ImportError(e.what());
    }
    // All checks against the plan end before the first change on disk, so a refused model leaves
    // no folder or file to clean up.
    const std::vector<TensorPlan> plan = planTensors(dims);
    checkTensors(*weights, plan);

    stopIfCancelled(options);
    const fs::path parent = outputFile.parent_path();
    // True only when this call created the folder, so the cleanup below leaves a folder that was
    // there before alone. An error is not reported here: opening the file then fails and gives the
    // message.
    const bool parentMade = !parent.empty() && fs::create_directories(parent, ec);
    // Placed beside the target so that the rename stays within one file system; the process id
    // keeps two processes importing the same model from writing to one file.
    const fs::path partial = outputFile.string() + "." + std::to_string(::getpid()) + ".part";
    const std::string outName = outputFile.filename().string();
    try {
        {
            // The inner scope closes the stream before the reader opens the same file.
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            if (!out) fail(outName, "не удалось создать файл в " + parent.string());
            writeModel(out, dims, vocab, *weights, plan, options);
            out.flush();
            // The one place where write errors are noticed: a failed write leaves the stream
            // failed, and flushing brings out errors still held back by its buffer.
            if (!out) fail(outName, "не удалось записать файл (нет места на диске?)");
        }
        stopIfCancelled(options);
        try {
            // The engine's own reader and binder must accept what was written.
            const whisper::ModelFile written(partial.string());
            whisper::Weights bound;
            whisper::bindWeights(written, bound);
        } catch (const whisper::Error& e) {
            fail(outName, std::string("записанный файл не читается движком: ") + e.what());
        }
        // Until this step a file already at outputFile is untouched; the rename then replaces it
        // in one go.
        fs::rename(partial, outputFile, ec);
        if (ec) fail(outName, "не удалось переименовать готовый файл (" + ec.message() + ")");
    } catch (...) {
        // Cleans up after errors and cancellation alike. Using ec keeps a failed removal from
        // replacing the exception in flight, and the bare throw passes that on with its type, so
        // ImportCancelled stays distinguishable.
        fs::remove(partial, ec);
        if (parentMade) fs::remove(parent, ec);  // only when empty: nothing else of ours was there
        throw;
    }
    if (options.progress) options.progress(1.0);
    return outputFile;
}

}  // namespace quorvane::whisper_import
