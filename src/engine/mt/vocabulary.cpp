/*
 * Reads a model's token list, in which a token's place in the file is its id, and builds the
 * reverse lookup from string to id. loadFromModel() picks the file, load() parses it as JSON or as
 * lines and checks its size, and index() then fills the map and settles the unknown id that id()
 * falls back to.
 */
#include "engine/mt/vocabulary.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "engine/formats/json_value.h"
#include "engine/mt/translator_model.h"

namespace quorvane::mt {

using formats::JsonValue;

namespace {

// Turns the JSON reader's error into mt::Error, the type this engine promises its callers.
JsonValue parseJson(const std::string& text, const std::string& path) {
    try {
        return JsonValue::parse(text, path);
    } catch (const formats::Error& e) {
        throw Error(e.what());
    }
}

std::string readText(const std::string& path) {
    // Binary mode keeps line endings as stored, so the carriage return handling in load() works
    // alike on every platform.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("cannot open " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

Vocabulary Vocabulary::load(const std::string& path, const std::string& unkToken) {
    Vocabulary v;
    std::string text = readText(path);
    if (endsWith(path, ".json")) {
        JsonValue doc = parseJson(text, path);
        if (!doc.isArray()) throw Error(path + ": the vocabulary is not a JSON array");
        v.tokens_.reserve(doc.items().size());
        for (const JsonValue& item : doc.items()) {
            if (!item.isString()) throw Error(path + ": a vocabulary entry is not a string");
            v.tokens_.push_back(item.string());
        }
    } else {
        std::size_t start = 0;
        // A final newline adds no token, but an empty line inside the list does, since skipping it
        // would shift every later id: "a\n\nb\n" gives "a", "" and "b".
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            v.tokens_.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        // Carriage returns are stripped only if every line ends in one, as in a CRLF file. A
        // single line without it leaves all tokens untouched, so a token that really ends in "\r"
        // survives.
        bool allCr = !v.tokens_.empty();
        for (const auto& t : v.tokens_) allCr = allCr && endsWith(t, "\r");
        if (allCr)
            for (auto& t : v.tokens_) t.pop_back();
    }
    if (v.tokens_.empty()) throw Error(path + ": the vocabulary is empty");
    // Ids are int, and index() may append one more token; below this limit its id still fits.
    if (v.tokens_.size() >= std::size_t(std::numeric_limits<int>::max()))
        throw Error(path + ": the vocabulary is too large");
    v.index(unkToken);
    return v;
}

std::string Vocabulary::fileInModel(const std::string& modelDir, const std::string& side) {
    namespace fs = std::filesystem;
    // A shared vocabulary wins over one for the side, and .json wins over .txt within each stem.
    for (const std::string& stem : {std::string("shared"), side}) {
        for (const char* ext : {".json", ".txt"}) {
            fs::path p = fs::path(modelDir) / (stem + "_vocabulary" + ext);
            if (fs::is_regular_file(p)) return p.string();
        }
    }
    throw Error(modelDir + ": no shared_vocabulary.json or " + side + "_vocabulary.json");
}

Vocabulary Vocabulary::loadFromModel(const std::string& modelDir, const std::string& side,
                                     const std::string& unkToken) {
    return load(fileInModel(modelDir, side), unkToken);
}

void Vocabulary::index(const std::string& unkToken) {
    ids_.reserve(tokens_.size() + 1);
    // For "a", "b", "a" the map gives 0 for "a", while tokens_ keeps all three entries so that
    // positions still match ids.
    for (std::size_t i = 0; i < tokens_.size(); ++i)
        ids_.emplace(tokens_[i], static_cast<int>(i));  // the first of duplicates wins
    // The appended token takes the id just past the file's last, making size() one more than the
    // file's count.
    if (!ids_.count(unkToken)) {
        tokens_.push_back(unkToken);
        ids_.emplace(unkToken, static_cast<int>(tokens_.size() - 1));
    }
    unk_ = ids_.at(unkToken);
}

int Vocabulary::find(const std::string& token) const {
    auto it = ids_.find(token);
    return it == ids_.end() ? -1 : it->second;
}

int Vocabulary::id(const std::string& token) const {
    int i = find(token);
    return i < 0 ? unk_ : i;
}

}  // namespace quorvane::mt
