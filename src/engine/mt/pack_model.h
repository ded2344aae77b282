#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/mt/beam_search.h"
#include "engine/mt/model_config.h"
#include "engine/mt/sentence_piece_tokenizer.h"
#include "engine/mt/translator_model.h"
#include "engine/mt/vocabulary.h"
#include "engine/mt/vocabulary_map.h"

namespace quorvane::nn {
class ComputePool;
}

namespace quorvane::mt {

class Transformer;

// One translation direction loaded from a pack folder. Besides translate(), the lower-level
// calls below let tests compare the network with an independent reference.
class PackModel : public TranslatorModel {
  public:
    PackModel(const std::string& packFolder, const LoadOptions& options);
    ~PackModel() override;

    std::string translate(const std::string& text,
                          const TranslateOptions& options = {}) const override;

    // Source ids as the model sees them (optional bos/eos added, length capped).
    std::vector<int> sourceIds(const std::string& sentence) const;
    std::vector<float> encode(const std::vector<int>& sourceIds) const;  // [n][d]
    // Log-probabilities [target.size() + 1][vocab] of each next token when the decoder is fed
    // the start token and then `target`.
    std::vector<float> teacherForced(const std::vector<int>& sourceIds,
                                     const std::vector<int>& target) const;
    // The best hypothesis for source ids, before detokenisation; a batch gives one per
    // sentence.
    Hypothesis search(const std::vector<int>& sourceIds, const TranslateOptions& options) const;
    std::vector<Hypothesis> searchBatch(const std::vector<std::vector<int>>& sourceIds,
                                        const TranslateOptions& options) const;

    const Vocabulary& sourceVocabulary() const { return *source_; }
    const Vocabulary& targetVocabulary() const { return *target_; }
    bool hasVocabularyMap() const { return vocabularyMap_ != nullptr; }
    const Transformer& network() const { return *network_; }
    nn::ComputePool& pool() const { return *pool_; }

  private:
    std::string detokenize(const Hypothesis& best, const std::vector<std::string>& sourcePieces,
                           const TranslateOptions& options) const;
    std::vector<int> idsOf(const std::vector<std::string>& pieces) const;

    ModelConfig config_;
    std::shared_ptr<const Vocabulary> source_, target_;  // one object when shared
    std::unique_ptr<VocabularyMap> vocabularyMap_;       // when the pack has vmap.txt
    std::unique_ptr<SentencePieceTokenizer> tokenizer_;
    // Packs of models with separate tokenizers (Marian) decode with the target side's model.
    std::unique_ptr<SentencePieceTokenizer> targetTokenizer_;
    std::shared_ptr<nn::ComputePool> pool_;
    std::unique_ptr<Transformer> network_;
    int startId_ = 0, eosId_ = 0;
};

}  // namespace quorvane::mt
