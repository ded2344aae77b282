/*
 * Maps between token ids, raw token bytes and Whisper language codes, and repairs the text that
 * decoding yields. The constructor derives the end-of-text id and the language count from the
 * vocabulary size alone, and the header computes the other special ids from those two. decode()
 * joins token bytes first and cleans the joined string afterwards.
 */
#include "engine/whisper/vocabulary.h"

#include <algorithm>
#include <array>

namespace quorvane::whisper {

namespace {

// Position is the token offset: entry i belongs to id sot() + 1 + i, so inserting or reordering
// codes would shift the languages after them.
constexpr std::array<std::string_view, 100> kLanguages = {
    "en", "zh", "de", "es",  "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv",
    "it", "id", "hi", "fi",  "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no",
    "th", "ur", "hr", "bg",  "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr",
    "az", "sl", "kn", "et",  "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",
    "gl", "mr", "pa", "si",  "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu",
    "am", "yi", "lo", "uz",  "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl",
    "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

}  // namespace

std::span<const std::string_view> whisperLanguageCodes() {
    return kLanguages;
}

Vocabulary::Vocabulary(std::vector<std::string> tokens, int nVocab)
    : tokens_(std::move(tokens)), nVocab_(nVocab) {
    const bool multi = nVocab >= 51865;
    // 51865 gives 99 languages and 51866 gives 100, so "yue" is known only from 51866 on; the min
    // keeps larger sizes inside the table.
    numLanguages_ =
        multi ? std::min<int>(static_cast<int>(kLanguages.size()), nVocab - 51765 - 1) : 0;
    eot_ = multi ? 50257 : 50256;
    for (int i = 0; i < static_cast<int>(tokens_.size()) && i < eot_; ++i) {
        if (tokens_[static_cast<std::size_t>(i)] == " ") {
            space_ = i;
            break;
        }
    }
}

int Vocabulary::languageToken(std::string_view code) const {
    for (int i = 0; i < numLanguages_; ++i) {
        // In a multilingual model "de" has index 2, hence 50258 + 1 + 2 = 50261.
        if (kLanguages[static_cast<std::size_t>(i)] == code) return sot() + 1 + i;
    }
    return -1;
}

std::string_view Vocabulary::languageCode(int token) const {
    if (!isLanguageToken(token)) return {};
    return kLanguages[static_cast<std::size_t>(token - sot() - 1)];
}

std::string_view Vocabulary::tokenBytes(int id) const {
    // An id below end-of-text can still lie past the strings supplied; it yields an empty view, as
    // special ids do.
    if (!isText(id) || id >= static_cast<int>(tokens_.size())) return {};
    return tokens_[static_cast<std::size_t>(id)];
}

std::string Vocabulary::decode(std::span<const int> tokens) const {
    std::string raw;
    // A multi-byte character may be split over several tokens, so cleaning each token separately
    // would destroy it.
    for (int t : tokens) raw += tokenBytes(t);
    return sanitizeUtf8(raw);
}

std::string sanitizeUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        std::size_t len = 0;
        // Smallest code point that needs this length; E0 80 80 decodes to 0, below 0x800, and is
        // rejected as overlong.
        unsigned min = 0;
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            len = 2, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4, min = 0x10000;
        bool ok = len > 0 && i + len <= n;
        // The lead byte gives the top bits: E2 82 AC starts as 0x2, then becomes 0x82 and finally
        // 0x20AC.
        unsigned cp = len == 1 ? c : (len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07);
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (ok && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after a broken lead survives; a
            // trailing E2 82 gives two replacements.
            ++i;
        }
    }
    return out;
}

}  // namespace quorvane::whisper
