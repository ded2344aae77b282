/*
 * Reads the JSON files of a Whisper folder and refuses whatever does not match the token layout
 * and audio settings the engine expects. The configuration comes first, because the vocabulary
 * size and mel count it yields are arguments of the other checks. The vocabulary size alone fixes
 * the id of each special token, and tokenizer and generation settings are compared with that
 * layout. Both vocabulary formats are reduced to the same list of texts and ids and pass through
 * one routine, which checks them and turns the ordinary tokens into raw bytes. A problem ends the
 * parse with an ImportError that starts with the file's name.
 */
#include "engine/whisper_import/hub_files.h"

#include <array>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>

#include "engine/formats/json_value.h"
#include "engine/whisper/vocabulary.h"
#include "engine/whisper_import/whisper_import.h"

namespace quorvane::whisper_import {

namespace {

using formats::JsonValue;

// Ordinary tokens take ids 0..50256 in every Whisper vocabulary; English-only models put
// end-of-text on the last of them.
constexpr int kOrdinaryLimit = 50257;
// Steps of 0.02 s over 30 s make 1500 intervals, and both ends have a token.
constexpr int kTimestamps = 1501;  // <|0.00|> .. <|30.00|>

// Never returns, which is why callers use a pointer or optional right after the check that calls
// this, without an else branch.
[[noreturn]] void fail(std::string_view file, const std::string& why) {
    throw ImportError(std::string(file) + ": " + why);
}

// Turns the parser's own exception into ImportError, so callers have one error type to handle, and
// keeps the byte offset for the message.
JsonValue parseJson(std::string_view text, std::string_view file) {
    try {
        return JsonValue::parse(text, std::string(file));
    } catch (const formats::JsonError& e) {
        fail(file, "испорченный JSON (ошибка около байта " + std::to_string(e.offset()) + ")");
    }
}

JsonValue parseObject(std::string_view text, std::string_view file) {
    JsonValue doc = parseJson(text, file);
    if (!doc.isObject()) fail(file, "ожидался объект JSON");
    return doc;
}

// Renders a value for error messages. Strings are cut to 40 bytes and containers are just named,
// so a bad file cannot flood the message.
std::string describe(const JsonValue& v) {
    switch (v.kind()) {
        case JsonValue::Kind::null:
            return "null";
        case JsonValue::Kind::boolean:
            return v.boolean() ? "true" : "false";
        case JsonValue::Kind::number: {
            char buf[32];
            // 17 significant digits tell any two doubles apart, and the longest such text, with
            // sign, point and exponent, fits in 32 bytes.
            std::snprintf(buf, sizeof buf, "%.17g", v.number());
            return buf;
        }
        case JsonValue::Kind::string:
            return "«" + v.string().substr(0, 40) + "»";
        case JsonValue::Kind::array:
            return "массив";
        case JsonValue::Kind::object:
            return "объект";
    }
    return {};
}

// A null counts as a missing field. A value that is not a whole number within min..max is refused,
// so the final cast to int cannot lose anything.
int requireInt(const JsonValue& doc, const char* key, int min, int max, std::string_view file) {
    const JsonValue* v = doc.member(key);
    if (!v || v->isNull()) fail(file, std::string("нет поля ") + key);
    const auto n = v->integer(min, max);
    if (!n) {
        fail(file, std::string("поле ") + key + " должно быть целым числом от " +
                       std::to_string(min) + " до " + std::to_string(max) + ", а не " +
                       describe(*v));
    }
    return static_cast<int>(*n);
}

// An optional integer field that must equal `expected` when present; `basis` says why.
void checkId(const JsonValue& doc, const char* key, int expected, std::string_view file,
             std::string_view basis = "по словарю модели") {
    const JsonValue* v = doc.member(key);
    if (!v || v->isNull()) return;
    // A range of one value accepts exactly the expected number and refuses strings and fractions
    // along with wrong ids.
    if (v->integer(expected, expected)) return;
    fail(file, std::string(key) + " " + describe(*v) + ", а " + std::string(basis) +
                   " должно быть " + std::to_string(expected));
}

// UTF-8 to code points; nullopt on malformed text.
std::optional<std::vector<std::uint32_t>> codePoints(std::string_view s) {
    std::vector<std::uint32_t> out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The high bits of the first byte give the sequence length. A stray continuation byte, or
        // a byte of 0xF8 and above, gives 0 and is refused, as is a sequence that runs past the
        // end.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) return std::nullopt;
        // The mask keeps the payload bits of the first byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        std::uint32_t cp = len == 1 ? c : c & (0x7Fu >> len);
        for (int k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc >> 6) != 2) return std::nullopt;
            // Each continuation byte adds six bits. C4 A0 starts as 4 and becomes 4 × 64 + 32 =
            // 288, the code point that stands for a space in the BPE alphabet.
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// A vocabulary entry as the JSON spells it: ordinary tokens are still in the BPE alphabet here,
// not raw bytes.
struct Token {
    std::string text;
    int id;
};

// Checks ids and specials and returns the ordinary tokens as bytes. `file` names where the
// vocabulary came from, `addedFile` where the added tokens did.
std::vector<std::string> ordinaryTokens(const std::vector<Token>& vocab,
                                        const std::vector<Token>& added, int nVocab,
                                        std::string_view file, std::string_view addedFile) {
    const SpecialTokens special(nVocab);
    // Sorted by id, which the gap check below relies on. The pointers refer to elements of vocab
    // and added, so neither list may change while the map is in use.
    std::map<int, const Token*> byId;
    auto place = [&](const Token& t, std::string_view from, bool isAdded) {
        if (t.id < 0 || t.id >= nVocab) {
            fail(from, "токен «" + t.text.substr(0, 40) + "» имеет номер " + std::to_string(t.id) +
                           " вне словаря модели (vocab_size " + std::to_string(nVocab) + ")");
        }
        // The first token to claim an id keeps it; a later one is compared with it.
        auto [it, inserted] = byId.emplace(t.id, &t);
        if (!inserted) {
            // tokenizer.json lists end-of-text both in the vocabulary and as an added token.
            if (isAdded && it->second->text == t.text) return;
            fail(from, "два токена с номером " + std::to_string(t.id) + ": «" +
                           it->second->text.substr(0, 40) + "» и «" + t.text.substr(0, 40) + "»");
        }
        // An added token that repeats a vocabulary entry with the same text has already returned
        // above, so this refuses only new tokens among the ordinary ids.
        if (isAdded && t.id < special.eot) {
            fail(from, "добавленный токен «" + t.text.substr(0, 40) + "» с номером " +
                           std::to_string(t.id) + " внутри обычного словаря не поддерживается");
        }
    };
    // The vocabulary goes first, so that a repeated end-of-text is met as an added token and
    // tolerated.
    for (const Token& t : vocab) place(t, file, false);
    for (const Token& t : added) place(t, addedFile, true);

    // Checks the special tokens that are present. An id without a name expects empty text, so a
    // token with any other text there is refused.
    for (const auto& [id, t] : byId) {
        if (id < special.eot) continue;
        const std::string want = special.expectedText(id);
        if (!special.accepts(id, t->text)) {
            // English-only end-of-text is id 50256, below the limit, so the message blames the
            // main vocabulary for it and the added tokens' file for higher ids.
            fail(id < kOrdinaryLimit ? file : addedFile,
                 "токен номер " + std::to_string(id) + " — «" + t->text.substr(0, 40) +
                     "», а модель Whisper с vocab_size " + std::to_string(nVocab) +
                     " ожидает на этом месте «" + want + "»");
        }
    }
    // Only these two must be present; other special tokens may be absent, but if listed they had
    // to match above.
    for (int id : {special.eot, special.sot}) {
        if (!byId.count(id)) {
            fail(file,
                 "нет токена " + special.expectedText(id) + " (номер " + std::to_string(id) + ")");
        }
    }

    std::vector<std::string> out;
    // English-only end-of-text passes through this loop as well; its characters are all printable
    // ASCII, so they map to themselves.
    for (const auto& [id, t] : byId) {
        if (id >= kOrdinaryLimit) break;
        // Ids arrive in ascending order, so the next one must equal the number of tokens already
        // written. With ids 0, 1 and 3, the loop reaches 3 when the count is 2 and reports 2 as
        // missing.
        if (id != static_cast<int>(out.size()))
            fail(file, "нет токена с номером " + std::to_string(out.size()));
        const auto cps = codePoints(t->text);
        std::string bytes;
        bool ok = cps.has_value();
        if (ok) {
            for (std::uint32_t cp : *cps) {
                const int b = byteOfCodePoint(cp);
                // A code point outside the alphabet only clears the flag here; the partly built
                // bytes are dropped when the check below throws.
                if (b < 0) ok = false;
                bytes += static_cast<char>(b);
            }
        }
        if (!ok) {
            fail(file, "токен номер " + std::to_string(id) +
                           " не записан байтовым алфавитом BPE (GPT-2)");
        }
        out.push_back(std::move(bytes));
    }
    return out;
}

// Takes an object that maps token text to id; callers have already checked that it is one.
// Negative and fractional ids stop here, while the upper bound is left to ordinaryTokens, which
// knows the vocabulary size.
std::vector<Token> tokenMap(const JsonValue& map, std::string_view file) {
    std::vector<Token> out;
    out.reserve(map.members().size());
    for (const auto& [text, id] : map.members()) {
        const auto n = id.integer(0, std::numeric_limits<int>::max());
        if (!n) fail(file, "у токена «" + text.substr(0, 40) + "» неверный номер " + describe(id));
        out.push_back({text, static_cast<int>(*n)});
    }
    return out;
}

}  // namespace

SpecialTokens::SpecialTokens(int nVocab) {
    multilingual = nVocab >= 51865;
    const int codes = static_cast<int>(whisper::whisperLanguageCodes().size());
    // 51865 leaves room for 99 languages and 51866 for 100. The minimum keeps a language index
    // inside the code list.
    languages = multilingual ? std::min(codes, nVocab - 51765 - 1) : 99;
    eot = multilingual ? 50257 : 50256;
    sot = eot + 1;
    // The ids from here on follow the language tokens, so one more language moves them all up by
    // one. With 51865 and 99 languages, translate is 50258 + 1 + 99 = 50358 and timestamps begin
    // at 50364; their 1501 ids then end exactly at the vocabulary size.
    translate = sot + 1 + languages;
    transcribe = translate + 1;
    startOfLm = translate + 2;
    startOfPrev = translate + 3;
    noSpeech = translate + 4;
    noTimestamps = translate + 5;
    timestampBegin = translate + 6;
}

std::string SpecialTokens::expectedText(int id) const {
    if (id == eot) return "<|endoftext|>";
    if (id == sot) return "<|startoftranscript|>";
    // The first language sits right after the start token, so index 0 of the code list belongs to
    // sot + 1.
    if (id > sot && id <= sot + languages)
        return "<|" +
               std::string(
                   whisper::whisperLanguageCodes()[static_cast<std::size_t>(id - sot - 1)]) +
               "|>";
    if (id == translate) return "<|translate|>";
    if (id == transcribe) return "<|transcribe|>";
    if (id == startOfLm) return "<|startoflm|>";
    if (id == startOfPrev) return "<|startofprev|>";
    if (id == noSpeech) return "<|nospeech|>";
    if (id == noTimestamps) return "<|notimestamps|>";
    if (id >= timestampBegin && id < timestampBegin + kTimestamps) {
        const int k = id - timestampBegin;  // k × 0.02 s
        char buf[16];
        // Whole-number arithmetic avoids rounding in the text: k = 75 gives 75 / 50 = 1 and 25 × 2
        // = 50, so <|1.50|>.
        std::snprintf(buf, sizeof buf, "<|%d.%02d|>", k / 50, (k % 50) * 2);
        return buf;
    }
    return {};
}

bool SpecialTokens::accepts(int id, std::string_view text) const {
    if (text == expectedText(id)) return true;
    if (id == noSpeech) return text == "<|nocaptions|>";
    return text == "<|iw|>" && id == languageToken("he");
}

int SpecialTokens::languageToken(std::string_view code) const {
    if (code == "iw") code = "he";
    const auto codes = whisper::whisperLanguageCodes();
    // The search stops at this model's own language count, so a code that is in the shared list
    // but beyond that count gives -1.
    for (int i = 0; i < languages && i < static_cast<int>(codes.size()); ++i)
        if (codes[static_cast<std::size_t>(i)] == code) return sot + 1 + i;
    return -1;
}

// The 188 printable bytes stand for themselves. The other 68 are numbered in ascending order and
// written as 256 plus that number.
int byteOfCodePoint(std::uint32_t cp) {
    auto direct = [](std::uint32_t b) {
        return (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
    };
    // A byte that has a substitute must not appear as itself: a plain space, 0x20, gives -1
    // because it has to be written as 288.
    if (cp < 256) return direct(cp) ? static_cast<int>(cp) : -1;
    if (cp >= 256 + 68) return -1;  // 68 bytes are not printable and stand for 256 + n
    // Counts through the unprintable bytes until the n-th, from zero. For 288, n is 32; bytes 0 to
    // 31 use it up and byte 32, the space, is returned. The last code point, 323, gives 0xAD.
    std::uint32_t n = cp - 256;
    for (std::uint32_t b = 0; b < 256; ++b) {
        if (direct(b)) continue;
        if (n == 0) return static_cast<int>(b);
        --n;
    }
    return -1;
}

ModelDims parseConfig(std::string_view text) {
    constexpr std::string_view file = "config.json";
    const JsonValue doc = parseObject(text, file);
    // A missing model_type is accepted; one that is present must be the string "whisper".
    if (const JsonValue* t = doc.member("model_type");
        t && !(t->isString() && t->string() == "whisper"))
        fail(file, "model_type " + describe(*t) + " — это не модель Whisper");
    ModelDims d;
    // The cap of 4096 also keeps the 4 × d_model products below far from overflow, and the lower
    // bound of 1 on the head counts keeps the modulo below from dividing by zero.
    d.dModel = requireInt(doc, "d_model", 1, 4096, file);
    d.nAudioHead = requireInt(doc, "encoder_attention_heads", 1, 4096, file);
    d.nTextHead = requireInt(doc, "decoder_attention_heads", 1, 4096, file);
    d.nAudioLayer = requireInt(doc, "encoder_layers", 1, 64, file);
    d.nTextLayer = requireInt(doc, "decoder_layers", 1, 64, file);
    // The range is wide on purpose: an unsupported size then reaches the check below, whose
    // message lists the sizes that are supported.
    d.nVocab = requireInt(doc, "vocab_size", 1, 1 << 30, file);
    d.nAudioCtx = requireInt(doc, "max_source_positions", 1, 1 << 30, file);
    d.nTextCtx = requireInt(doc, "max_target_positions", 8, 2048, file);
    d.nMels = requireInt(doc, "num_mel_bins", 1, 512, file);
    if (d.nVocab < 51864 || d.nVocab > 51866) {
        fail(file, "vocab_size " + std::to_string(d.nVocab) +
                       " не поддерживается (у моделей Whisper 51864, 51865 или 51866)");
    }
    if (d.nAudioCtx != 1500) {
        fail(file, "max_source_positions " + std::to_string(d.nAudioCtx) +
                       " не поддерживается (окну 30 с нужно 1500)");
    }
    for (auto [key, heads] : {std::pair{"encoder_attention_heads", d.nAudioHead},
                              std::pair{"decoder_attention_heads", d.nTextHead}}) {
        // The state is split evenly among the heads: 384 with 6 heads gives 64 each, while 5 heads
        // would leave a remainder.
        if (d.dModel % heads != 0) {
            fail(file, std::string(key) + " (" + std::to_string(heads) + ") не делит d_model (" +
                           std::to_string(d.dModel) + ")");
        }
    }
    for (const char* key : {"encoder_ffn_dim", "decoder_ffn_dim"}) {
        const JsonValue* v = doc.member(key);
        // A missing field passes, but null does not, unlike in checkId. A d_model of 384 needs
        // exactly 1536 here.
        if (v && !v->integer(4 * d.dModel, 4 * d.dModel)) {
            fail(file, std::string(key) + " " + describe(*v) +
                           " не поддерживается (нужно 4 × d_model = " +
                           std::to_string(4 * d.dModel) + ")");
        }
    }
    if (const JsonValue* v = doc.member("activation_function");
        v && !(v->isString() && v->string() == "gelu"))
        fail(file, "activation_function " + describe(*v) + " не поддерживается (нужна gelu)");
    // Only an absent field or a plain false is accepted.
    if (const JsonValue* v = doc.member("scale_embedding"); v && !(v->isBool() && !v->boolean()))
        fail(file, "scale_embedding " + describe(*v) + " не поддерживается");
    return d;
}

std::vector<std::string> parseVocabJson(std::string_view vocabJson, std::string_view addedTokens,
                                        int nVocab) {
    const JsonValue vocab = parseObject(vocabJson, "vocab.json");
    std::vector<Token> added;
    // With empty text the list stays empty, and the special tokens must then be in vocab.json
    // itself, since ordinaryTokens still requires end-of-text and start-of-transcript.
    if (!addedTokens.empty())
        added = tokenMap(parseObject(addedTokens, "added_tokens.json"), "added_tokens.json");
    return ordinaryTokens(tokenMap(vocab, "vocab.json"), added, nVocab, "vocab.json",
                          "added_tokens.json");
}

std::vector<std::string> parseTokenizerJson(std::string_view text, int nVocab) {
    constexpr std::string_view file = "tokenizer.json";
    const JsonValue doc = parseObject(text, file);
    const JsonValue* model = doc.member("model");
    if (!model || !model->isObject()) fail(file, "нет раздела model");
    // The type must be present, because the byte decoding that follows only makes sense for BPE
    // strings.
    if (const JsonValue* type = model->member("type");
        !type || !type->isString() || type->string() != "BPE")
        fail(file, "модель токенизатора не BPE");
    const JsonValue* vocab = model->member("vocab");
    if (!vocab || !vocab->isObject()) fail(file, "нет словаря model.vocab");
    std::vector<Token> added;
    if (const JsonValue* list = doc.member("added_tokens"); list && !list->isNull()) {
        if (!list->isArray()) fail(file, "added_tokens не является массивом");
        for (const JsonValue& item : list->items()) {
            const JsonValue* id = item.member("id");
            const JsonValue* content = item.member("content");
            // The bound keeps the id within int for the cast below; whether it fits this model is
            // decided in ordinaryTokens.
            if (!content || !content->isString() || !id || !id->integer(0, 1 << 30))
                fail(file, "в added_tokens запись без id или content");
            added.push_back({content->string(), static_cast<int>(*id->integer(0, 1 << 30))});
        }
    }
    // Vocabulary and added tokens come from one file here, so both error sources carry the same
    // name.
    return ordinaryTokens(tokenMap(*vocab, file), added, nVocab, file, file);
}

void checkGenerationConfig(std::string_view text, int nVocab) {
    constexpr std::string_view file = "generation_config.json";
    const JsonValue doc = parseObject(text, file);
    // Expected ids come from the vocabulary size alone; the file can only confirm them, not change
    // them.
    const SpecialTokens s(nVocab);
    checkId(doc, "decoder_start_token_id", s.sot, file);
    checkId(doc, "eos_token_id", s.eot, file);
    checkId(doc, "no_timestamps_token_id", s.noTimestamps, file);
    checkId(doc, "prev_sot_token_id", s.startOfPrev, file);
    // A value that is not a boolean is passed over, as is a missing one.
    if (const JsonValue* v = doc.member("is_multilingual");
        v && v->isBool() && v->boolean() != s.multilingual) {
        fail(file, std::string("is_multilingual ") + (v->boolean() ? "true" : "false") +
                       " не сходится с vocab_size " + std::to_string(nVocab));
    }
    if (const JsonValue* tasks = doc.member("task_to_id"); tasks && tasks->isObject()) {
        checkId(*tasks, "translate", s.translate, file);
        checkId(*tasks, "transcribe", s.transcribe, file);
    }
    if (const JsonValue* langs = doc.member("lang_to_id"); langs && !langs->isNull()) {
        if (!langs->isObject()) fail(file, "lang_to_id не является объектом");
        for (const auto& [name, id] : langs->members()) {
            // The length must exceed 4 so that at least one character remains between the markers.
            // "<|en|>" has 6, and cutting 2 from each end leaves "en".
            const bool shaped = name.size() > 4 && name.compare(0, 2, "<|") == 0 &&
                                name.compare(name.size() - 2, 2, "|>") == 0;
            const int want =
                shaped ? s.languageToken(std::string_view(name).substr(2, name.size() - 4)) : -1;
            if (want < 0) fail(file, "язык «" + name.substr(0, 40) + "» неизвестен модели");
            // The file need not list all languages, but each one it lists must have the id
            // computed from the vocabulary size.
            if (!id.integer(want, want)) {
                fail(file, "у языка " + name + " номер " + describe(id) + ", а по словарю модели " +
                               std::to_string(want));
            }
        }
    }
    // Only the range of these ids is checked, 0 to nVocab - 1; the lists are neither kept nor
    // compared with the decoder's own suppression rules.
    for (const char* key : {"suppress_tokens", "begin_suppress_tokens"}) {
        const JsonValue* list = doc.member(key);
        if (!list || list->isNull()) continue;
        if (!list->isArray()) fail(file, std::string(key) + " не является массивом");
        for (const JsonValue& id : list->items()) {
            if (!id.integer(0, nVocab - 1)) {
                fail(file, std::string(key) + ": номер " + describe(id) + " вне словаря модели");
            }
        }
    }
}

// Absent fields pass, since checkId treats them as optional. The rate and hop together fix the
// frame rate: 16000 / 160 is 100 mel frames per second, each computed from 400 samples, or 25 ms.
void checkPreprocessorConfig(std::string_view text, int nMels) {
    constexpr std::string_view file = "preprocessor_config.json";
    const JsonValue doc = parseObject(text, file);
    checkId(doc, "feature_size", nMels, file, "по num_mel_bins из config.json");
    checkId(doc, "sampling_rate", 16000, file, "для Whisper");
    checkId(doc, "n_fft", 400, file, "для Whisper");
    checkId(doc, "hop_length", 160, file, "для Whisper");
}

}  // namespace quorvane::whisper_import
