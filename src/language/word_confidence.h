#pragma once

#include <QString>
#include <QStringList>

namespace quorvane::WordConfidence {

// Which words of a transcript are shown as doubtful, from the probability the recogniser gave
// each (adapters/word_probabilities.h computes those).

// The words of a transcript's text: the runs between its single spaces (the transcriber's
// cleaned text has no other white space). Punctuation stays with its word.
QStringList words(const QString& text);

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
