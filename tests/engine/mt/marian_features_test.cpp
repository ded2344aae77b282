// What models converted from Marian need beyond the other families: their sinusoid position
// table (checked against a float64 numpy reference) and decoding with the target side's own
// SentencePiece model (checked against SentencePiece's command-line decoder).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/mt/generated_pack.h"
#include "engine/mt/position_table.h"
#include "engine/mt/sentence_piece_tokenizer.h"
#include "engine/mt/translator_model.h"

namespace quorvane::mt {
namespace {

namespace fs = std::filesystem;

const std::string kCheckpoint =
    std::string(QUORVANE_SOURCE_DIR) + "/tests/engine/mt_import/data/marian-tiny";

TEST(MarianPositionTable, AgreesWithTheFloat64Reference) {
    const fs::path dir = fs::path(QUORVANE_BINARY_DIR) / "test-data" / "mt" /
                         ("positions-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A small model's width, and the width and length of the real opus-mt models.
    for (auto [rows, dim] : {std::pair<std::size_t, std::size_t>{300, 32}, {512, 512}, {3, 2}}) {
        const std::vector<float> table = marianPositionTable(rows, dim);
        ASSERT_EQ(table.size(), rows * dim);
        // Row 0 is sin 0 then cos 0; the first column of row 1 is sin 1.
        EXPECT_EQ(table[0], 0.0f);
        EXPECT_EQ(table[dim / 2], 1.0f);
        EXPECT_FLOAT_EQ(table[dim], std::sin(1.0f));
        const fs::path file = dir / ("table-" + std::to_string(dim) + ".f32");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(table.data()),
                   std::streamsize(table.size() * sizeof(float)));
        std::string output;
        const int status = testing::runCommand(
            testing::pythonCommand() + " " +
                testing::quoted(std::string(QUORVANE_SOURCE_DIR) +
                                "/tests/engine/mt/position_table_reference.py") +
                " --table " + testing::quoted(file.string()) + " --rows " + std::to_string(rows) +
                " --dim " + std::to_string(dim),
            &output);
        EXPECT_EQ(status, 0) << output;
    }
    EXPECT_THROW(marianPositionTable(4, 31), Error);
    EXPECT_THROW(marianPositionTable(4, 0), Error);
    fs::remove_all(dir);
}

TEST(TargetTokenizer, DecodesAsSentencePieceDoes) {
    const SentencePieceTokenizer target(kCheckpoint + "/target.spm");
    const SentencePieceTokenizer source(kCheckpoint + "/source.spm");
    const std::string tool = "spm_decode --model=" + testing::quoted(kCheckpoint + "/target.spm") +
                             " --input_format=piece";
    for (const std::string text :
         {"Прошу разрешения на вход в марину.", "Говорит Melody, позывной FRHT5.",
          "Человек за бортом! 49 градусов 26 минут."}) {
        const std::vector<std::string> pieces = target.encode(text);
        std::string joined;
        for (const std::string& p : pieces) joined += (joined.empty() ? "" : " ") + p;
        std::string expected;
        ASSERT_EQ(testing::runCommand("printf '%s\\n' " + testing::quoted(joined) + " | " + tool,
                                      &expected),
                  0)
            << expected;
        expected = expected.substr(0, expected.find_last_not_of('\n') + 1);
        EXPECT_EQ(target.decode(pieces), expected) << joined;
    }
    // A source-only piece in the output (the vocabulary holds both sides' pieces) is kept as
    // text instead of becoming SentencePiece's unknown mark, and so is <unk>.
    std::vector<std::string> mixed = source.encode("Coastguard");
    ASSERT_FALSE(mixed.empty());
    mixed.insert(mixed.begin(), "\xE2\x96\x81\xD0\xB2");  // "▁в"
    EXPECT_EQ(target.decode(mixed), "\xD0\xB2 Coastguard");
    EXPECT_EQ(target.decode({"\xE2\x96\x81\xD0\xB2", "<unk>"}), "\xD0\xB2<unk>");
}

}  // namespace
}  // namespace quorvane::mt
