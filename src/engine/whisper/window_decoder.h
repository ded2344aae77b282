#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/whisper/transformer.h"
#include "engine/whisper/vocabulary.h"
#include "engine/whisper/whisper.h"

namespace quorvane::whisper {

// One decoding attempt of a window at one temperature.
struct Attempt {
    std::vector<int> tokens;           // sampled text tokens, end-of-text excluded
    std::vector<float> probabilities;  // of each token when it was chosen (see Segment)
    std::string text;
    float temperature = 0;
    float sumLogProb = 0;
    float avgLogProb = 0;
    float firstLogProb = 0;
    float compressionRatio = 0;
    bool endedWithEot = false;
};

// Everything decided about one window, for callers and tests.
struct WindowOutcome {
    int languageToken = -1;
    float noSpeechProb = 0;
    std::vector<Attempt> attempts;  // in temperature order; the last one is the result
    bool silent = false;            // dropped by the no-speech rule
};

// Bytes of UTF-8 text divided by the bytes of its zlib compression; 0 for empty text.
float compressionRatio(const std::string& text);

// The decoding rules of one 30 s window: prompt, language detection, greedy decoding and
// temperature fallback with seeded top-k sampling, the no-speech rule.
class WindowDecoder {
  public:
    // Throws Error on invalid options (unknown language, non-positive limits).
    WindowDecoder(const Transformer& tf, const Vocabulary& vocab, const DecodeOptions& options);

    // state.mel holds the window; encodes it and decodes it. windowIndex seeds the sampler.
    WindowOutcome decode(InferenceState& state, int windowIndex) const;

    // The segment the outcome yields, if any.
    std::optional<Segment> segment(const WindowOutcome& outcome) const;

  private:
    Attempt sample(InferenceState& s, int promptLength, float temperature,
                   std::uint64_t seed) const;
    int chooseToken(const float* filtered, float temperature, std::uint64_t& rng) const;
    void suppress(float* logits, bool first) const;

    const Transformer& tf_;
    const Vocabulary& vocab_;
    DecodeOptions opt_;
    int forcedLanguage_ = -1;
};

}  // namespace quorvane::whisper
