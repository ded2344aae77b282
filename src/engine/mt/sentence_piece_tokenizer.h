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

    // Pieces back to text with this model's own decoder, as models with a separate target
    // model decode their output. Pieces this model does not know (a shared vocabulary also
    // holds the source model's pieces, and <unk> itself) would come out as its unknown mark,
    // so a list with any of them is joined by detokenize() instead.
    std::string decode(const std::vector<std::string>& pieces) const;

    // Pieces back to text: "▁" becomes a space, <0xNN> byte pieces become bytes, and the
    // leading and trailing spaces go.
    static std::string detokenize(const std::vector<std::string>& pieces);

  private:
    std::unique_ptr<sentencepiece::SentencePieceProcessor> processor_;
};

}  // namespace quorvane::mt
