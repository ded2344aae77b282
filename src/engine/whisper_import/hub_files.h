#pragma once

// The small text files of a transformers-layout Whisper folder, parsed from their text and
// checked against each other and against what the engine's ggml format can hold. Failures are
// thrown as ImportError naming the file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::whisper_import {

// config.json: the dims of the ggml header (n_text_state = n_audio_state = dModel).
struct ModelDims {
    int nVocab = 0, nAudioCtx = 0, dModel = 0, nAudioHead = 0, nAudioLayer = 0;
    int nTextCtx = 0, nTextHead = 0, nTextLayer = 0, nMels = 0;
};

ModelDims parseConfig(std::string_view text);

// The ids the engine gives the special tokens of a model with this n_vocab, and the text a
// tokenizer must have for an id at or above end-of-text (empty when the id has no name).
struct SpecialTokens {
    explicit SpecialTokens(int nVocab);
    bool multilingual;
    int languages;  // language tokens (English-only models keep 99 unused slots)
    int eot, sot, translate, transcribe, startOfLm, startOfPrev, noSpeech, noTimestamps,
        timestampBegin;
    std::string expectedText(int id) const;
    // Whether a tokenizer may call `id` `text`: expectedText(id), or an older spelling the hub's
    // tokenizers use (<|nocaptions|> for <|nospeech|>, <|iw|> for Hebrew's <|he|>).
    bool accepts(int id, std::string_view text) const;
    // -1 when the model has none for the code; "iw" is Hebrew's older code.
    int languageToken(std::string_view code) const;
};

// The ordinary tokens (ids 0..count-1, count at most 50257) as raw bytes, from vocab.json
// (byte-level BPE strings) with added_tokens.json (may be empty text: no such file), or from
// tokenizer.json. Every id must lie below n_vocab, appear once, and the ordinary ids must run
// from 0 without a gap; every token at or above end-of-text must be the special token the
// engine puts there.
std::vector<std::string> parseVocabJson(std::string_view vocabJson, std::string_view addedTokens,
                                        int nVocab);
std::vector<std::string> parseTokenizerJson(std::string_view text, int nVocab);

// generation_config.json and preprocessor_config.json hold nothing the ggml file keeps, but
// their token ids and audio settings must agree with what the engine assumes.
void checkGenerationConfig(std::string_view text, int nVocab);
void checkPreprocessorConfig(std::string_view text, int nMels);

// GPT-2's byte-level alphabet: the byte a code point of a BPE string stands for, or -1.
int byteOfCodePoint(std::uint32_t codePoint);

}  // namespace quorvane::whisper_import
