#pragma once

// Public interface of the Whisper recognition engine: load a ggml Whisper model file and
// transcribe 16 kHz mono float samples. No Qt, no application types.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/nn/thread_options.h"

namespace quorvane::whisper {

// Every failure (unreadable or malformed model file, bad arguments) is thrown as Error with a
// readable English message naming what is wrong.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Decoding was asked for a language the model has no token for.
class UnknownLanguage : public Error {
  public:
    explicit UnknownLanguage(const std::string& code)
        : Error("the model does not know the language '" + code + "'"), code_(code) {}
    const std::string& code() const { return code_; }

  private:
    std::string code_;
};

using LoadOptions = nn::ThreadOptions;  // see there: who owns the threads

// Decoding of each 30 s window: prompt [start, language, transcribe, no-timestamps], greedy at
// temperature 0. The window is decoded again at the next temperature (top-k sampling) when its
// text compresses worse than compressionRatioThreshold (UTF-8 bytes / zlib bytes), its average
// log-probability is below logProbThreshold, or its first token's is below
// firstTokenLogProbThreshold. A window whose no-speech probability (at the start token) is
// above noSpeechThreshold while its average log-probability is below logProbThreshold yields
// no segment. Special and timestamp tokens are never sampled.
struct DecodeOptions {
    // Whisper code ("en", "ru", …); absent or empty = detect among the model's languages.
    // English-only models always transcribe English and ignore it.
    std::optional<std::string> language;
    float temperature = 0.0f;           // first attempt; 0 = greedy
    float temperatureIncrement = 0.2f;  // per fallback
    int maxFallbacks = 5;
    int maxTokens = 224;  // per 30 s window
    int topK = 5;         // sampling at T > 0
    float compressionRatioThreshold = 2.4f;
    float logProbThreshold = -1.0f;
    float firstTokenLogProbThreshold = -1.5f;
    float noSpeechThreshold = 0.5f;
    std::uint64_t seed = 0;      // sampling is reproducible for a given seed
    bool suppressBlank = false;  // forbid end-of-text and " " as a window's first token
    // Encode only the audio context a window's utterance needs (see encodedPositions) instead
    // of all 1500 positions. Faster for short utterances. Off in the engine, because published
    // models are trained on full 30 s windows and a trimmed one may change what they say; the
    // program's transcriber turns it on (its demo model is trained on trimmed windows).
    bool trimAudioContext = false;
};

// The short-utterance path. With trimAudioContext, a window whose audio (from the window's
// start) is N samples long (N ≤ 480000) is encoded over
//   P(N) = min(1500, 64 · ⌈(⌈N / 320⌉ + 50) / 64⌉)
// positions instead of 1500: one position per 320 samples (20 ms, two mel frames), one second
// (50 positions) of the silence that follows, rounded up to whole blocks of 64 positions. The
// encoder sees the first 2·P mel frames of the window (the same frames a full window starts
// with, silence past the audio) and the decoder attends to those P positions only. 3 s of audio:
// 256 positions, 5 s: 320, 10 s: 576; from 28.7 s on: all 1500.
inline constexpr int kContextBlock = 64;   // positions
inline constexpr int kContextMargin = 50;  // positions after the audio
constexpr int encodedPositions(std::size_t samples, bool trimmed, int audioCtx = 1500) {
    if (!trimmed) return audioCtx;
    const std::size_t needed = (samples + 319) / 320 + kContextMargin;
    const std::size_t blocks = (needed + kContextBlock - 1) / kContextBlock;
    return static_cast<int>(std::min<std::size_t>(std::size_t(audioCtx), blocks * kContextBlock));
}
static_assert(encodedPositions(48000, true) == 256 && encodedPositions(160000, true) == 576);

// One text token of a decoded window: its bytes as the vocabulary holds them (a piece of
// UTF-8 text, which may start with the space that begins a word or hold only part of a
// character) and the probability the model gave it when it was chosen: the softmax of that
// step's logits, without the sampling temperature, over the tokens allowed in the text.
struct DecodedToken {
    std::string bytes;
    float probability = 0.0f;
    bool operator==(const DecodedToken&) const = default;
};

// One decoded 30 s window.
struct Segment {
    std::string text;                  // UTF-8, special tokens removed
    std::vector<DecodedToken> tokens;  // the tokens `text` is made of, in order
    std::string language;              // the window's language code
    float avgLogProb = 0.0f;
    float noSpeechProb = 0.0f;
    float temperature = 0.0f;  // the temperature of the accepted attempt
};

struct ModelInfo {
    int nVocab, nAudioCtx, nAudioState, nAudioHead, nAudioLayer;
    int nTextCtx, nTextState, nTextHead, nTextLayer, nMels, ftype;
    bool multilingual;
    std::uint64_t fileBytes;
};

class Model {
  public:
    // Reads and checks a ggml Whisper model file; throws Error on any problem.
    static std::shared_ptr<Model> load(const std::string& path, const LoadOptions& options = {});
    virtual ~Model() = default;

    virtual const ModelInfo& info() const = 0;

    // Transcribes the samples as consecutive 30 s windows and returns one segment per window
    // that yielded text, in order. Safe to call from several threads at once.
    virtual std::vector<Segment> transcribe(std::span<const float> samples,
                                            const DecodeOptions& options) const = 0;
};

}  // namespace quorvane::whisper
