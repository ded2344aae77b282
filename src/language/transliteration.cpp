/*
 * Rewrites Cyrillic letters as Latin ones, one source character at a time. Each is lower-cased to
 * look it up in a fixed table, and the case is then restored from the source letter and its
 * neighbours. Characters without a table entry are copied as they are.
 */
#include "language/transliteration.h"

#include <array>

namespace quorvane::Transliteration {

namespace {

struct Letter {
    char16_t cyrillic;  // lower case
    const char* latin;  // lower case; empty: dropped
};

// ICAO Doc 9303, Part 3, the Cyrillic table (the letters of Russian, Ukrainian and Belarusian).
constexpr std::array<Letter, 38> kTable = {{
    {u'а', "a"},  {u'б', "b"},    {u'в', "v"},  {u'г', "g"},  {u'ґ', "g"},  {u'д', "d"},
    {u'е', "e"},  {u'ё', "e"},    {u'є', "ie"}, {u'ж', "zh"}, {u'з', "z"},  {u'и', "i"},
    {u'і', "i"},  {u'ї', "i"},    {u'й', "i"},  {u'к', "k"},  {u'л', "l"},  {u'м', "m"},
    {u'н', "n"},  {u'о', "o"},    {u'п', "p"},  {u'р', "r"},  {u'с', "s"},  {u'т', "t"},
    {u'у', "u"},  {u'ў', "u"},    {u'ф', "f"},  {u'х', "kh"}, {u'ц', "ts"}, {u'ч', "ch"},
    {u'ш', "sh"}, {u'щ', "shch"}, {u'ъ', "ie"}, {u'ы', "y"},  {u'ь', ""},   {u'э', "e"},
    {u'ю', "iu"}, {u'я', "ia"},
}};

// Null means the letter is not in the table and is kept, while an empty string means it is
// dropped. Callers must not treat the two alike.
const char* latinOf(QChar lower) {
    for (const Letter& l : kTable) {
        if (l.cyrillic == lower.unicode()) return l.latin;
    }
    return nullptr;
}

}  // namespace

QString icao9303(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char* latin = latinOf(c.toLower());
        if (!latin) {
            out += c;
            continue;
        }
        QString piece = QString::fromLatin1(latin);
        // The next letter decides, or the previous character when no letter follows. In "БОРЩ" the
        // last letter looks back at "Р" and gives "SHCH"; a lone "Я" has no neighbour and gives
        // "Ia". The neighbours are read from the source text, so letters already converted have no
        // influence.
        if (c.isUpper() && !piece.isEmpty()) {
            // All capitals when the word around it is written in capitals.
            const bool nextUpper = i + 1 < text.size() && text.at(i + 1).isLetter()
                                       ? text.at(i + 1).isUpper()
                                       : i > 0 && text.at(i - 1).isUpper();
            piece = nextUpper ? piece.toUpper() : piece.left(1).toUpper() + piece.mid(1);
        }
        out += piece;
    }
    return out;
}

}  // namespace quorvane::Transliteration
