#pragma once

#include <QString>
#include <QStringList>

#include <span>
#include <vector>

#include "engine/whisper/whisper.h"

namespace quorvane::WordConfidence {

// How sure the recogniser was of each word it wrote, so that the words a skipper should ask
// again for stand out: the model's probability of the tokens a word is made of, combined.
//
// The combination is the product of the probabilities of the word's tokens: the model's
// probability of the whole word, given what came before it, since each token's probability is
// conditioned on the tokens before it. One unsure digit of a call sign "YLFS1" (several tokens)
// makes the whole call sign unsure, and so do several pieces that are each a little unsure. On
// the held-out radio calls it told wrong words from right ones at least as well as the lowest
// token's probability or the geometric mean, with whisper-base and -small and the demo model,
// and clearly better for figures with whisper-base (README, confidence on every word).

// The words of a transcript's text: the runs between its single spaces (the transcriber's
// cleaned text has no other white space). Punctuation stays with its word.
QStringList words(const QString& text);

// For each word of `text` (the cleaned, joined text of `segments`), the probabilities of the
// tokens that make its letters and digits (all of its tokens for a word of punctuation only),
// in order. A word whose bytes the model did not write as valid UTF-8 (its text holds
// U+FFFD) has none. Empty when a segment with text names no tokens (nothing is known).
std::vector<std::vector<float>> tokenProbabilities(const QString& text,
                                                   std::span<const whisper::Segment> segments);

// One probability per word of `text`: the product of its tokens', 0 for a word without tokens.
// Empty when nothing is known (see tokenProbabilities).
std::vector<float> of(const QString& text, std::span<const whisper::Segment> segments);

// Numbers and call signs, the words a skipper most needs to have right: a word with a digit,
// or with two or more letters that are all capitals ("YLFS", "SV1234", "14.", "MMSI").
bool isFigure(const QString& word);

// Below these a word is shown as doubtful. Figures are marked at a higher probability than
// other words: a wrong berth number or call sign costs more than a wrong "the", and asking
// again for a digit that was right costs little. On the held-out radio calls 0.5 marked 57 to
// 96 % of the wrong figures and 20 to 37 % of the right ones (whisper-small, -base, the demo
// model), 0.3 marked 42 to 50 % of the other wrong words of the real models and 5 to 16 % of
// the right ones, few enough that a lighter word still means something (README, confidence on
// every word).
inline constexpr float wordThreshold = 0.3f;
inline constexpr float figureThreshold = 0.5f;

// Whether `word`, heard with `probability`, should be shown as doubtful.
bool isDoubtful(const QString& word, float probability);

}  // namespace quorvane::WordConfidence
