#pragma once

#include <QChar>
#include <QString>

namespace quorvane::TextLanguage {

// Whether a reply's text can go to the voice of a language. Judged by its letters: a voice
// reads out the letters of another script one by one (an English voice spells Cyrillic as
// "cyrillic small letter ..."), which on air is gibberish.
enum class Fit {
    fits,     // written in the voice's script
    russian,  // Russian, for a voice of another language: to be translated first
    foreign,  // letters the voice cannot read
};

// The script a language of the language table is written in (Latin for codes it does not
// know).
QChar::Script script(const QString& langCode);

// Russian text: Cyrillic letters outnumber the others, and none of the letters that only
// Ukrainian has (і ї є ґ).
bool isRussian(const QString& text);

// Latin and Greek voices take only their own letters; Cyrillic and Greek texts may hold Latin
// call signs and names. A Russian text is `russian` for any voice but the Russian one (for the
// Ukrainian one, only with a letter Ukrainian lacks: ы э ъ ё). Figures,
// punctuation and symbols fit every voice; a text without letters fits.
Fit fit(const QString& text, const QString& langCode);

}  // namespace quorvane::TextLanguage
