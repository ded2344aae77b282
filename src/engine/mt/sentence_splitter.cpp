/*
 * Cuts text into lines and each line into trimmed sentences in a single forward scan. A terminator
 * run ends a sentence only before white space or the line end, and whatever is left at the end of
 * a line becomes its last sentence.
 */
#include "engine/mt/sentence_splitter.h"

namespace quorvane::mt {

namespace {

// The line break is not listed, because split() cuts there first. The carriage return is, so CRLF
// text leaves no stray character behind.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Length of a sentence terminator at i (1 for . ! ?, 3 for the UTF-8 ellipsis), else 0.
std::size_t terminatorAt(const std::string& s, std::size_t i) {
    char c = s[i];
    if (c == '.' || c == '!' || c == '?') return 1;
    if (s.compare(i, 3, "\xE2\x80\xA6") == 0) return 3;
    return 0;
}

void pushTrimmed(std::vector<std::string>& out, const std::string& s, std::size_t b,
                 std::size_t e) {
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    if (e > b) out.push_back(s.substr(b, e - b));
}

}  // namespace

std::vector<std::vector<std::string>> SentenceSplitter::split(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::size_t lineStart = 0;
    // The <= lets an empty last line count: "a\n" gives two lines, the second without sentences,
    // and empty text gives one.
    while (lineStart <= text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        std::vector<std::string> sentences;
        std::size_t start = lineStart;
        std::size_t i = lineStart;
        while (i < lineEnd) {
            std::size_t n = terminatorAt(text, i);
            if (n == 0) {
                ++i;
                continue;
            }
            // Runs such as "?!" or "..." belong to one sentence, and so do closing quotes.
            std::size_t end = i + n;
            while (end < lineEnd) {
                std::size_t more = terminatorAt(text, end);
                if (more) {
                    end += more;
                } else if (text[end] == '"' || text[end] == '\'' || text[end] == ')') {
                    ++end;
                } else if (text.compare(end, 2, "\xC2\xBB") == 0) {
                    end += 2;
                } else {
                    break;
                }
            }
            // In "3.14" a digit follows the dot, so start stays where it is and the number remains
            // whole.
            if (end == lineEnd || isSpace(text[end])) {
                pushTrimmed(sentences, text, start, end);
                start = end;
            }
            // Continues behind the whole run, whether or not it ended a sentence, so its
            // characters are not tested again.
            i = end;
        }
        pushTrimmed(sentences, text, start, lineEnd);
        lines.push_back(std::move(sentences));
        if (lineEnd == text.size()) break;
        lineStart = lineEnd + 1;
    }
    return lines;
}

}  // namespace quorvane::mt
