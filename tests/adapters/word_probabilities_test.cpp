/*
 * Checks how the probabilities of recognised tokens are shared out among the words of a
 * transcript. The helpers build segments from token bytes, join and clean their text through
 * Transcriber, and pass both to WordConfidence, so each expected row belongs to a word of the
 * cleaned text, not of the raw one. The first test compares the token lists per word, the second
 * the single figure made from each list.
 */
#include "adapters/word_probabilities.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "adapters/transcriber.h"

namespace WordConfidence = quorvane::WordConfidence;
using quorvane::Transcriber;
using quorvane::whisper::DecodedToken;
using quorvane::whisper::Segment;

namespace {

// The text is the token bytes put end to end, so the two agree even where a token ends inside a
// UTF-8 character.
Segment segment(std::vector<std::pair<std::string, float>> tokens) {
    Segment s;
    for (auto& [bytes, p] : tokens) {
        s.text += bytes;
        s.tokens.push_back({bytes, p});
    }
    return s;
}

// A window as an engine that names no tokens reports it.
Segment untokenised(std::string text) {
    Segment s;
    s.text = std::move(text);
    return s;
}

// The words' token probabilities for the transcriber's text of these segments.
std::vector<std::vector<float>> perWord(const std::vector<Segment>& segments) {
    // Segments keep their own leading space, so two windows join as " Mayday  over." with a
    // doubled space, which the cleaned text must not count as a word.
    std::string joined;
    for (const Segment& s : segments) joined += (joined.empty() ? "" : " ") + s.text;
    return WordConfidence::tokenProbabilities(Transcriber::clean(QString::fromStdString(joined)),
                                              segments);
}

using Words = std::vector<std::vector<float>>;

}  // namespace

TEST(WordProbabilities, EachWordGetsTheTokensOfItsLettersAndDigits) {
    struct Case {
        const char* what;
        std::vector<Segment> segments;
        Words expected;
    };
    // In " Berth 14." the tokens " 1" and "4" fall in the second word and give {0.8, 0.3}; "."
    // holds no letter or digit, so its 0.2 is dropped. A word whose bytes cannot be placed keeps
    // an empty row, which holds later words in step.
    const std::vector<Case> cases = {
        {"a number cut into tokens; its full stop is not part of how sure the digits are",
         {segment({{" Berth", 0.9f}, {" 1", 0.8f}, {"4", 0.3f}, {".", 0.2f}})},
         {{0.9f}, {0.8f, 0.3f}}},
        {"a call sign in several tokens, with a comma after it",
         {segment({{" callsign", 0.95f}, {" YL", 0.7f}, {"FS", 0.6f}, {"1", 0.4f}, {",", 0.1f}})},
         {{0.95f}, {0.7f, 0.6f, 0.4f}}},
        {"windows are joined with one space",
         {segment({{" Mayday", 0.9f}}), segment({{" over", 0.5f}, {".", 0.4f}})},
         {{0.9f}, {0.5f}}},
        {"an annotation removed by cleaning takes its tokens with it",
         {segment({{" Mayday", 0.9f},
                   {" (", 0.1f},
                   {"in", 0.2f},
                   {"audible", 0.3f},
                   {")", 0.1f},
                   {" mayday", 0.8f}})},
         {{0.9f}, {0.8f}}},
        {"a Cyrillic letter split between two tokens belongs to both",
         {segment({{" \xD0\x9F\xD1\x80\xD0\xB8", 0.9f}, {"\xD1", 0.5f}, {"\x91\xD0\xBC", 0.7f}})},
         {{0.9f, 0.5f, 0.7f}}},
        {"a word of punctuation only is as sure as its own tokens",
         {segment({{" Pan", 0.9f}, {" -", 0.6f}, {" pan", 0.8f}})},
         {{0.9f}, {0.6f}, {0.8f}}},
        {"bytes that are no UTF-8 leave their word without tokens",
         {segment({{" Channel", 0.9f}, {" \xFF", 0.4f}, {" 16", 0.7f}})},
         {{0.9f}, {}, {0.7f}}},
        {"a window that names no tokens leaves nothing known", {untokenised(" Mayday")}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(perWord(c.segments), c.expected) << c.what;
}

TEST(WordProbabilities, AWordIsAsSureAsAllItsTokensTogether) {
    const std::vector<Segment> segments = {
        segment({{" Berth", 0.9f}, {" 1", 0.8f}, {"4", 0.3f}, {" \xFF", 0.4f}})};
    const QString text = Transcriber::clean(QString::fromStdString(segments[0].text));
    // The figure is the product of the token probabilities: 0.8 * 0.3 = 0.24 for "14". A word
    // without tokens gets 0, not the 1 of an empty product.
    EXPECT_EQ(WordConfidence::of(text, segments), (std::vector<float>{0.9f, 0.8f * 0.3f, 0.0f}));
    EXPECT_TRUE(WordConfidence::of(text, std::vector{untokenised(segments[0].text)}).empty());
}
