// A Marian checkpoint in the Hugging Face layout (tiny, random weights, committed with the
// tokens CTranslate2 produced from it: tools/mt/make_marian_checkpoint.py) imported into a
// pack, and the engine's greedy output on that pack against CTranslate2's on 70 sentences:
// float32 identical on every one; int8 at least as close to the float32 output as
// CTranslate2's own int8.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/formats/json_value.h"
#include "engine/mt/pack_model.h"
#include "engine/mt/sentence_splitter.h"
#include "engine/mt_import/marian_import.h"

namespace quorvane::mt_import {
namespace {

namespace fs = std::filesystem;
using formats::JsonValue;

// This directory belongs to the source tree and is only read. Packs and the rearranged legacy copy
// go under root_ in the build tree.
const fs::path kCheckpoint =
    fs::path(QUORVANE_SOURCE_DIR) / "tests/engine/mt_import/data/marian-tiny";

// Binary mode keeps the bytes unchanged, which the comparison of model.bin files needs. A file
// that cannot be opened gives an empty string, not an error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Order is kept, because the token lists are compared element by element.
std::vector<std::string> strings(const JsonValue& array) {
    std::vector<std::string> out;
    for (const JsonValue& v : array.items()) out.push_back(v.string());
    return out;
}

// Tokens are held as strings, not ids, so a failed comparison prints readable pieces. float32 and
// int8 are CTranslate2's two outputs for the same text; source is what the engine's own
// tokenization has to match.
struct Case {
    std::string text;
    std::vector<std::string> source, float32, int8;
    std::string targetText;
};

class Ct2Agreement : public ::testing::Test {
  protected:
    // Runs once for the whole suite, and the tests then only read what it loads. The process id in
    // the directory name keeps concurrent runs apart, and the removal clears what an earlier
    // process with the same id may have left.
    static void SetUpTestSuite() {
        root_ = fs::path(QUORVANE_BINARY_DIR) / "test-data" / "mt_import" /
                ("agreement-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        const JsonValue doc = JsonValue::parse(readAll(kCheckpoint / "expectations.json"), "x");
        const JsonValue& summary = *doc.member("summary");
        maxLength_ = int(summary.member("max_decoding_length")->number());
        // The bar for the int8 test: on how many sentences CTranslate2's int8 output equals its
        // own float32 output.
        ct2Int8Identical_ = int(summary.member("ct2_int8_equals_ct2_float32")->number());
        for (const JsonValue& c : doc.member("cases")->items())
            cases_.push_back({c.member("text")->string(), strings(*c.member("source")),
                              strings(*c.member("float32")), strings(*c.member("int8")),
                              c.member("target_text")->string()});
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }

    // Returns the path of the new pack. The pack stays under root_ until the suite ends, so later
    // steps can read its files by name. Each call needs its own name: a second legacy import under
    // one name would fail, because copy_file refuses an existing target.
    static std::string import(const std::string& name, WeightsFile weights, bool quantize,
                              bool legacyPickle = false) {
        const fs::path pack = root_ / name;
        fs::path checkpoint = kCheckpoint;
        if (legacyPickle) {
            // The same weights in the pre-1.6 torch.save format, under the name repositories
            // use.
            checkpoint = root_ / ("legacy-" + name);
            fs::create_directories(checkpoint);
            // model.safetensors is left out, so the pickle is the only weights file in this
            // directory.
            for (const char* f : {"config.json", "vocab.json", "source.spm", "target.spm"})
                fs::copy_file(kCheckpoint / f, checkpoint / f);
            fs::copy_file(kCheckpoint / "pytorch_model_legacy.bin",
                          checkpoint / "pytorch_model.bin");
        }
        importMarian(checkpoint.string(), pack.string(),
                     {.quantize = quantize,
                      .weights = weights,
                      .fromCode = "en",
                      .toCode = "ru",
                      .repository = "generated/marian-tiny"});
        return pack.string();
    }

    // Ids become strings through the vocabulary of the chosen side, so the comparison does not
    // depend on how the pack numbers its tokens.
    static std::vector<std::string> pieces(const mt::PackModel& model, const std::vector<int>& ids,
                                           bool source) {
        const mt::Vocabulary& v = source ? model.sourceVocabulary() : model.targetVocabulary();
        std::vector<std::string> out;
        for (int id : ids) out.push_back(v.token(std::size_t(id)));
        return out;
    }

    // A beam of one makes the search greedy, and the length limit comes from the expectations
    // file, so both engines stop at the same point. Result i belongs to cases_[i].
    std::vector<std::vector<std::string>> greedy(const mt::PackModel& model) const {
        std::vector<std::vector<std::string>> out;
        for (const Case& c : cases_) {
            const mt::Hypothesis h = model.search(model.sourceIds(c.text),
                                                  {.beamSize = 1, .maxDecodingLength = maxLength_});
            out.push_back(pieces(model, h.tokens, false));
        }
        return out;
    }

    // Static because SetUpTestSuite runs before any fixture object exists, and each test gets a
    // fresh object.
    static inline fs::path root_;
    static inline int maxLength_ = 0, ct2Int8Identical_ = 0;
    static inline std::vector<Case> cases_;
};

TEST_F(Ct2Agreement, Float32TokensAreCTranslate2sOnEverySentence) {
    // Without this floor an empty or shortened expectations file would let the loops below pass
    // with little or nothing compared.
    ASSERT_GE(cases_.size(), 50u);
    // The format is named explicitly, not left to automatic, so that both weight readers are
    // exercised.
    for (WeightsFile weights : {WeightsFile::safetensors, WeightsFile::pytorch}) {
        const bool safetensors = weights == WeightsFile::safetensors;
        SCOPED_TRACE(safetensors ? "model.safetensors" : "pytorch_model.bin");
        const std::string pack = import(safetensors ? "f32-st" : "f32-pt", weights, false, false);
        const mt::PackModel model(pack, {.threads = 1});
        const auto outputs = greedy(model);
        int identical = 0, tokens = 0;
        for (std::size_t i = 0; i < cases_.size(); ++i) {
            const Case& c = cases_[i];
            // The source side: source.spm's pieces, </s> appended, ids from vocab.json.
            EXPECT_EQ(pieces(model, model.sourceIds(c.text), true), c.source) << c.text;
            EXPECT_EQ(outputs[i], c.float32) << c.text;
            // The comparison adds 0 or 1. These counters only feed the printed summary; the
            // expectations above decide the result.
            identical += outputs[i] == c.float32;
            tokens += int(c.float32.size());
        }
        std::cout << (safetensors ? "safetensors" : "pytorch zip") << " float32: " << identical
                  << " of " << cases_.size() << " sentences identical to CTranslate2 (" << tokens
                  << " tokens)\n";
    }
    // All weight files hold the same tensors, so the packs are the same bytes.
    import("f32-legacy", WeightsFile::pytorch, false, true);
    // The safetensors pack is the reference, since its output was already compared with
    // CTranslate2's.
    const std::string reference = readAll(root_ / "f32-st/model/model.bin");
    EXPECT_EQ(readAll(root_ / "f32-pt/model/model.bin"), reference);
    // Equal bytes stand in for a greedy run on the legacy pack, which is not loaded here.
    EXPECT_EQ(readAll(root_ / "f32-legacy/model/model.bin"), reference);
}

TEST_F(Ct2Agreement, Int8IsAtLeastAsCloseToFloat32AsCTranslate2sInt8) {
    const mt::PackModel model(import("int8", WeightsFile::automatic, true), {.threads = 1});
    const auto outputs = greedy(model);
    int identical = 0, sameAsCt2Int8 = 0;
    for (std::size_t i = 0; i < cases_.size(); ++i) {
        // Measured against CTranslate2's float32 output, the same yardstick as ct2Int8Identical_,
        // so the two counts can be compared directly. The match with CTranslate2's int8 output is
        // printed but not required.
        identical += outputs[i] == cases_[i].float32;
        sameAsCt2Int8 += outputs[i] == cases_[i].int8;
    }
    std::cout << "int8: " << identical << " of " << cases_.size()
              << " sentences identical to the float32 output (CTranslate2's int8: "
              << ct2Int8Identical_ << "); identical to CTranslate2's int8: " << sameAsCt2Int8
              << "\n";
    // A tie passes: if CTranslate2 kept 60 sentences, 60 is enough here and 59 fails.
    EXPECT_GE(identical, ct2Int8Identical_);
    // The int8 pack is the smaller one: weights take a byte each.
    EXPECT_LT(fs::file_size(root_ / "int8/model/model.bin") * 2,
              fs::file_size(kCheckpoint / "model.safetensors"));
}

// The other tests stop at tokens. This one calls translate(), so joining the pieces back into text
// is covered too.
TEST_F(Ct2Agreement, TextComesOutThroughTheTargetTokenizer) {
    const mt::PackModel model(import("text", WeightsFile::automatic, false), {.threads = 1});
    int checked = 0;
    for (const Case& c : cases_) {
        // Whole-text translation splits sentences; compare the one-sentence texts, and those
        // whose output has no <unk> (which transformers' decoding drops).
        const auto lines = mt::SentenceSplitter::split(c.text);
        // Exactly one line holding exactly one sentence is wanted; an empty split is skipped as
        // well.
        if (lines.size() != 1 || lines[0].size() != 1) continue;
        // CTranslate2's tokens can be searched in place of the engine's, because the first test
        // requires the two to be equal.
        if (std::find(c.float32.begin(), c.float32.end(), "<unk>") != c.float32.end()) continue;
        EXPECT_EQ(
            model.translate(
                c.text, {.beamSize = 1, .maxDecodingLength = maxLength_, .replaceUnknowns = false}),
            c.targetText)
            << c.text;
        ++checked;
    }
    // Skipped texts are not failures, so this floor keeps the test from passing when the two
    // filters reject nearly everything. At least 21 texts must be compared.
    EXPECT_GT(checked, 20);
}

}  // namespace
}  // namespace quorvane::mt_import
