// Sentence splitting, detokenisation and vocabulary files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/mt/sentence_piece_tokenizer.h"
#include "engine/mt/sentence_splitter.h"
#include "engine/mt/translator_model.h"
#include "engine/mt/vocabulary.h"

namespace quorvane::mt {
namespace {

using Lines = std::vector<std::vector<std::string>>;

// The result has one entry per input line, each a list of that line's sentences.
TEST(SentenceSplitter, SplitsOnTerminatorsAndLineBreaks) {
    struct Case {
        std::string text;
        Lines expected;
    };
    // Empty text still yields one line with no sentences, and a blank line keeps its empty entry,
    // so line structure can be rebuilt. The point in 45.5 has no space after it and does not
    // split. Closing quotes stay with the sentence they end, and outer spaces go while inner ones
    // remain.
    const std::vector<Case> cases = {
        {"", {{}}},
        {"Mayday", {{"Mayday"}}},
        {"Mayday mayday. We are sinking!", {{"Mayday mayday.", "We are sinking!"}}},
        {"Where? Here.", {{"Where?", "Here."}}},
        {"Wait\xE2\x80\xA6 Go on", {{"Wait\xE2\x80\xA6", "Go on"}}},
        {"Really?! Yes...  Ok", {{"Really?!", "Yes...", "Ok"}}},
        {"Position 45.5 north. Over", {{"Position 45.5 north.", "Over"}}},
        {"He said \"stop.\" Then left", {{"He said \"stop.\"", "Then left"}}},
        {"\xC2\xAB\xD0\x94\xD0\xB0.\xC2\xBB \xD0\x9D\xD0\xB5\xD1\x82",
         {{"\xC2\xAB\xD0\x94\xD0\xB0.\xC2\xBB", "\xD0\x9D\xD0\xB5\xD1\x82"}}},
        {"One\nTwo. Three\r\n\nFour", {{"One"}, {"Two.", "Three"}, {}, {"Four"}}},
        {"  spaced  out  ", {{"spaced  out"}}},
        {"...", {{"..."}}},
    };
    for (const Case& c : cases) EXPECT_EQ(SentenceSplitter::split(c.text), c.expected) << c.text;
}

TEST(Detokenize, JoinsPiecesAsText) {
    using P = std::vector<std::string>;
    // U+2581, the mark SentencePiece puts where a word begins.
    const std::string space = "\xE2\x96\x81";
    EXPECT_EQ(SentencePieceTokenizer::detokenize(P{space + "Ma", "y", "day", space + "now"}),
              "Mayday now");
    // Bare marks turn into spaces, and those at the ends are dropped.
    EXPECT_EQ(SentencePieceTokenizer::detokenize(P{space, space + "a", space}), "a");
    EXPECT_EQ(SentencePieceTokenizer::detokenize(P{}), "");
    // Byte pieces make up UTF-8 characters; malformed ones stay text.
    EXPECT_EQ(SentencePieceTokenizer::detokenize(P{space + "x", "<0xD0>", "<0x94>", "<0xZZ>"}),
              "x\xD0\x94<0xZZ>");
    // An ordinary underscore is not the word mark and must survive.
    EXPECT_EQ(SentencePieceTokenizer::detokenize(P{space + "snake_case"}), "snake_case");
}

// Gives each test its own folder, created before the body and deleted with its contents
// afterwards.
class VocabularyFiles : public ::testing::Test {
  protected:
    // The test name keeps tests out of each other's files. This initialiser runs while the fixture
    // is constructed, when a current test already exists.
    std::filesystem::path dir_ =
        std::filesystem::path(QUORVANE_BINARY_DIR) / "test-data" / "mt" /
        ("vocab-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { std::filesystem::create_directories(dir_); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Binary mode keeps \r\n exactly as given. The stream closes within its statement, so the
    // returned path can be loaded at once.
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream((dir_ / name).string(), std::ios::binary) << text;
        return (dir_ / name).string();
    }
};

TEST_F(VocabularyFiles, ReadsJsonAndText) {
    Vocabulary j = Vocabulary::load(write("v.json", R"(["<unk>", "\u2581a", "b"])"), "<unk>");
    EXPECT_EQ(j.size(), 3u);
    // The literal is split because "\x81a" would be read as one longer hex escape.
    EXPECT_EQ(j.id("\xE2\x96\x81"
                   "a"),
              1);
    // An unknown token maps to the id of <unk>, here 0.
    EXPECT_EQ(j.id("nothing"), 0);

    // Carriage returns go only when every line has one; a missing <unk> is appended.
    Vocabulary crlf = Vocabulary::load(write("crlf.txt", "a\r\nb\r\n"), "<unk>");
    EXPECT_EQ(crlf.token(1), "b");
    EXPECT_EQ(crlf.size(), 3u);
    EXPECT_EQ(crlf.unkId(), 2);
    // The second line has no carriage return, so "a" keeps its own. <unk> is already listed, so
    // nothing is appended and the size is 3.
    Vocabulary mixed = Vocabulary::load(write("mixed.txt", "a\r\nb\n<unk>\n"), "<unk>");
    EXPECT_EQ(mixed.token(0), "a\r");
    EXPECT_EQ(mixed.size(), 3u);
}

TEST_F(VocabularyFiles, PrefersTheSharedJsonFile) {
    write("shared_vocabulary.txt", "x\n");
    write("shared_vocabulary.json", R"(["y"])");
    // Both shared files exist and the JSON one wins: "y", not "x".
    EXPECT_EQ(Vocabulary::loadFromModel(dir_.string(), "source", "<unk>").token(0), "y");
    // With the shared files gone, the lookup turns to the file named after the requested side.
    std::filesystem::remove(dir_ / "shared_vocabulary.json");
    std::filesystem::remove(dir_ / "shared_vocabulary.txt");
    write("target_vocabulary.json", R"(["t"])");
    EXPECT_EQ(Vocabulary::loadFromModel(dir_.string(), "target", "<unk>").token(0), "t");
    // The target file does not stand in for a missing source one.
    EXPECT_THROW(Vocabulary::loadFromModel(dir_.string(), "source", "<unk>"), Error);
    EXPECT_THROW(Vocabulary::load(write("bad.json", R"(["a", 3])"), "<unk>"), Error);
}

}  // namespace
}  // namespace quorvane::mt
