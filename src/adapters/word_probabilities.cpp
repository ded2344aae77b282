#include "adapters/word_probabilities.h"

#include <functional>
#include <numeric>
#include <string>

namespace quorvane::WordConfidence {

namespace {

// Bytes that belong to a letter or a digit: ASCII letters and digits, and every byte of a
// character beyond ASCII (the scripts of the other languages; their punctuation is rare
// enough to count as text).
bool isTextByte(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b >= 0x80;
}

}  // namespace

std::vector<std::vector<float>> tokenProbabilities(const QString& text,
                                                   std::span<const whisper::Segment> segments) {
    // The raw text of the segments joined by one space, as the transcriber joins them, with
    // the token each byte came from (-1 for the joining spaces).
    std::string raw;
    std::vector<int> owner;
    std::vector<float> probability;
    for (const whisper::Segment& segment : segments) {
        if (segment.tokens.empty() && !segment.text.empty()) return {};
        if (!raw.empty()) {
            raw += ' ';
            owner.push_back(-1);
        }
        for (const whisper::DecodedToken& token : segment.tokens) {
            raw += token.bytes;
            owner.insert(owner.end(), token.bytes.size(), int(probability.size()));
            probability.push_back(token.probability);
        }
    }

    // Cleaning only removes pieces and collapses white space, so each word of the cleaned text
    // is found in the raw text, in order.
    const QStringList all = words(text);
    std::vector<std::vector<float>> out(static_cast<std::size_t>(all.size()));
    std::size_t cursor = 0;
    for (qsizetype w = 0; w < all.size(); ++w) {
        const QByteArray bytes = all[w].toUtf8();
        const std::size_t at = raw.find(bytes.constData(), cursor, std::size_t(bytes.size()));
        if (at == std::string::npos) continue;  // replaced bytes: no tokens
        const std::size_t end = at + std::size_t(bytes.size());
        cursor = end;
        std::vector<int> tokens;
        const auto collect = [&](bool textOnly) {
            for (std::size_t i = at; i < end; ++i) {
                const int t = owner[i];
                if (t < 0 || (textOnly && !isTextByte(static_cast<unsigned char>(raw[i]))))
                    continue;
                if (tokens.empty() || tokens.back() != t) tokens.push_back(t);
            }
        };
        collect(true);
        if (tokens.empty()) collect(false);
        auto& p = out[static_cast<std::size_t>(w)];
        for (int t : tokens) p.push_back(probability[static_cast<std::size_t>(t)]);
    }
    return out;
}

std::vector<float> of(const QString& text, std::span<const whisper::Segment> segments) {
    std::vector<float> out;
    const auto perWord = tokenProbabilities(text, segments);
    if (perWord.empty()) return out;
    out.reserve(perWord.size());
    for (const auto& p : perWord) {
        out.push_back(p.empty() ? 0.0f
                                : std::accumulate(p.begin(), p.end(), 1.0f, std::multiplies<>()));
    }
    return out;
}

}  // namespace quorvane::WordConfidence
