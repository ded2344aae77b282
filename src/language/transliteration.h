#pragma once

#include <QString>

namespace quorvane::Transliteration {

// Cyrillic letters in Latin by the scheme of ICAO Doc 9303 (machine-readable travel documents,
// Part 3), the one Russian and Ukrainian passports use: Ж ZH, Х KH, Ц TS, Ч CH, Ш SH, Щ SHCH,
// Ъ IE, Ы Y, Ю IU, Я IA, Ё and Э as E, Й and І, Ї as I, Є IE, Ґ G; Ь is dropped. Used for names
// that go into a text spoken by a voice that cannot read Cyrillic (a vessel, a place).
//
// The case follows the text: a capital gives a capital, and a letter of several Latin letters
// is all capitals inside a word written in capitals ("ЖУК" → "ZHUK", "Жук" → "Zhuk"). Everything
// that is not Cyrillic stays as it is.
QString icao9303(const QString& text);

}  // namespace quorvane::Transliteration
