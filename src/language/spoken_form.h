#pragma once

#include <QString>

namespace quorvane::SpokenForm {

// The text as the voice reads it on air, the way radio procedure reads figures and call signs
// so that a listener through noise gets every digit:
// - numbers digit by digit ("150" → "one five zero"; "5.5" → "five decimal five"; a time
//   "10:30" → "one zero three zero"); English thousands separators ("1,500") are dropped;
// - a bearing (a whole number of degrees not followed by minutes) as three digits
//   ("45°" → "zero four five degrees");
// - positions in English: "37°45.2'N" → "three seven degrees four five decimal two minutes
//   North";
// - call signs (a word of capital Latin letters and digits with at least one of each, such as
//   YLFS1) and single capital letters (pontoon L) in the international phonetic alphabet.
// Words, names and punctuation are left as they are. The displayed text never changes: only
// what is handed to the speech synthesiser goes through this.
//
// `langCode` is the language of the text (a row of the language table); the digit names and
// the decimal word are that language's. A language without a table of its own is returned
// unchanged.
QString forRadio(const QString& text, const QString& langCode);

}  // namespace quorvane::SpokenForm
