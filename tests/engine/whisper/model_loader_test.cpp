/*
 * Tests Model::load on generated models: the weight types and vocabularies it accepts, the pool a
 * model computes on and the messages for damaged files. The damage tests read a good model into
 * memory, cut or patch the bytes and give them to loadError, which writes a scratch file and
 * returns the thrown text, or "loaded" if nothing was thrown. Patch positions are fixed offsets or
 * are found by searching for a tensor name, so these tests depend on the file layout: header
 * integers, mel filters, vocabulary, then tensor records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "engine/nn/compute_pool.h"
#include "engine/whisper/generated_model.h"
#include "engine/whisper/whisper.h"
#include "engine/whisper/whisper_model.h"

namespace quorvane::whisper {
namespace {

using testing::readFile;
using testing::tinyModel;
using testing::writeScratch;

// Writes four bytes in the host's byte order. No bounds are checked, so at + 4 must not exceed
// b.size().
void putI32(std::vector<char>& b, std::size_t at, std::int32_t v) {
    std::memcpy(&b[at], &v, 4);
}

// Returns the first match. If there is none, the expectation fails and the result is b.size().
std::size_t find(const std::vector<char>& b, const std::string& s) {
    auto it = std::search(b.begin(), b.end(), s.begin(), s.end());
    EXPECT_NE(it, b.end()) << s;
    return static_cast<std::size_t>(it - b.begin());
}

// Offset of the record header of the tensor whose name is `name` with nDims extents.
std::size_t recordOf(const std::vector<char>& b, const std::string& name, int nDims) {
    // Three 4-byte fields (dimension count, name length, type id) and then one 4-byte extent per
    // dimension stand before the name. With two dimensions the record starts 12 + 8 = 20 bytes
    // ahead of it.
    return find(b, name) - 12 - 4 * static_cast<std::size_t>(nDims);
}

// Catches Error alone; an exception of another type leaves the function and fails the test.
std::string loadError(const std::vector<char>& bytes, const std::string& label) {
    const auto path = writeScratch(label + ".bin", bytes);
    try {
        Model::load(path, {.threads = 1});
    } catch (const Error& e) {
        return e.what();
    }
    return "loaded";
}

TEST(ModelLoader, LoadsEveryWeightType) {
    for (const std::string type : {"f32", "f16", "q8_0", "q5_0", "q5_1", "q4_0", "q4_1"}) {
        SCOPED_TRACE(type);
        const auto path = tinyModel(type);
        const auto model = Model::load(path, {.threads = 2});
        const ModelInfo& info = model->info();
        EXPECT_EQ(info.nVocab, 51865);
        EXPECT_EQ(info.nAudioState, 64);
        EXPECT_EQ(info.nAudioLayer, 2);
        EXPECT_EQ(info.nTextLayer, 2);
        EXPECT_EQ(info.nMels, 80);
        EXPECT_TRUE(info.multilingual);
        EXPECT_EQ(info.fileBytes, readFile(path).size());
    }
}

// Without options a model computes on the process's shared pool; a pool handed in wins over a
// thread count, and a thread count alone gives the model a private pool.
TEST(ModelLoader, ComputesOnTheSharedPoolUnlessGivenOne) {
    const auto path = tinyModel("f16");
    auto pool = [&](const LoadOptions& o) {
        // The loaded model is a temporary that is gone when the lambda returns, so the address
        // serves for comparison and must not be followed. The last check below reads the pool's
        // size and therefore keeps its model in a variable.
        return &std::dynamic_pointer_cast<WhisperModel>(Model::load(path, o))->pool();
    };
    EXPECT_EQ(pool({}), nn::ComputePool::shared().get());
    const auto own = std::make_shared<nn::ComputePool>(1);
    EXPECT_EQ(pool({.threads = 3, .pool = own}), own.get());
    const auto model = std::dynamic_pointer_cast<WhisperModel>(Model::load(path, {.threads = 3}));
    EXPECT_NE(&model->pool(), nn::ComputePool::shared().get());
    EXPECT_EQ(model->pool().size(), 3);
}

TEST(ModelLoader, EnglishOnlyAndLargeV3Vocabularies) {
    const auto en = Model::load(tinyModel("f16", {"--vocab", "51864"}), {.threads = 1});
    EXPECT_FALSE(en->info().multilingual);
    const auto v3 = std::dynamic_pointer_cast<WhisperModel>(
        Model::load(tinyModel("q8_0", {"--vocab", "51866", "--mels", "128"}), {.threads = 1}));
    ASSERT_TRUE(v3);
    // The 51866-token vocabulary has one language more than the 51865-token one, 100 instead of
    // 99, which moves the transcribe token from 50359 to 50360.
    EXPECT_EQ(v3->vocabulary().numLanguages(), 100);
    EXPECT_EQ(v3->vocabulary().transcribe(), 50360);
    EXPECT_EQ(v3->info().nMels, 128);
}

TEST(ModelLoader, MissingFileNamesThePath) {
    try {
        Model::load("/nonexistent/ggml-none.bin");
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/ggml-none.bin"), std::string::npos);
    }
}

TEST(ModelLoader, TruncatedFilesAreRejected) {
    const auto good = readFile(tinyModel("q5_1"));
    // Start of the vocabulary: 4 bytes of magic, 11 header integers (44 bytes), the two filter
    // dimensions (8) and 80 x 201 floats (64320), together 64376.
    const std::size_t vocabAt = 4 + 44 + 8 + 80 * 201 * 4;
    const std::size_t firstRecord = recordOf(good, "encoder.positional_embedding", 2);
    // The cuts fall in different parts of the file: inside the magic (0, 3), the header (20),
    // between the filter dimensions (52), in the filter data (1000), inside the vocabulary count
    // and after it, in the first record's header (+7) and name (+30, as the name starts at +20),
    // in the middle, and one byte before the end.
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{20}, std::size_t{52},
                            std::size_t{1000}, vocabAt + 2, vocabAt + 5000, firstRecord + 7,
                            firstRecord + 30, good.size() / 2, good.size() - 1}) {
        SCOPED_TRACE(cut);
        std::vector<char> bytes(good.begin(), good.begin() + static_cast<long>(cut));
        const auto msg = loadError(bytes, "cut");
        EXPECT_NE(msg.find("truncated"), std::string::npos) << msg;
    }
}

TEST(ModelLoader, CorruptedFilesGiveReadableErrors) {
    const auto good = readFile(tinyModel("q8_0"));
    const std::size_t vocabAt = 4 + 44 + 8 + 80 * 201 * 4;
    const std::size_t firstRecord = recordOf(good, "encoder.positional_embedding", 2);
    const std::size_t biasRecord = recordOf(good, "encoder.blocks.0.attn.query.bias", 1);
    const std::size_t convRecord = recordOf(good, "encoder.conv1.weight", 3);
    struct Case {
        const char* label;
        std::function<void(std::vector<char>&)> mutate;
        const char* expected;
    };
    // Header integer i sits at 4 + 4 * i, so 4 + 10 * 4 is the ftype. In a tensor record the
    // dimension count is at 0, the name length at 4, the type id at 8 and the extents from 12 on.
    // In the duplicate case "encoder.blocks." is 15 characters long, so the byte at +15 is the
    // block number and block 0's bias takes the name of block 1's.
    const std::vector<Case> cases = {
        {"magic", [](auto& b) { b[0] = 'x'; }, "bad magic"},
        {"vocab", [](auto& b) { putI32(b, 4, 1 << 30); }, "n_vocab"},
        {"state", [](auto& b) { putI32(b, 4 + 6 * 4, 65); }, "n_text_state"},
        {"heads", [](auto& b) { putI32(b, 4 + 3 * 4, 3); }, "n_audio_head"},
        {"layers", [](auto& b) { putI32(b, 4 + 4 * 4, -2); }, "n_audio_layer"},
        {"ctx", [](auto& b) { putI32(b, 4 + 5 * 4, 1 << 30); }, "n_text_ctx"},
        {"kquant", [](auto& b) { putI32(b, 4 + 10 * 4, 12); }, "K-quant"},
        {"ftype", [](auto& b) { putI32(b, 4 + 10 * 4, 5); }, "unknown ftype"},
        {"filters", [](auto& b) { putI32(b, 52, 400); }, "mel filter bank"},
        {"count", [&](auto& b) { putI32(b, vocabAt, 60000); }, "vocabulary holds"},
        {"negcount", [&](auto& b) { putI32(b, vocabAt, -1); }, "vocabulary holds"},
        {"toklen", [&](auto& b) { putI32(b, vocabAt + 4, -1); }, "truncated: vocabulary entry 0"},
        {"dims", [&](auto& b) { putI32(b, firstRecord, 7); }, "7 dimensions"},
        {"namelen", [&](auto& b) { putI32(b, firstRecord + 4, 1 << 30); }, "name of"},
        {"typeid", [&](auto& b) { putI32(b, firstRecord + 8, 4); }, "unknown type id 4"},
        {"extent", [&](auto& b) { putI32(b, firstRecord + 12, -64); }, "extent -64"},
        {"huge", [&](auto& b) { putI32(b, firstRecord + 12, 1 << 30); }, "truncated"},
        {"shape",
         [&](auto& b) {
             // 64 x 1500 -> 32 x 3000: same size, wrong shape.
             putI32(b, firstRecord + 12, 32);
             putI32(b, firstRecord + 16, 3000);
         },
         "has shape 32 x 3000, expected 64 x 1500"},
        {"name", [&](auto& b) { b[find(b, "encoder.ln_post.weight")] = 'X'; },
         "unknown tensor 'Xncoder"},
        {"duplicate", [&](auto& b) { b[find(b, "encoder.blocks.0.mlp_ln.bias") + 15] = '1'; },
         "appears twice"},
        {"smalltype",
         [&](auto& b) {
             // An F32 bias of 64 values relabelled Q8_0 needs 68 bytes, not 256.
             putI32(b, biasRecord + 8, 8);
         },
         ""},
        {"convquant", [&](auto& b) { putI32(b, convRecord + 8, 8); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh copy for each case, so that one case's damage does not carry over into the next.
        auto bytes = good;
        c.mutate(bytes);
        const auto msg = loadError(bytes, c.label);
        EXPECT_NE(msg, "loaded");
        EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
        // rfind with position 0 looks at the start of the string alone: the message has to begin
        // with "model file".
        EXPECT_EQ(msg.rfind("model file", 0), 0u) << msg;
    }
}

TEST(ModelLoader, MissingTensorAndEmptyModel) {
    const auto good = readFile(tinyModel("f16"));
    const std::size_t last = recordOf(good, "decoder.ln.bias", 1);
    // The cut lies exactly at a record boundary, so the file ends cleanly and the error must be
    // about a missing tensor, not a truncated file.
    std::vector<char> noLast(good.begin(), good.begin() + static_cast<long>(last));
    EXPECT_NE(loadError(noLast, "nolast").find("tensor 'decoder.ln.bias' is missing"),
              std::string::npos);

    const auto empty = readFile(testing::generatedModel({"--empty"}));
    EXPECT_NE(loadError(empty, "empty").find("holds no weights"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::whisper
