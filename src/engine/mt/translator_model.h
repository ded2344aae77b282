#pragma once

// Public interface of the translation engine: load one translation direction from a language
// pack folder and translate UTF-8 text. No Qt, no application types.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/nn/thread_options.h"

namespace quorvane::mt {

// Every failure (unreadable or malformed model, vocabulary or tokenizer) is thrown as Error
// with a readable English message naming what is wrong.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using LoadOptions = nn::ThreadOptions;  // see there: who owns the threads

struct TranslateOptions {
    int beamSize = 4;
    float lengthPenalty = 0.2f;
    int maxDecodingLength = 256;
    bool replaceUnknowns = true;
    // When the pack ships a vocabulary map (model/vmap.txt), translations only contain the
    // tokens it allows for the source, and the output projection computes only those.
    bool useVocabularyMap = true;
};

// A pack of a model with separate source and target tokenizers over one vocabulary keeps the
// target side's SentencePiece model here, beside sentencepiece.model (the source side's).
inline constexpr const char* kTargetSentencePieceFile = "target_sentencepiece.model";

class TranslatorModel {
  public:
    // packFolder holds sentencepiece.model and model/ (model.bin, config.json,
    // shared_vocabulary.json or .txt), as an unpacked Argos pack does, and optionally
    // kTargetSentencePieceFile.
    static std::shared_ptr<TranslatorModel> load(const std::string& packFolder,
                                                 const LoadOptions& options = {});
    virtual ~TranslatorModel() = default;

    // Splits the text into sentences, translates them as one batch and joins the results.
    // Safe to call from several threads at once.
    virtual std::string translate(const std::string& text,
                                  const TranslateOptions& options = {}) const = 0;
};

}  // namespace quorvane::mt
