/*
 * Cuts text into SentencePiece pieces and joins pieces back into text, turning the library's
 * failed statuses into Error. Joining has two routes: decode() uses the loaded model when it knows
 * every piece, and otherwise hands the list to detokenize(), which is static and works on the
 * strings alone.
 */
#include "engine/mt/sentence_piece_tokenizer.h"

#include <sentencepiece_processor.h>

#include "engine/mt/translator_model.h"

namespace quorvane::mt {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

SentencePieceTokenizer::SentencePieceTokenizer(const std::string& modelPath)
    : processor_(std::make_unique<sentencepiece::SentencePieceProcessor>()) {
    auto status = processor_->Load(modelPath);
    if (!status.ok())
        throw Error("cannot load the SentencePiece model " + modelPath + ": " + status.ToString());
}

// Defaulted here because unique_ptr needs the complete processor type to delete it, and the header
// only forward-declares it.
SentencePieceTokenizer::~SentencePieceTokenizer() = default;
SentencePieceTokenizer::SentencePieceTokenizer(SentencePieceTokenizer&&) noexcept = default;
SentencePieceTokenizer& SentencePieceTokenizer::operator=(SentencePieceTokenizer&&) noexcept =
    default;

std::vector<std::string> SentencePieceTokenizer::encode(const std::string& text) const {
    std::vector<std::string> pieces;
    auto status = processor_->Encode(text, &pieces);
    if (!status.ok()) throw Error("SentencePiece cannot encode the text: " + status.ToString());
    return pieces;
}

std::string SentencePieceTokenizer::decode(const std::vector<std::string>& pieces) const {
    const int unknown = processor_->unk_id();
    // PieceToId answers an absent piece with the unknown id, so one comparison catches both
    // foreign pieces and the unknown piece itself.
    for (const std::string& p : pieces)
        if (processor_->PieceToId(p) == unknown) return detokenize(pieces);
    std::string text;
    auto status = processor_->Decode(pieces, &text);
    if (!status.ok()) throw Error("SentencePiece cannot decode the pieces: " + status.ToString());
    return text;
}

std::string SentencePieceTokenizer::detokenize(const std::vector<std::string>& pieces) {
    static constexpr char kSpaceMark[] = "\xE2\x96\x81";  // ▁
    std::string joined;
    for (const std::string& p : pieces) {
        // "<0x0A>" adds the single byte 10, while "<0xZZ>" stays as literal text. The size test
        // comes first so that the indexes up to 5 are in range.
        if (p.size() == 6 && p.compare(0, 3, "<0x") == 0 && p[5] == '>' && hexDigit(p[3]) >= 0 &&
            hexDigit(p[4]) >= 0) {
            joined += static_cast<char>(hexDigit(p[3]) * 16 + hexDigit(p[4]));
            continue;
        }
        joined += p;
    }
    std::string out;
    out.reserve(joined.size());
    // Marks are replaced only after joining, when a character spelled by several byte pieces is
    // whole again.
    for (std::size_t i = 0; i < joined.size();) {
        if (joined.compare(i, 3, kSpaceMark) == 0) {
            out += ' ';
            i += 3;
        } else {
            out += joined[i++];
        }
    }
    std::size_t b = out.find_first_not_of(' ');
    // No pieces, or nothing but spaces, ends here; substr would throw if given npos as its start.
    if (b == std::string::npos) return {};
    std::size_t e = out.find_last_not_of(' ');
    return out.substr(b, e - b + 1);
}

}  // namespace quorvane::mt
