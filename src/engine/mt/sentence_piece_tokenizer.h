#pragma once

#include <memory>
#include <string>
#include <vector>

namespace sentencepiece {
class SentencePieceProcessor;
}

namespace quorvane::mt {

// The pack's SentencePiece model, used for pieces only: ids come from the vocabulary file.
class SentencePieceTokenizer {
  public:
    explicit SentencePieceTokenizer(const std::string& modelPath);
    ~SentencePieceTokenizer();
    SentencePieceTokenizer(SentencePieceTokenizer&&) noexcept;
    SentencePieceTokenizer& operator=(SentencePieceTokenizer&&) noexcept;

    std::vector<std::string> encode(const std::string& text) const;

    // Pieces back to text: "▁" becomes a space, <0xNN> byte pieces become bytes, and the
    // leading and trailing spaces go.
    static std::string detokenize(const std::vector<std::string>& pieces);

  private:
    std::unique_ptr<sentencepiece::SentencePieceProcessor> processor_;
};

}  // namespace quorvane::mt
