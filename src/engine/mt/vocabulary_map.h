#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace quorvane::mt {

class Vocabulary;

// A CTranslate2 vocabulary map (vmap.txt): which target tokens a translation may contain,
// given the source tokens. Each line is a source n-gram (tokens separated by spaces), a tab,
// and the target tokens it may bring; the targets of the line with an empty n-gram are always
// candidates. Restricting the output projection to the candidates of a batch (a few thousand
// of tens of thousands of tokens) takes most of the per-step work off it.
class VocabularyMap {
  public:
    // Throws Error naming the file and line on malformed input. Target tokens missing from the
    // vocabulary stand for its unknown token.
    static VocabularyMap load(const std::string& path, const Vocabulary& target);

    // Ascending target ids: the always-candidates, `extra` (the special tokens) and the targets
    // of every n-gram of every source.
    std::vector<int> candidates(const std::vector<std::vector<std::string>>& sources,
                                const std::vector<int>& extra) const;

    std::size_t longestNgram() const { return rules_.size(); }

  private:
    std::vector<int> always_;
    std::vector<std::unordered_map<std::string, std::vector<int>>> rules_;  // [n − 1]
};

}  // namespace quorvane::mt
