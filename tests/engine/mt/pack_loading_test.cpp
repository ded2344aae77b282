/*
 * Loads generated language packs through PackModel and checks how broken, damaged, older and
 * differently stored ones are treated. The fixture generates one good pack for the suite. Tests
 * that damage it work on a sibling made by copy, because other tests read the shared original, and
 * the rest generate packs with their own options. A broken pack must end in an Error with the
 * expected text, while packs that differ just in storage form must translate a message
 * identically.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "engine/mt/generated_pack.h"
#include "engine/mt/model_file.h"
#include "engine/mt/pack_model.h"
#include "engine/mt/transformer.h"

namespace quorvane::mt {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& text) {
    // The temporary stream flushes and closes at the end of this statement, so the file is
    // complete before a PackModel opens it. Truncation leaves no tail of a longer old file.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

class PackLoading : public ::testing::Test {
  protected:
    // pack_ is shared by the suite until TearDownTestSuite deletes both the folder and the string.
    // Tests must leave that folder unchanged.
    static void SetUpTestSuite() { pack_ = new std::string(testing::generatePack("loading", {})); }
    static void TearDownTestSuite() {
        fs::remove_all(*pack_);
        delete pack_;
    }

    // A fresh copy of the good pack to break.
    fs::path copy(const std::string& name) {
        // The sibling's name extends the shared one, "loading-1234" giving "loading-1234-broken",
        // so it keeps the process id that separates parallel runs.
        fs::path p =
            fs::path(*pack_).parent_path() / (fs::path(*pack_).filename().string() + "-" + name);
        // A leftover copy has to go first: fs::copy without an overwrite option fails on files
        // that already exist.
        fs::remove_all(p);
        fs::copy(*pack_, p, fs::copy_options::recursive);
        return p;
    }

    // Passes only when construction throws an Error with message somewhere in its text; another
    // exception type escapes and fails the test.
    static void expectError(const fs::path& pack, const std::string& message) {
        try {
            PackModel model(pack.string(), {.threads = 1});
            ADD_FAILURE() << pack << " loaded";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }

    static std::string* pack_;
};

std::string* PackLoading::pack_ = nullptr;

TEST_F(PackLoading, BrokenPacksGiveReadableErrors) {
    struct Case {
        const char* name;
        // Edits a fresh copy of the pack, so cases neither depend on their order nor see each
        // other's changes.
        std::function<void(const fs::path&)> damage;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no folder", [](const fs::path& p) { fs::remove_all(p); }, "no language pack folder"},
        {"no tokenizer", [](const fs::path& p) { fs::remove(p / "sentencepiece.model"); },
         "has no sentencepiece.model"},
        {"bpe pack",
         [](const fs::path& p) { fs::rename(p / "sentencepiece.model", p / "bpe.model"); },
         "BPE pack"},
        {"bad tokenizer", [](const fs::path& p) { writeFile(p / "sentencepiece.model", "junk"); },
         "cannot load the SentencePiece model"},
        {"no model.bin", [](const fs::path& p) { fs::remove(p / "model" / "model.bin"); },
         "has no model/model.bin"},
        {"no config", [](const fs::path& p) { fs::remove(p / "model" / "config.json"); },
         "config.json is missing"},
        {"config not JSON", [](const fs::path& p) { writeFile(p / "model" / "config.json", "{"); },
         "invalid JSON"},
        {"config wrong type",
         [](const fs::path& p) {
             writeFile(p / "model" / "config.json", R"({"add_source_eos": "yes"})");
         },
         "add_source_eos is not true or false"},
        {"no vocabulary",
         [](const fs::path& p) { fs::remove(p / "model" / "shared_vocabulary.json"); },
         "no shared_vocabulary.json"},
        {"vocabulary not a list",
         [](const fs::path& p) {
             writeFile(p / "model" / "shared_vocabulary.json", R"({"a": 1})");
         },
         "not a JSON array"},
        {"vocabulary too short",
         [](const fs::path& p) {
             // The list parses and has the special tokens, but four entries are too few for the
             // model's weights, so the error has to come from comparing shapes.
             writeFile(p / "model" / "shared_vocabulary.json", R"(["<unk>", "<s>", "</s>", "a"])");
         },
         "has shape"},
        {"vocabulary without eos",
         [](const fs::path& p) {
             // This list is too short as well; the expected text requires the lookup of </s> to
             // come before the size comparison.
             writeFile(p / "model" / "shared_vocabulary.json", R"(["<unk>", "<s>", "a"])");
         },
         "target vocabulary lacks the token </s>"},
        {"vocabulary without the start token",
         [](const fs::path& p) {
             std::string v = readFile(p / "model" / "shared_vocabulary.json");
             // Swaps five characters for five and keeps the number of entries, so the absence of
             // <s> is the one thing wrong.
             v.replace(v.find("\"<s>\""), 5, "\"<S>\"");
             writeFile(p / "model" / "shared_vocabulary.json", v);
         },
         "target vocabulary lacks the token <s>"},
        {"not a translation model",
         [](const fs::path& p) {
             std::string bin = readFile(p / "model" / "model.bin");
             // The name starts at offset 6, after a 4-byte version and a 2-byte length. Its 15
             // characters are replaced by 15, which keeps the length field and all later offsets
             // valid.
             bin.replace(6, 15, "WhisperSpecXXXX");
             writeFile(p / "model" / "model.bin", bin);
         },
         "not a translation model"},
        {"future revision",
         [](const fs::path& p) {
             std::string bin = readFile(p / "model" / "model.bin");
             // Lowest byte of the little-endian revision: 4 bytes of version, 2 of length and 16
             // for the name with its NUL put it at offset 22.
             bin[22] = 8;
             writeFile(p / "model" / "model.bin", bin);
         },
         "unsupported TransformerSpec revision 8"},
        {"missing weight",
         [](const fs::path& p) {
             std::string bin = readFile(p / "model" / "model.bin");
             std::string name = "decoder/layer_1/ffn/linear_1/weight";
             // Makes the variable's name end in "weighx" at the same length, so the file still
             // parses and it is the lookup of the weight that fails.
             bin.replace(bin.find(name) + name.size() - 1, 1, "x");
             writeFile(p / "model" / "model.bin", bin);
         },
         "lacks decoder/layer_1/ffn/linear_1/weight"},
        {"truncated model.bin",
         [](const fs::path& p) {
             std::string bin = readFile(p / "model" / "model.bin");
             // What the cut hits depends on the weights, so just the file name is expected in the
             // error.
             writeFile(p / "model" / "model.bin", bin.substr(0, bin.size() / 2));
         },
         "model.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = copy("broken");
        c.damage(p);
        expectError(p, c.message);
        fs::remove_all(p);
    }
}

TEST_F(PackLoading, DamagedWeightsNeverCrashLoadingOrTranslating) {
    fs::path p = copy("damaged");
    const std::string good = readFile(p / "model" / "model.bin");
    std::mt19937 rng(11);
    int loaded = 0;
    for (int i = 0; i < 150; ++i) {
        std::string bin = good;
        // Bias the damage towards the header and record fields, where sizes live.
        for (int flips = 0; flips < 4; ++flips) {
            // Half of the hits land in the first 4096 bytes, the rest anywhere; the file must be
            // at least that long for the index to stay in range.
            std::size_t at = (rng() % 2) ? rng() % 4096 : rng() % bin.size();
            bin[at] = static_cast<char>(rng());
        }
        writeFile(p / "model" / "model.bin", bin);
        try {
            PackModel model(p.string(), {.threads = 1});
            // Counted once construction succeeds, so a model whose translation then throws an
            // Error still counts. Other exception types escape the handler and fail the test.
            ++loaded;
            (void)model.translate("Mayday, taking water.", {.beamSize = 2, .maxDecodingLength = 6});
        } catch (const Error&) {
        }
    }
    EXPECT_GT(loaded, 0);  // payload damage keeps the file well-formed
    fs::remove_all(p);
}

// The generator writes what the converters write: every scalar (flags, head counts, the int16
// scale) as a rank-0 variable, which other readers insist on; the loader takes rank 1 as well.
TEST_F(PackLoading, GeneratedPacksStoreScalarsWithRankZero) {
    for (const char* dtype : {"float32", "int16"}) {
        SCOPED_TRACE(dtype);
        const std::string pack =
            testing::generatePack(std::string("loading-scalars-") + dtype, {"--dtype", dtype});
        const ModelFile file = ModelFile::read(pack + "/model/model.bin");
        std::size_t scalars = 0;
        for (const auto& [name, v] : file.variables()) {
            if (v.elements() != 1) continue;  // no tensor of a test model has a single value
            EXPECT_TRUE(v.shape.empty()) << name << " has rank " << v.shape.size();
            ++scalars;
        }
        // int16 packs also hold scales as scalars, hence the higher floor. Without a floor the
        // rank check would pass on a file in which the loop found no scalar.
        EXPECT_GE(scalars, std::string(dtype) == "int16" ? 20u : 10u);
        const std::string rankOne =
            testing::generatePack(std::string("loading-scalars-rank1-") + dtype,
                                  {"--dtype", dtype, "--scalar-rank", "1"});
        const std::string text = "Pan pan, engine fire. Request assistance!";
        EXPECT_EQ(PackModel(pack, {.threads = 1}).translate(text),
                  PackModel(rankOne, {.threads = 1}).translate(text));
        fs::remove_all(pack);
        fs::remove_all(rankOne);
    }
}

// Weights stay where the file has them, in their stored type, whatever their alignment: every
// layer shares the one mapped file, and files give no alignment (some float weights start at
// an odd address, which no copy would).
TEST_F(PackLoading, WeightsAreUsedWhereTheFileHasThem) {
    for (const char* dtype : {"float32", "float16", "int8", "int16"}) {
        SCOPED_TRACE(dtype);
        const std::string pack =
            testing::generatePack(std::string("loading-in-place-") + dtype, {"--dtype", dtype});
        PackModel model(pack, {.threads = 1});
        // w refers into model, and layers will hold pointers into w, so the model has to outlive
        // both.
        const TransformerWeights& w = model.network().weights();
        std::vector<const Linear*> layers = {&w.decoderEmbeddings.table};
        for (const EncoderLayer& l : w.encoder)
            for (const Linear* linear : {&l.qkv, &l.selfOut, &l.ffnIn, &l.ffnOut})
                layers.push_back(linear);
        for (const DecoderLayer& l : w.decoder)
            for (const Linear* linear :
                 {&l.qkv, &l.selfOut, &l.crossQuery, &l.crossKv, &l.crossOut, &l.ffnIn, &l.ffnOut})
                layers.push_back(linear);
        std::size_t unaligned = 0;
        for (const Linear* l : layers) {
            // The embedding table's storage is the yardstick; the first entry is that table itself
            // and matches trivially.
            EXPECT_EQ(l->storage, w.decoderEmbeddings.table.storage);
            unaligned += reinterpret_cast<std::uintptr_t>(l->data) % 4 != 0;
        }
        if (std::string(dtype) != "int8") {
            EXPECT_GT(unaligned, 0u);
        }
        const std::map<std::string, WeightType> types = {{"float32", WeightType::Float32},
                                                         {"float16", WeightType::Float16},
                                                         {"int8", WeightType::Int8},
                                                         {"int16", WeightType::Int16}};
        EXPECT_EQ(w.encoder[0].qkv.type, types.at(dtype));
        // The model still maps the file here; POSIX keeps a removed file's contents until the last
        // mapping is gone.
        fs::remove_all(pack);
    }
}

TEST_F(PackLoading, MarianPortsNeedNoStartToken) {
    // Decoding starts from a zero vector, so <s> may be missing from the vocabulary.
    std::string pack = testing::generatePack("loading-marian", {"--family", "postnorm"});
    std::string before = PackModel(pack, {.threads = 1}).translate("Mayday, taking water.");
    const fs::path vocab = fs::path(pack) / "model" / "shared_vocabulary.json";
    std::string v = readFile(vocab);
    // The list keeps its length, so ids and shapes stay the same and a changed translation could
    // come only from a use of <s>.
    v.replace(v.find("\"<s>\""), 5, "\"<S>\"");
    writeFile(vocab, v);
    EXPECT_EQ(PackModel(pack, {.threads = 1}).translate("Mayday, taking water."), before);
    fs::remove_all(pack);
}

TEST_F(PackLoading, OlderFileAndVocabularyFormatsGiveTheSameTranslation) {
    std::string old =
        testing::generatePack("loading-old", {"--no-config", "--vocab-format", "txt"});
    // Makes sure the pack really lacks the file. Deleting it from a pack generated with default
    // options is an error in BrokenPacksGiveReadableErrors, whereas this pack must load.
    ASSERT_FALSE(fs::exists(fs::path(old) / "model" / "config.json"));
    PackModel current(*pack_, {.threads = 1});
    PackModel older(old, {.threads = 1});
    const std::string text = "Pan pan, engine fire. Request assistance!";
    EXPECT_EQ(current.translate(text), older.translate(text));
    EXPECT_EQ(current.sourceIds(text), older.sourceIds(text));
    fs::remove_all(old);
    // Older spec revisions: flags at the root (3, 4) and unnumbered encoder embeddings (3).
    for (const char* revision : {"3", "4"}) {
        SCOPED_TRACE(revision);
        std::string legacy = testing::generatePack(std::string("loading-rev") + revision,
                                                   {"--spec-revision", revision});
        PackModel model(legacy, {.threads = 1});
        EXPECT_EQ(current.translate(text), model.translate(text));
        fs::remove_all(legacy);
    }
}

}  // namespace
}  // namespace quorvane::mt
