#pragma once

#include <QString>

#include <span>
#include <vector>

#include "engine/whisper/whisper.h"
#include "language/word_confidence.h"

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

// For each word of `text` (the cleaned, joined text of `segments`), the probabilities of the
// tokens that make its letters and digits (all of its tokens for a word of punctuation only),
// in order. A word whose bytes the model did not write as valid UTF-8 (its text holds
// U+FFFD) has none. Empty when a segment with text names no tokens (nothing is known).
std::vector<std::vector<float>> tokenProbabilities(const QString& text,
                                                   std::span<const whisper::Segment> segments);

// One probability per word of `text`: the product of its tokens', 0 for a word without tokens.
// Empty when nothing is known (see tokenProbabilities).
std::vector<float> of(const QString& text, std::span<const whisper::Segment> segments);

}  // namespace quorvane::WordConfidence
