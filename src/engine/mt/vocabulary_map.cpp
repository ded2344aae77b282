/*
 * Parses n-gram rules into one hash table per n-gram length and gathers the target ids they allow
 * for a batch of source sentences. load files a rule of n source tokens in rules_[n - 1] under its
 * tokens joined by single spaces, and candidates builds keys the same way from each window of a
 * sentence. Both sides must go through join, or the look-ups stop matching.
 */
#include "engine/mt/vocabulary_map.h"

#include <algorithm>
#include <fstream>

#include "engine/mt/translator_model.h"
#include "engine/mt/vocabulary.h"

namespace quorvane::mt {

namespace {

// Longer source n-grams than this are refused: each would cost a look-up per source position.
constexpr std::size_t kMaxNgram = 16;

// Runs of spaces, and spaces at either end, give no empty parts, so a blank string returns an
// empty list.
std::vector<std::string> splitSpaces(const std::string& s) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find(' ', start);
        if (end == std::string::npos) end = s.size();
        if (end > start) parts.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Needs n of at least 1 and first + n within tokens, because tokens[first] is read
// unconditionally.
std::string join(const std::vector<std::string>& tokens, std::size_t first, std::size_t n) {
    std::string key = tokens[first];
    for (std::size_t i = first + 1; i < first + n; ++i) key += ' ' + tokens[i];
    return key;
}

}  // namespace

VocabularyMap VocabularyMap::load(const std::string& path, const Vocabulary& target) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("cannot open " + path);
    VocabularyMap map;
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            throw Error(path + ": line " + std::to_string(number) + " has no tab");
        const std::vector<std::string> source = splitSpaces(line.substr(0, tab));
        std::vector<int> targets;
        for (const std::string& token : splitSpaces(line.substr(tab + 1)))
            targets.push_back(target.id(token));
        if (source.empty()) {
            map.always_.insert(map.always_.end(), targets.begin(), targets.end());
            continue;
        }
        if (source.size() > kMaxNgram)
            throw Error(path + ": line " + std::to_string(number) + " has a source of more than " +
                        std::to_string(kMaxNgram) + " tokens");
        // The table list grows to the longest n-gram seen; lengths without rules keep an empty
        // map.
        if (map.rules_.size() < source.size()) map.rules_.resize(source.size());
        // Lines repeating an n-gram add to the same entry. Duplicate ids are left for candidates
        // to remove.
        std::vector<int>& entry = map.rules_[source.size() - 1][join(source, 0, source.size())];
        entry.insert(entry.end(), targets.begin(), targets.end());
    }
    // getline stops the same way at end of file and on a read error; bad() tells them apart.
    if (in.bad()) throw Error("cannot read " + path);
    return map;
}

std::vector<int> VocabularyMap::candidates(const std::vector<std::vector<std::string>>& sources,
                                           const std::vector<int>& extra) const {
    std::vector<int> ids = always_;
    ids.insert(ids.end(), extra.begin(), extra.end());
    // Five tokens with rules up to length 3 cost 5 + 4 + 3 = 12 look-ups. Lengths beyond the
    // sentence run no iterations.
    for (const std::vector<std::string>& tokens : sources)
        for (std::size_t n = 1; n <= rules_.size(); ++n)
            for (std::size_t first = 0; first + n <= tokens.size(); ++first) {
                auto it = rules_[n - 1].find(join(tokens, first, n));
                if (it != rules_[n - 1].end())
                    ids.insert(ids.end(), it->second.begin(), it->second.end());
            }
    // unique drops only adjacent repeats, so the sort has to come first.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}  // namespace quorvane::mt
