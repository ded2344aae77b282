#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvane::mt {

// Token strings by id, as the model sees them (SentencePiece pieces with "▁").
class Vocabulary {
  public:
    // Reads a .json array or a .txt list (one token per line). The unknown token is appended
    // when the file lacks it.
    static Vocabulary load(const std::string& path, const std::string& unkToken);
    // From a model folder: shared_vocabulary.json/.txt, else source_/target_vocabulary; side is
    // "source" or "target".
    static Vocabulary loadFromModel(const std::string& modelDir, const std::string& side,
                                    const std::string& unkToken);
    // The file loadFromModel reads for that side.
    static std::string fileInModel(const std::string& modelDir, const std::string& side);

    std::size_t size() const { return tokens_.size(); }
    const std::string& token(std::size_t id) const { return tokens_[id]; }
    // The id of a token, or the unknown token's id.
    int id(const std::string& token) const;
    int unkId() const { return unk_; }
    int find(const std::string& token) const;  // -1 when absent

  private:
    void index(const std::string& unkToken);
    std::vector<std::string> tokens_;
    std::unordered_map<std::string, int> ids_;
    int unk_ = 0;
};

}  // namespace quorvane::mt
