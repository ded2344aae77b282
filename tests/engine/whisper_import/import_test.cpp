// The importer on generated transformers-layout folders: the file it writes must hold exactly
// the tensors that the ggml generator writes for the same weights, load in the engine and
// transcribe alike; damaged folders must be refused with a message naming the file.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>

#include "engine/whisper/model_file.h"
#include "engine/whisper/whisper.h"
#include "engine/whisper_import/hub_folder.h"
#include "engine/whisper_import/whisper_import.h"

namespace quorvane::whisper_import {
namespace {

namespace fs = std::filesystem;
using testing::hubFolder;
using testing::readText;
using testing::scratchCopy;
using testing::scratchPath;
using testing::tinyArgs;
using testing::writeText;

// Asserts that two ggml files hold the same header, vocabulary and tensors (names, types,
// extents and bytes), and mel filters within `filterTolerance`.
void expectSameModel(const std::string& gotPath, const std::string& wantPath) {
    const whisper::ModelFile got(gotPath), want(wantPath);
    const auto& g = got.hparams();
    const auto& w = want.hparams();
    // Compares the raw bytes of the two structs, so a difference in any field fails, though the
    // message cannot say which one.
    EXPECT_EQ(std::memcmp(&g, &w, sizeof g), 0) << "hyper-parameters differ";
    EXPECT_EQ(got.vocabulary(), want.vocabulary());
    // Has to be fatal: the loop below indexes both filter lists by the size of the first.
    ASSERT_EQ(got.filters().size(), want.filters().size());
    float worst = 0;
    for (std::size_t i = 0; i < got.filters().size(); ++i)
        worst = std::max(worst, std::fabs(got.filters()[i] - want.filters()[i]));
    // The filters may differ by float rounding only. The largest weights are near 0.025, where
    // neighbouring floats lie about 1.9e-9 apart, so the limit allows roughly five such steps.
    EXPECT_LE(worst, 1e-8f) << "mel filters differ";
    // With equal counts, finding each wanted name in the other file proves that the two sets of
    // names are the same; a surplus tensor in the imported file would already fail here.
    ASSERT_EQ(got.tensors().size(), want.tensors().size());
    for (const auto& [name, wr] : want.tensors()) {
        const auto it = got.tensors().find(name);
        ASSERT_NE(it, got.tensors().end()) << name;
        const whisper::TensorRecord& gr = it->second;
        EXPECT_EQ(gr.type, wr.type) << name;
        EXPECT_EQ(gr.nDims, wr.nDims) << name;
        EXPECT_EQ(gr.ne, wr.ne) << name;
        // Fatal, because the memcmp below reads this many bytes from both sides and would run past
        // the shorter tensor if the sizes differed. ASSERT leaves only this helper; the calling
        // test goes on, marked as failed.
        ASSERT_EQ(gr.bytes, wr.bytes) << name;
        EXPECT_EQ(std::memcmp(gr.data, wr.data, gr.bytes), 0) << name << " holds other values";
    }
}

TEST(WhisperImport, WritesWhatTheGgmlGeneratorWritesForTheSameWeights) {
    struct Case {
        const char* dtype;      // of model.safetensors
        const char* tokenizer;  // which tokenizer files the folder has
        WeightType type;
        std::vector<std::string> extra;
    };
    // English-only models keep end-of-text among the ordinary tokens, which needs the full
    // vocabulary of 50257 of them.
    const std::vector<std::string> englishOnly{"--vocab", "51864", "--vocab-count", "50257"};
    // The cases vary the stored dtype, the tokenizer files and the output type together rather
    // than in every combination. Each dtype and each tokenizer choice occurs at least once, as
    // does each of the four output types used here.
    for (const Case& c :
         {Case{"f32", "vocab", WeightType::F16, {}}, Case{"bf16", "json", WeightType::F16, {}},
          Case{"f16", "both", WeightType::Q8_0, {}}, Case{"f32", "vocab", WeightType::Q5_0, {}},
          Case{"bf16", "vocab", WeightType::F32, {}},
          Case{"f16", "json", WeightType::F16, englishOnly}}) {
        const std::string type(weightTypeName(c.type));
        SCOPED_TRACE(std::string(c.dtype) + " " + c.tokenizer + " -> " + type +
                     (c.extra.empty() ? "" : " English-only"));
        // The type goes to the generator as well as to ImportOptions, so reference.bin holds the
        // same encoding as the import and the tensors can be compared byte for byte.
        std::vector<std::string> args{"--dtype",   c.dtype,  "--tokenizer",
                                      c.tokenizer, "--type", type};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const fs::path folder = hubFolder(tinyArgs(args));
        // The three F16 cases share this path, so the second and third also check that an import
        // replaces a file that is already there. The models/tiny folders are not created here; the
        // importer has to make them.
        const fs::path out = scratchPath("models/tiny/ggml-tiny-" + type + ".bin");
        std::vector<double> progress;
        ImportOptions options;
        options.type = c.type;
        options.progress = [&](double p) { progress.push_back(p); };
        EXPECT_EQ(importFolder(folder, out, options), out);
        expectSameModel(out.string(), (folder / "reference.bin").string());
        // Fatal, since front() and back() below are undefined on an empty vector.
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_GE(progress.front(), 0.0);
        // Compared exactly: the last report has to be 1.0 itself, not a sum of steps that merely
        // comes close to it.
        EXPECT_EQ(progress.back(), 1.0);
        // A finished import may leave only the model in its folder; a partial file under another
        // extension would show up here. Files of earlier cases also end in .bin and pass.
        for (const auto& entry : fs::directory_iterator(out.parent_path()))
            EXPECT_EQ(entry.path().extension(), ".bin") << "left behind: " << entry.path();
    }
}

TEST(WhisperImport, ImportedModelTranscribesLikeTheDirectFile) {
    // A decoder steered to clear winners, so that the comparison is of meaningful tokens.
    const fs::path folder = hubFolder(
        tinyArgs({"--dtype", "bf16", "--type", "q8_0", "--steer", "3:260,4:270,5:280,6:50257"}));
    const fs::path out = scratchPath("steered-q8_0.bin");
    ImportOptions options;
    options.type = WeightType::Q8_0;
    importFolder(folder, out, options);

    // The fixed seed gives the same noise on every run. At Whisper's 16 kHz the 32000 samples are
    // two seconds of audio, and both models receive the very same buffer.
    std::mt19937 gen(3);
    std::normal_distribution<float> dist(0.0f, 0.1f);
    std::vector<float> audio(16000 * 2);
    for (float& v : audio) v = dist(gen);
    whisper::DecodeOptions decode;
    // Naming the language leaves no detection step to influence the result, and zero fallbacks
    // rules out repeated decoding attempts, so each model's first answer is what gets compared.
    decode.language = "en";
    decode.maxFallbacks = 0;
    const auto imported = whisper::Model::load(out.string())->transcribe(audio, decode);
    const auto direct =
        whisper::Model::load((folder / "reference.bin").string())->transcribe(audio, decode);
    // Both size checks are fatal because element 0 is read from each list below.
    ASSERT_EQ(imported.size(), 1u);
    ASSERT_EQ(direct.size(), 1u);
    // Two empty transcripts would be equal as well, so the comparison on the next line means
    // something only if there is text.
    EXPECT_FALSE(imported[0].text.empty());
    EXPECT_EQ(imported[0].text, direct[0].text);
    // The text must agree exactly, but the average log probability gets a small margin, as the mel
    // filters of the two files may differ by rounding.
    EXPECT_NEAR(imported[0].avgLogProb, direct[0].avgLogProb, 1e-5);
}

// Rewrites the JSON header of a safetensors file with `from` replaced by `to` (once).
void editSafetensorsHeader(const fs::path& path, const std::string& from, const std::string& to) {
    std::string bytes = readText(path);
    // A safetensors file starts with the length of its JSON header as a 64-bit little-endian
    // number, then the header, then the tensor data. The memcpy takes the number in host byte
    // order, which matches on little-endian machines.
    std::uint64_t n;
    std::memcpy(&n, bytes.data(), 8);
    std::string header = bytes.substr(8, n);
    const auto at = header.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    header.replace(at, from.size(), to);
    // The length prefix must follow the edit. Renaming a tensor from "bias" to "bia" makes the
    // header one byte shorter, and with the old prefix the first data byte would be read as JSON.
    // Tensor offsets count from the end of the header, so the data itself can move unchanged.
    const std::uint64_t m = header.size();
    std::string out(8, '\0');
    std::memcpy(out.data(), &m, 8);
    writeText(path, out + header + bytes.substr(8 + n));
}

// Replaces the first occurrence only. A pattern that is not found fails the test, so a change in
// how the generator spaces its JSON cannot quietly leave a folder undamaged. The pattern must
// therefore match the file's exact spelling, blanks included.
void replaceInFile(const fs::path& path, const std::string& from, const std::string& to) {
    std::string text = readText(path);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << path << ": " << from;
    text.replace(at, from.size(), to);
    writeText(path, text);
}

TEST(WhisperImport, RefusesDamagedFoldersNamingTheFile) {
    const fs::path good = hubFolder(tinyArgs({"--dtype", "f32", "--tokenizer", "vocab"}));
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        const char* message;
    };
    // Each message is a fragment that the error text must contain, so it pins the file name and
    // the values reported. The unfinished JSON, for instance, is 15 bytes long, and the error is
    // reported near byte 15, where the text breaks off.
    const std::vector<Case> cases = {
        {"no config", [](const fs::path& f) { fs::remove(f / "config.json"); },
         "config.json: нет файла в папке"},
        {"no weights", [](const fs::path& f) { fs::remove(f / "model.safetensors"); },
         "model.safetensors: нет файла в папке"},
        {"no tokenizer", [](const fs::path& f) { fs::remove(f / "vocab.json"); },
         "нет ни tokenizer.json, ни vocab.json"},
        {"config field missing",
         [](const fs::path& f) { replaceInFile(f / "config.json", "\"d_model\"", "\"d_mode\""); },
         "config.json: нет поля d_model"},
        {"config not JSON",
         [](const fs::path& f) { writeText(f / "config.json", "{\"d_model\": 64,"); },
         "config.json: испорченный JSON (ошибка около байта 15)"},
        {"feed-forward width the engine cannot run",
         [](const fs::path& f) {
             // encoder_ffn_dim stays at 256, which is 4 × 64. Raising d_model to 96 makes the
             // required width 4 × 96 = 384, so the two fields of the same file contradict each
             // other before any weights matter.
             replaceInFile(f / "config.json", "\"d_model\": 64", "\"d_model\": 96");
         },
         "config.json: encoder_ffn_dim 256 не поддерживается (нужно 4 × d_model = 384)"},
        {"config dims against the weights",
         [](const fs::path& f) {
             replaceInFile(f / "config.json", "\"max_target_positions\": 448",
                           "\"max_target_positions\": 224");
         },
         "model.safetensors: тензор «model.decoder.embed_positions.weight» имеет форму [448, 64], "
         "а по config.json нужна [224, 64]"},
        {"n_vocab of another layout",
         [](const fs::path& f) { replaceInFile(f / "config.json", "51865", "51866"); },
         "added_tokens.json: токен номер 50358 — «<|translate|>», а модель Whisper с vocab_size "
         "51866 ожидает на этом месте «<|yue|>»"},
        {"n_vocab below the tokenizer",
         [](const fs::path& f) { replaceInFile(f / "config.json", "51865", "51864"); },
         "имеет номер 51864 вне словаря модели (vocab_size 51864)"},
        {"transposed matrix",
         [](const fs::path& f) {
             // Both shapes have 64 × 256 = 16384 elements and the same number of characters, so
             // neither the data size nor the header length gives the swap away; only comparing the
             // shape with config.json does.
             editSafetensorsHeader(
                 f / "model.safetensors",
                 "\"model.encoder.layers.0.fc1.weight\":{\"dtype\":\"F32\",\"shape\":[256,64]",
                 "\"model.encoder.layers.0.fc1.weight\":{\"dtype\":\"F32\",\"shape\":[64,256]");
         },
         "model.safetensors: тензор «model.encoder.layers.0.fc1.weight» имеет форму [64, 256], а "
         "по "
         "config.json нужна [256, 64]"},
        {"integer tensor",
         [](const fs::path& f) {
             // I32 and F32 both take four bytes per element, so the tensor's data range still fits
             // its shape and the type is the only thing wrong.
             editSafetensorsHeader(f / "model.safetensors",
                                   "\"model.decoder.layer_norm.bias\":{\"dtype\":\"F32\"",
                                   "\"model.decoder.layer_norm.bias\":{\"dtype\":\"I32\"");
         },
         "model.safetensors: тензор «model.decoder.layer_norm.bias» имеет тип I32, а нужен F32, "
         "F16 "
         "или BF16"},
        {"missing tensor",
         [](const fs::path& f) {
             editSafetensorsHeader(f / "model.safetensors", "\"model.decoder.layers.1.fc2.bias\"",
                                   "\"model.decoder.layers.1.fc2.bia\"");
         },
         "model.safetensors: нет тензора «model.decoder.layers.1.fc2.bias»"},
        {"truncated weights",
         [](const fs::path& f) {
             // This bias has 64 F32 values, 256 bytes. The header is untouched and still promises
             // all of them, so the missing 100 bytes show only when the data range is checked
             // against the file size.
             fs::resize_file(f / "model.safetensors", fs::file_size(f / "model.safetensors") - 100);
         },
         "model.safetensors: тензор «model.decoder.layer_norm.bias»: данные выходят за конец "
         "файла"},
        {"tokenizer too large to parse",
         [](const fs::path& f) { writeText(f / "tokenizer.json", std::string(9u << 20, ' ')); },
         "tokenizer.json: файл слишком велик (9437184 байт)"},
        {"vocabulary with a gap",
         [](const fs::path& f) { replaceInFile(f / "vocab.json", "\"#\": 2,", ""); },
         "vocab.json: нет токена с номером 2"},
        {"generation ids of another model",
         [](const fs::path& f) {
             replaceInFile(f / "generation_config.json", "\"no_timestamps_token_id\": 50363",
                           "\"no_timestamps_token_id\": 50362");
         },
         "generation_config.json: no_timestamps_token_id 50362, а по словарю модели должно быть "
         "50363"},
        {"audio settings the engine does not use",
         [](const fs::path& f) {
             replaceInFile(f / "preprocessor_config.json", "\"feature_size\": 80",
                           "\"feature_size\": 128");
         },
         "preprocessor_config.json: feature_size 128, а по num_mel_bins из config.json должно быть "
         "80"},
    };
    for (const Case& c : cases) {
        // The generated folder is shared with other tests and processes, so each case damages a
        // fresh copy and sees no trace of the case before it.
        const fs::path folder = scratchCopy(good, "damaged");
        c.damage(folder);
        const fs::path out = scratchPath("damaged-out/model.bin");
        try {
            importFolder(folder, out);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ImportError& e) {
            // Only ImportError counts as a refusal; an exception of another type is not caught
            // here and fails the test.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
        // scratchPath creates the scratch folder but not damaged-out, so its presence here would
        // mean that a refused import left its output folder behind.
        EXPECT_FALSE(fs::exists(out.parent_path())) << c.what << ": the output folder stays";
    }
}

// A cancel is answered at the next tensor: the import ends with ImportCancelled, converts
// nothing more, and leaves neither the file, nor its partial file, nor the folder it made.
TEST(WhisperImport, CancelStopsAtTheNextTensorAndLeavesNothing) {
    const fs::path folder = hubFolder(tinyArgs({"--dtype", "f16"}));
    // A full import, counting the times it asks.
    int asks = 0;
    ImportOptions counting;
    counting.type = WeightType::Q8_0;
    // Never cancels, so the count covers a complete import. It carries over to the loop below
    // because that uses the same folder and weight type.
    counting.cancelled = [&] {
        ++asks;
        return false;
    };
    importFolder(folder, scratchPath("counted/model.bin"), counting);
    ASSERT_GT(asks, 10);  // one per tensor and a few around them

    // Covers the first asks, the middle and the very end. If a full import asked 40 times, the
    // cancel would come at asks 1, 2, 20, 39 and 40; the last shows that even a nearly finished
    // import is undone.
    for (const int answerAt : {1, 2, asks / 2, asks - 1, asks}) {
        SCOPED_TRACE("cancelled at ask " + std::to_string(answerAt) + " of " +
                     std::to_string(asks));
        const fs::path out = scratchPath("cancelled/model.bin");
        int asked = 0, reportsAfter = 0;
        bool answered = false;
        ImportOptions options;
        options.type = WeightType::Q8_0;
        options.cancelled = [&] {
            EXPECT_FALSE(answered) << "asked again after the cancel was answered";
            // True only on the chosen ask. The expectation above it fails if the importer asks
            // once more after that, so a cancel has to end the import at once.
            answered = ++asked == answerAt;
            return answered;
        };
        // Adds 1 for a report that arrives after the cancel and 0 for one before it, so the total
        // must stay 0.
        options.progress = [&](double) { reportsAfter += answered; };
        EXPECT_THROW(importFolder(folder, out, options), ImportCancelled);
        EXPECT_TRUE(answered);
        EXPECT_EQ(reportsAfter, 0) << "work went on after the cancel";
        EXPECT_FALSE(fs::exists(out.parent_path()));
    }

    // A folder that was there before stays, with what else it held.
    const fs::path kept = scratchPath("kept");
    fs::create_directories(kept);
    writeText(kept / "notes.txt", "mine");
    ImportOptions options;
    options.cancelled = [] { return true; };
    EXPECT_THROW(importFolder(folder, kept / "model.bin", options), ImportCancelled);
    EXPECT_EQ(readText(kept / "notes.txt"), "mine");
    // One entry means that notes.txt is alone: neither the model nor a partial file was left
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(kept), fs::directory_iterator()), 1);
}

TEST(WhisperImport, RefusesQuantizingRowsThatAreNotWholeBlocks) {
    // Passes the whole argument list instead of using tinyArgs, whose width of 64 divides into
    // blocks of 32. A width of 48 leaves 16 values over, which q8_0 cannot store.
    const fs::path folder = hubFolder({"--state", "48", "--heads", "2", "--enc-layers", "1",
                                       "--dec-layers", "1", "--vocab-count", "300"});
    ImportOptions options;
    options.type = WeightType::Q8_0;
    try {
        importFolder(folder, scratchPath("s48.bin"), options);
        ADD_FAILURE() << "accepted";
    } catch (const ImportError& e) {
        EXPECT_STREQ(e.what(),
                     "config.json: d_model 48 не кратно 32: тип q8_0 невозможен, выберите f16");
    }
    // F16 stores values one by one and needs no whole blocks, so the same folder must now import.
    // This shows that the refusal concerned the type, not the model.
    options.type = WeightType::F16;
    expectSameModel(importFolder(folder, scratchPath("s48.bin"), options).string(),
                    (folder / "reference.bin").string());
}

}  // namespace
}  // namespace quorvane::whisper_import
