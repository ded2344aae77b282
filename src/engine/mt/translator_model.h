#pragma once

// Public interface of the translation engine: load one translation direction from a language
// pack folder and translate UTF-8 text. No Qt, no application types.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::nn {
class ComputePool;
}

namespace quorvane::mt {

// Every failure (unreadable or malformed model, vocabulary or tokenizer) is thrown as Error
// with a readable English message naming what is wrong.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The threads a model computes on. The engine starts none of its own: a model loaded with
// the defaults computes on nn::ComputePool::shared(), the process's one budget of cores, shared
// with every other model loaded that way (the Whisper model included); its size is set once at
// start (nn::ComputePool::setSharedSize, default the physical cores). The calling thread of
// translate() takes one core of the budget for the call and helps with the work.
struct LoadOptions {
    int threads = 0;  // > 0: a private pool of this many threads instead (benchmarks, tests)
    std::shared_ptr<nn::ComputePool> pool = nullptr;  // a pool the caller owns; overrides `threads`
};

struct TranslateOptions {
    int beamSize = 4;
    float lengthPenalty = 0.2f;
    int maxDecodingLength = 256;
    bool replaceUnknowns = true;
    // When the pack ships a vocabulary map (model/vmap.txt), translations only contain the
    // tokens it allows for the source, and the output projection computes only those.
    bool useVocabularyMap = true;
};

class TranslatorModel {
  public:
    // packFolder holds sentencepiece.model and model/ (model.bin, config.json,
    // shared_vocabulary.json or .txt), as an unpacked Argos pack does.
    static std::shared_ptr<TranslatorModel> load(const std::string& packFolder,
                                                 const LoadOptions& options = {});
    virtual ~TranslatorModel() = default;

    // Splits the text into sentences, translates them as one batch and joins the results.
    // Safe to call from several threads at once.
    virtual std::string translate(const std::string& text,
                                  const TranslateOptions& options = {}) const = 0;
};

}  // namespace quorvane::mt
