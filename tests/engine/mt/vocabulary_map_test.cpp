// Vocabulary maps: the file format, the candidates of a batch, and decoding restricted to them.

#include "engine/mt/vocabulary_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/mt/generated_pack.h"
#include "engine/mt/pack_model.h"
#include "engine/mt/transformer.h"
#include "engine/mt/translator_model.h"
#include "engine/mt/vocabulary.h"

namespace quorvane::mt {
namespace {

namespace fs = std::filesystem;

class VocabularyMapFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vmap-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "vocab.json")
            << R"(["<unk>", "<s>", "</s>", "a", "b", "c", "d", "e"])";
        vocab_ = Vocabulary::load((dir_ / "vocab.json").string(), "<unk>");
    }
    void TearDown() override { fs::remove_all(dir_); }

    VocabularyMap load(const std::string& text) {
        std::ofstream(dir_ / "vmap.txt", std::ios::binary | std::ios::trunc) << text;
        return VocabularyMap::load((dir_ / "vmap.txt").string(), vocab_);
    }

    fs::path dir_;
    Vocabulary vocab_;
};

TEST_F(VocabularyMapFile, CandidatesAreTheTargetsOfTheSourceNgrams) {
    // Always-candidates, one- and two-token n-grams, a target the vocabulary lacks (the
    // unknown token), Windows line ends, an empty line and a rule met twice.
    const VocabularyMap map = load("\tc\r\nx\td e\r\nx y\ta\r\n\ny\tzzz\r\nw v\tb\r\nx\te\r\n");
    EXPECT_EQ(map.longestNgram(), 2u);
    struct Case {
        std::vector<std::vector<std::string>> sources;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {{{"q"}}, {2, 5}},                      // nothing matches: always-candidates and </s>
        {{{"x"}}, {2, 5, 6, 7}},                // x → d e (twice e)
        {{{"x", "y"}}, {0, 2, 3, 5, 6, 7}},     // x, y → <unk>, and the pair x y → a
        {{{"y", "x"}}, {0, 2, 5, 6, 7}},        // the pair only in its order
        {{{"v", "w"}, {"w", "v"}}, {2, 4, 5}},  // a batch: the union of its sentences
    };
    for (const Case& c : cases) EXPECT_EQ(map.candidates(c.sources, {2}), c.expected);
}

TEST_F(VocabularyMapFile, MalformedFilesAreReadableErrors) {
    for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
             {"a b c\n", "line 1 has no tab"},
             {"\ta\nok\tb\nbroken\n", "line 3 has no tab"},
             {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\ta\n", "more than 16 tokens"}}) {
        try {
            load(text);
            ADD_FAILURE() << text;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(VocabularyMap::load((dir_ / "missing.txt").string(), vocab_), Error);
}

// Restricted decoding renormalises over the candidates: each candidate's log-probability is
// the unrestricted one plus the same constant (minus the log of the candidates' share), and a
// search only ever picks candidates.
TEST(RestrictedOutput, CandidatesKeepTheirRelativeProbabilities) {
    for (const char* dtype : {"int8", "float32"}) {
        SCOPED_TRACE(dtype);
        const std::string pack = testing::generatePack(
            std::string("vmap-") + dtype, {"--dtype", dtype, "--vmap", "6", "--vocab", "900"});
        PackModel model(pack, {.threads = 2});
        ASSERT_TRUE(model.hasVocabularyMap());
        const std::vector<int> source = model.sourceIds("Mayday, fire on board");
        const Transformer& net = model.network();
        std::vector<int> candidates = {0, 2, 5, 17, 40, 41, 99};
        Workspace ws;
        std::vector<std::vector<float>> encoded(1);
        net.encode(source, encoded[0], ws);
        DecoderState full, restricted;
        net.startDecoding(encoded, full, ws);
        net.startDecoding(encoded, restricted, ws);
        net.restrictOutput(restricted, candidates);
        ASSERT_EQ(net.outputSize(restricted), candidates.size());
        std::vector<float> all(net.targetVocab()), some(candidates.size());
        for (int token : {1, 17, 5}) {  // three steps, so the caches matter too
            net.step(full, &token, all.data(), nullptr, ws);
            net.step(restricted, &token, some.data(), nullptr, ws);
            double share = 0;
            for (int c : candidates) share += std::exp(double(all[std::size_t(c)]));
            for (std::size_t i = 0; i < candidates.size(); ++i)
                EXPECT_NEAR(some[i], all[std::size_t(candidates[i])] - std::log(share), 2e-5);
        }
        EXPECT_THROW(net.restrictOutput(restricted, {5, 3}), Error);

        // Searches through the pack's own map produce only its candidates for the source, a
        // small part of the vocabulary (fillers are candidates of a few pieces only).
        const VocabularyMap map =
            VocabularyMap::load(pack + "/model/vmap.txt", model.targetVocabulary());
        std::vector<std::string> pieces;
        for (int id : source) pieces.push_back(model.sourceVocabulary().token(std::size_t(id)));
        const std::vector<int> allowed = map.candidates({pieces}, {0, 1, 2});
        EXPECT_LT(allowed.size(), model.targetVocabulary().size() / 2);
        for (int beam : {1, 4}) {
            const Hypothesis h = model.search(source, {.beamSize = beam, .maxDecodingLength = 12});
            ASSERT_FALSE(h.tokens.empty());
            for (int token : h.tokens)
                EXPECT_TRUE(std::binary_search(allowed.begin(), allowed.end(), token)) << token;
        }
        fs::remove_all(pack);
    }
}

}  // namespace
}  // namespace quorvane::mt
