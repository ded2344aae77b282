// The small text files of a transformers-layout folder: the byte-level alphabet, the special
// token layout per n_vocab, and config / tokenizer / generation-config text the importer must
// refuse with a message naming the file.

#include <gtest/gtest.h>

#include <string>

#include "engine/whisper_import/hub_files.h"
#include "engine/whisper_import/whisper_import.h"

namespace quorvane::whisper_import {
namespace {

// Checks that the mapping from code points to bytes is one-to-one. Printable bytes stand for
// themselves; the 68 others are numbered upward from U+0100 in byte order, so they end at U+0143.
// The loop's bound of 400 lies past that, so a stray mapping just above the range would be counted
// too.
TEST(HubFiles, ByteLevelAlphabetCoversEveryByteOnce) {
    std::vector<int> seen(256, 0);
    for (std::uint32_t cp = 0; cp < 400; ++cp) {
        const int b = byteOfCodePoint(cp);
        // A negative result marks a code point outside the alphabet and must not be used as an
        // index.
        if (b >= 0) ++seen[static_cast<std::size_t>(b)];
    }
    for (int b = 0; b < 256; ++b) EXPECT_EQ(seen[static_cast<std::size_t>(b)], 1) << b;
    EXPECT_EQ(byteOfCodePoint(U'a'), 'a');
    EXPECT_EQ(byteOfCodePoint(0x120), 0x20);  // "Ġ" is the space
    EXPECT_EQ(byteOfCodePoint(0x10A), 0x0A);  // "Ċ" the newline
    EXPECT_EQ(byteOfCodePoint(0x100), 0x00);
    EXPECT_EQ(byteOfCodePoint(0x143), 0xAD);  // the last one that stands for another byte
    // A raw space is not in the alphabet, because byte 0x20 is already written as U+0120.
    // Accepting both would give that byte two spellings.
    EXPECT_EQ(byteOfCodePoint(0x20), -1);
    EXPECT_EQ(byteOfCodePoint(0x144), -1);
}

// The three vocabulary sizes differ in where the special tokens start and in how many languages
// they hold. Size 51865 starts one id later than 51864; 51866 adds "yue" after "su", which moves
// transcribe and all that follows up by one more.
TEST(HubFiles, SpecialTokensFollowTheEngineLayout) {
    struct Case {
        int nVocab, eot, transcribe, noTimestamps, timestampBegin;
        const char* lastLanguage;
    };
    for (const Case& c : {Case{51864, 50256, 50358, 50362, 50363, "su"},
                          Case{51865, 50257, 50359, 50363, 50364, "su"},
                          Case{51866, 50257, 50360, 50364, 50365, "yue"}}) {
        const SpecialTokens s(c.nVocab);
        EXPECT_EQ(s.eot, c.eot);
        EXPECT_EQ(s.transcribe, c.transcribe);
        EXPECT_EQ(s.noTimestamps, c.noTimestamps);
        EXPECT_EQ(s.timestampBegin, c.timestampBegin);
        // Timestamps fill the end of the vocabulary in steps of 0.02 s. For 51865 they run from
        // 50364 to 51864, which is 1500 steps or 30.00 s; seven steps past the first give 0.14.
        EXPECT_EQ(s.expectedText(c.nVocab - 1), "<|30.00|>");
        EXPECT_EQ(s.expectedText(c.timestampBegin + 7), "<|0.14|>");
        // The languages end right before translate, so this catches a language table that is one
        // entry too short or too long.
        EXPECT_EQ(s.expectedText(s.translate - 1), std::string("<|") + c.lastLanguage + "|>");
        EXPECT_EQ(s.languageToken("ru"), s.sot + 5);
        // The hub's tokenizers spell two special tokens the older way.
        EXPECT_TRUE(s.accepts(s.noSpeech, "<|nocaptions|>"));
        EXPECT_TRUE(s.accepts(s.sot + 21, "<|iw|>"));
        EXPECT_EQ(s.languageToken("iw"), s.sot + 21);
        // An older spelling is accepted only at the id of its own token, so a shifted tokenizer is
        // still refused. The same holds for the next check.
        EXPECT_FALSE(s.accepts(s.sot + 22, "<|iw|>"));
        EXPECT_FALSE(s.accepts(s.noTimestamps, "<|nocaptions|>"));
    }
}

// Each case appends one field to a config that is known to parse. Where the field is already
// there, the key occurs twice and the expected message quotes the later value, so the cases rely
// on the last duplicate winning. The activation_function, model_type and scale_embedding keys are
// absent from the good text, which shows that they are optional.
TEST(HubFiles, RefusesBadConfigs) {
    const std::string good =
        R"("d_model": 64, "encoder_attention_heads": 2, "decoder_attention_heads": 2,)"
        R"( "encoder_layers": 2, "decoder_layers": 2, "vocab_size": 51865,)"
        R"( "max_source_positions": 1500, "max_target_positions": 448, "num_mel_bins": 80)";
    const ModelDims d = parseConfig("{" + good + "}");
    EXPECT_EQ(d.dModel, 64);
    EXPECT_EQ(d.nTextCtx, 448);
    struct Case {
        std::string extra;
        const char* message;
    };
    const std::vector<Case> cases = {
        {R"(, "d_model": 64.5)",
         "config.json: поле d_model должно быть целым числом от 1 до 4096, а не 64.5"},
        {R"(, "d_model": "64")", "поле d_model должно быть целым числом от 1 до 4096, а не «64»"},
        {R"(, "encoder_layers": 0)",
         "поле encoder_layers должно быть целым числом от 1 до 64, а не 0"},
        {R"(, "decoder_attention_heads": 3)",
         "config.json: decoder_attention_heads (3) не делит d_model (64)"},
        {R"(, "vocab_size": 50000)", "config.json: vocab_size 50000 не поддерживается"},
        {R"(, "max_source_positions": 750)", "max_source_positions 750 не поддерживается"},
        {R"(, "num_mel_bins": 100000)", "поле num_mel_bins должно быть целым числом от 1 до 512"},
        {R"(, "activation_function": "relu")",
         "config.json: activation_function «relu» не поддерживается (нужна gelu)"},
        {R"(, "model_type": "bert")", "config.json: model_type «bert» — это не модель Whisper"},
        {R"(, "scale_embedding": true)", "config.json: scale_embedding true не поддерживается"},
    };
    for (const Case& c : cases) {
        try {
            parseConfig("{" + good + c.extra + "}");
            // Reached only if the parser did not throw; without it an accepted bad config would
            // pass unnoticed.
            ADD_FAILURE() << c.extra << ": accepted";
        } catch (const ImportError& e) {
            // Looks for a substring, so a case may give only the part of the message that matters
            // to it.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(parseConfig("[1]"), ImportError);
    EXPECT_THROW(parseConfig(""), ImportError);
}

TEST(HubFiles, ReadsTokenizersAndRefusesBrokenOnes) {
    // Ordinary ids 0..3 (byte-level strings), end-of-text in the vocabulary, the rest added.
    const std::string vocab =
        R"({"a": 0, "\u0120b": 1, "\u00c4\u00a4": 2, "": 3, "<|endoftext|>": 50257})";
    const std::string added =
        R"({"<|startoftranscript|>": 50258, "<|en|>": 50259, "<|nocaptions|>": 50362})";
    // Only the ordinary tokens come back, indexed by id and decoded to raw bytes: U+0120 becomes a
    // space, and U+00C4 U+00A4 become the bytes C4 A4. End-of-text and the added tokens are
    // checked against the layout but are not in the result.
    EXPECT_EQ(parseVocabJson(vocab, added, 51865),
              (std::vector<std::string>{"a", " b", "\xC4\xA4", ""}));
    const std::string json =
        R"({"model": {"type": "BPE", "vocab": )" + vocab +
        R"(, "merges": []}, "added_tokens": [{"id": 50257, "content": "<|endoftext|>"},)"
        R"( {"id": 50258, "content": "<|startoftranscript|>"}]})";
    // The same vocabulary embedded in a single file gives the same four tokens. End-of-text is
    // listed both in the vocabulary and among the added tokens, under the same id, and that
    // repetition is accepted.
    EXPECT_EQ(parseTokenizerJson(json, 51865).size(), 4u);

    struct Case {
        std::string vocab, added;
        const char* message;
    };
    // Ordinary ids must run from 0 without gaps or repeats, and their text must use the byte-level
    // alphabet, so a literal space is refused. Added tokens must match the layout at their id:
    // 50259 is the first language, hence "<|en|>" and not "<|fr|>". With a vocab_size of 51865 the
    // last valid id is 51864, so 51865 is already outside.
    const std::vector<Case> cases = {
        {R"({"a": 0, "b": 2, "<|endoftext|>": 50257})", added,
         "vocab.json: нет токена с номером 1"},
        {R"({"a": 0, "b": 0, "<|endoftext|>": 50257})", added,
         "vocab.json: два токена с номером 0"},
        {R"({"a": 0, " b": 1, "<|endoftext|>": 50257})", added,
         "vocab.json: токен номер 1 не записан байтовым алфавитом BPE (GPT-2)"},
        {R"({"a": -1, "<|endoftext|>": 50257})", added,
         "vocab.json: у токена «a» неверный номер -1"},
        {R"({"a": 0, "<|endoftext|>": 50257, "x": 60000})", added,
         "vocab.json: токен «x» имеет номер 60000 вне словаря модели (vocab_size 51865)"},
        {R"({"a": 0})", added, "vocab.json: нет токена <|endoftext|> (номер 50257)"},
        {vocab, R"({"<|startoftranscript|>": 50258, "<|fr|>": 50259})",
         "added_tokens.json: токен номер 50259 — «<|fr|>», а модель Whisper с vocab_size 51865 "
         "ожидает на этом месте «<|en|>»"},
        {vocab, R"({"<|startoftranscript|>": 50258, "word": 7})",
         "added_tokens.json: добавленный токен «word» с номером 7 внутри обычного словаря не "
         "поддерживается"},
        {vocab, R"({"<|startoftranscript|>": 50258, "<|extra|>": 51865})", "вне словаря модели"},
        {vocab, "{", "added_tokens.json: испорченный JSON"},
        {"[]", added, "vocab.json: ожидался объект JSON"},
    };
    for (const Case& c : cases) {
        try {
            parseVocabJson(c.vocab, c.added, 51865);
            ADD_FAILURE() << c.vocab << " + " << c.added << ": accepted";
        } catch (const ImportError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Covers a tokenizer model of another type, then a BPE model that has no vocabulary at all.
    EXPECT_THROW(parseTokenizerJson(R"({"model": {"type": "Unigram", "vocab": {}}})", 51865),
                 ImportError);
    EXPECT_THROW(parseTokenizerJson(R"({"model": {"type": "BPE"}})", 51865), ImportError);
}

TEST(HubFiles, ChecksGenerationConfigIdsAgainstTheLayout) {
    // Passes by not throwing. The ids follow from the layout for 51865: "<|ru|>" is five past the
    // start token, 50258 + 5 = 50263, and 51864 is the highest id that suppress_tokens may name.
    checkGenerationConfig(
        R"({"decoder_start_token_id": 50258, "eos_token_id": 50257, "no_timestamps_token_id": 50363,)"
        R"( "lang_to_id": {"<|en|>": 50259, "<|ru|>": 50263}, "task_to_id": {"transcribe": 50359},)"
        R"( "suppress_tokens": [1, 51864], "is_multilingual": true})",
        51865);
    struct Case {
        const char* text;
        const char* message;
    };
    // Each text holds only the key under test, so the absence of the others must not be reported
    // instead. The wrong ids are near misses: 50264 is one past Russian, 50359 given for translate
    // belongs to transcribe, and 51865 is the first id beyond the vocabulary.
    for (const Case& c : {
             Case{R"({"decoder_start_token_id": 50257})",
                  "generation_config.json: decoder_start_token_id 50257, а по словарю модели "
                  "должно быть 50258"},
             Case{R"({"lang_to_id": {"<|ru|>": 50264}})",
                  "у языка <|ru|> номер 50264, а по словарю модели 50263"},
             Case{R"({"lang_to_id": {"<|xx|>": 50264}})", "язык «<|xx|>» неизвестен модели"},
             Case{R"({"task_to_id": {"translate": 50359}})",
                  "translate 50359, а по словарю модели должно быть 50358"},
             Case{R"({"suppress_tokens": [51865]})",
                  "suppress_tokens: номер 51865 вне словаря модели"},
             Case{R"({"is_multilingual": false})",
                  "is_multilingual false не сходится с vocab_size 51865"},
         }) {
        try {
            checkGenerationConfig(c.text, 51865);
            ADD_FAILURE() << c.text << ": accepted";
        } catch (const ImportError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace quorvane::whisper_import
