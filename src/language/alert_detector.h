#pragma once

#include <QString>
#include <QStringList>

namespace quorvane::AlertDetector {

// Labels of the distress and alarm phrases found in `texts` (typically the recognised text and
// its Russian translation): each label at most once, in order of first detection (earlier texts
// first, then phrase order). Pure and callable from any thread.
QStringList detect(const QStringList& texts);

// The words of `text`: lower-cased, diacritics folded, split at every character that is not a
// letter, mark or digit. With `keepStar`, "*" counts as a word character (phrase prefixes);
// without it a "*" separates words.
QStringList tokenize(const QString& text, bool keepStar);

// Edit distance over user-perceived characters. Lengths that differ by more than 2 give 3
// without computing, since every caller treats a distance above 2 as a miss.
int levenshtein(const QString& a, const QString& b);

// Whether the phrase `tokens` occurs as consecutive `words`. A token ending in "*" matches every
// word beginning with its stem; a token of 6 to 9 characters tolerates one wrong letter, one of
// 10 or more two.
bool matches(const QStringList& tokens, const QStringList& words);

// What a label is about, said in Russian, the same for every language and spelling of it:
// "mayday", "may day" and "мэйдэй" are all «Мэйдэй», "fire", "feuer" and "пожар" all «пожар».
// A label the detector does not give (one stored by an older version) is returned as it is.
QString reasonTitle(const QString& label);
// The titles of `labels`, each at most once, in the order of the first label that has it; what
// an alert shows as its reasons.
QStringList reasonTitles(const QStringList& labels);

}  // namespace quorvane::AlertDetector
