#pragma once

#include <string>
#include <vector>

namespace quorvane::mt {

// Rule-based sentence splitting: a sentence ends after . ! ? or … followed by white space or
// the end of a line; every line break ends a paragraph. Radio messages are short, so no
// abbreviation lists.
class SentenceSplitter {
  public:
    // lines[i] = the sentences of line i (trimmed, empty lines give no sentences).
    static std::vector<std::vector<std::string>> split(const std::string& text);
};

}  // namespace quorvane::mt
