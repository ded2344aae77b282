#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::whisper {

// Token strings and the special-token ids of a model. English-only models (n_vocab 51864)
// number their special tokens one lower than multilingual ones; large-v3 has 100 languages.
class Vocabulary {
  public:
    Vocabulary(std::vector<std::string> tokens, int nVocab);

    int size() const { return nVocab_; }
    bool multilingual() const { return numLanguages_ > 0; }
    int numLanguages() const { return numLanguages_; }

    int eot() const { return eot_; }
    int sot() const { return eot_ + 1; }
    int translate() const { return sot() + 1 + languageSlots(); }
    int transcribe() const { return translate() + 1; }
    int startOfLm() const { return translate() + 2; }
    int startOfPrev() const { return translate() + 3; }
    int noSpeech() const { return translate() + 4; }
    int noTimestamps() const { return translate() + 5; }
    int timestampBegin() const { return translate() + 6; }

    // The token of a Whisper language code, or -1 when the model does not know it.
    int languageToken(std::string_view code) const;
    bool isLanguageToken(int id) const { return id > sot() && id <= sot() + numLanguages_; }
    std::string_view languageCode(int token) const;

    // Ordinary text tokens are the ids below end-of-text.
    bool isText(int id) const { return id >= 0 && id < eot_; }
    // Id of the single-space token, or -1 when the file has none.
    int spaceToken() const { return space_; }

    // Raw bytes of the text tokens, special tokens skipped, made valid UTF-8 (a broken
    // sequence becomes U+FFFD).
    std::string decode(std::span<const int> tokens) const;
    std::string_view tokenBytes(int id) const;

  private:
    // English-only models still reserve the 99 language slots.
    int languageSlots() const { return multilingual() ? numLanguages_ : 99; }

    std::vector<std::string> tokens_;
    int nVocab_;
    int numLanguages_;
    int eot_;
    int space_ = -1;
};

// Whisper's language codes in token order (index 0 = "en").
std::span<const std::string_view> whisperLanguageCodes();

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

}  // namespace quorvane::whisper
