/*
 * Turns figures, call signs and lone capital letters in a text into the words a voice should say,
 * in the language of the text. forRadio looks up the language's row of words, then walks the text
 * once with one regular expression whose named groups tell which kind of figure was found. The
 * group that matched picks the helper that words it, and the text between matches is copied
 * unchanged. The helpers index the word tables by character arithmetic, so they rely on the
 * pattern letting through nothing but ASCII digits and the capitals A to Z.
 */
#include "language/spoken_form.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace quorvane::SpokenForm {
namespace {

// How figures are read in one language. Empty words are not read: the symbol stays for the
// voice to say in its own way.
struct Reading {
    // Compared exactly by readingFor. The code "en" also switches on the English pattern and the
    // English treatment of commas.
    const char* code;
    std::array<const char*, 10> digits;
    const char* decimal;
    const char* degrees;
    const char* minutes;
    std::array<const char*, 4> points;  // N, S, E, W
    const char* oneLetterWords;         // capital letters that are words, not letters to spell
};

// Digit names as radiotelephony reads them (German 2 is "zwo" so it is not heard as "drei").
// English 9 is "nine", not the aviation "niner": a listener through the radio channel wrote
// "niner" as "9R", "9-0" or "Neiner" (tools/voice/intelligibility.py).
constexpr std::array<Reading, 13> readings{{
    {"en",
     {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"},
     "decimal",
     "degrees",
     "minutes",
     {"North", "South", "East", "West"},
     "AIO"},
    {"es",
     {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"},
     "coma",
     "grados",
     "minutos",
     {"Norte", "Sur", "Este", "Oeste"},
     "AEOUY"},
    {"it",
     {"zero", "uno", "due", "tre", "quattro", "cinque", "sei", "sette", "otto", "nove"},
     "virgola",
     "gradi",
     "primi",
     {"Nord", "Sud", "Est", "Ovest"},
     "AEIO"},
    {"fr",
     {"zéro", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"},
     "virgule",
     "degrés",
     "minutes",
     {"Nord", "Sud", "Est", "Ouest"},
     "AY"},
    {"de",
     {"null", "eins", "zwo", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun"},
     "Komma",
     "Grad",
     "Minuten",
     {"Nord", "Süd", "Ost", "West"},
     ""},
    {"pt",
     {"zero", "um", "dois", "três", "quatro", "cinco", "seis", "sete", "oito", "nove"},
     "vírgula",
     "graus",
     "minutos",
     {"Norte", "Sul", "Este", "Oeste"},
     "AEO"},
    {"nl",
     {"nul", "een", "twee", "drie", "vier", "vijf", "zes", "zeven", "acht", "negen"},
     "komma",
     "graden",
     "minuten",
     {"Noord", "Zuid", "Oost", "West"},
     "U"},
    {"el",
     {"μηδέν", "ένα", "δύο", "τρία", "τέσσερα", "πέντε", "έξι", "επτά", "οκτώ", "εννέα"},
     "κόμμα",
     "",
     "",
     {"", "", "", ""},
     ""},
    {"hr",
     {"nula", "jedan", "dva", "tri", "četiri", "pet", "šest", "sedam", "osam", "devet"},
     "zarez",
     "",
     "",
     {"", "", "", ""},
     "AIKOSUV"},
    {"tr",
     {"sıfır", "bir", "iki", "üç", "dört", "beş", "altı", "yedi", "sekiz", "dokuz"},
     "virgül",
     "",
     "",
     {"", "", "", ""},
     "O"},
    {"pl",
     {"zero", "jeden", "dwa", "trzy", "cztery", "pięć", "sześć", "siedem", "osiem", "dziewięć"},
     "przecinek",
     "",
     "",
     {"", "", "", ""},
     "AIOUWZ"},
    {"uk",
     {"нуль", "один", "два", "три", "чотири", "п'ять", "шість", "сім", "вісім", "дев'ять"},
     "кома",
     "",
     "",
     {"", "", "", ""},
     ""},
    {"ru",
     {"ноль", "один", "два", "три", "четыре", "пять", "шесть", "семь", "восемь", "девять"},
     "запятая",
     "",
     "",
     {"", "", "", ""},
     ""},
}};

// Indexed by letter minus 'A', so the order must stay alphabetical with one word per letter. The
// words are the same for all languages; the digits beside them come from the language's own row.
constexpr std::array<const char*, 26> phonetic{
    "Alfa",    "Bravo", "Charlie", "Delta",  "Echo",     "Foxtrot", "Golf",   "Hotel",  "India",
    "Juliett", "Kilo",  "Lima",    "Mike",   "November", "Oscar",   "Papa",   "Quebec", "Romeo",
    "Sierra",  "Tango", "Uniform", "Victor", "Whiskey",  "X-ray",   "Yankee", "Zulu"};

// A linear, case-sensitive search: "en" is found, "EN" or "en-GB" is not. A null result makes
// forRadio hand the text back unchanged.
const Reading* readingFor(const QString& code) {
    for (const Reading& r : readings)
        if (code == QLatin1String(r.code)) return &r;
    return nullptr;
}

// In order of precedence: a call sign, a degree figure (a position or a bearing), a time, a
// number, a lone capital letter (not an elided article such as L'). The words "degrees",
// "minutes" and the points of the compass mark figures in English only.
QRegularExpression makePattern(bool english) {
    const QString degreeMark =
        english ? QStringLiteral(R"((?:\s*°|\s+degrees\b))") : QStringLiteral(R"(\s*°)");
    // The mark is part of the match, so it is removed from the text and readDegrees has to put a
    // word or the symbol back.
    const QString minuteMark =
        english ? QStringLiteral(R"((?:\s*['′]|\s+minutes\b))") : QStringLiteral(R"(\s*['′])");
    const QString point = english ? QStringLiteral(R"([NSEW]\b|North\b|South\b|East\b|West\b)")
                                  : QStringLiteral(R"([NSEW]\b)");
    // The first alternative that matches at a position wins, so "SV1234" is taken whole as a call
    // sign before its digits could match as a number. The two lookaheads demand a digit and a
    // letter: "MMSI" has no digit and is left alone. Each piece with placeholders gets its own arg
    // call, because %1 means the degree mark in one and the compass point in the other. With
    // Unicode properties on, \b counts accented and non-Latin letters as parts of a word;
    // otherwise the P of "Pé" would look like a lone letter.
    return QRegularExpression(
        QStringLiteral(R"((?<call>\b(?=[A-Z0-9]*[0-9])(?=[A-Z0-9]*[A-Z])[A-Z0-9]{3,9}\b))") +
            QStringLiteral(R"(|(?<deg>\b[0-9]{1,3})%1(?:\s*(?<min>[0-9]{1,2}(?:[.,][0-9]+)?)%2)?)")
                .arg(degreeMark, minuteMark) +
            QStringLiteral(R"((?:\s*(?<hemi>%1))?)").arg(point) +
            QStringLiteral(R"(|(?<time>\b[0-9]{1,2}:[0-9]{2}\b))"
                           R"(|(?<num>[0-9]+(?:[.,][0-9]+)*))"
                           R"(|(?<letter>(?<!['’\-])\b[A-Z]\b(?!['’\-])))"),
        QRegularExpression::UseUnicodePropertiesOption);
}

// Each expression is built on the first call and then shared, since building one per text would
// repeat the costly part.
const QRegularExpression& pattern(bool english) {
    static const QRegularExpression englishPattern = makePattern(true);
    static const QRegularExpression otherPattern = makePattern(false);
    return english ? englishPattern : otherPattern;
}

// Characters other than ASCII digits are skipped, which is how a time loses its colon: "10:30"
// gives the words for 1, 0, 3 and 0.
QString digitsOf(QStringView figure, const Reading& r) {
    QStringList words;
    for (QChar c : figure)
        if (c >= u'0' && c <= u'9') words << QString::fromUtf8(r.digits[c.unicode() - '0']);
    return words.join(u' ');
}

// A number digit by digit. English "," followed by exactly three digits separates thousands;
// elsewhere a "." or "," between digits is the decimal sign (a "," in an English list of
// numbers is kept as a pause).
QString readNumber(const QString& figure, const Reading& r) {
    const bool english = QLatin1String(r.code) == QLatin1String("en");
    static const QRegularExpression groups(QStringLiteral(R"([0-9]+|[.,])"));
    QStringList out;
    auto it = groups.globalMatch(figure);
    // A sign is held back until the next group of digits is known, because in English the length
    // of that group decides what a comma means.
    QString pendingSign;
    while (it.hasNext()) {
        const QString piece = it.next().captured();
        if (piece == u"." || piece == u",") {
            pendingSign = piece;
            continue;
        }
        // English "1,500.5" runs as "one", then "five zero zero" with the comma dropped, then
        // "decimal five". English "16,71" has two digits after the comma, so it becomes "one six,
        // seven one". In German the comma of "5,5" is read as "Komma".
        if (!pendingSign.isEmpty()) {
            if (english && pendingSign == u"," && piece.size() == 3)
                ;  // thousands: the digits run on
            else if (english && pendingSign == u",")
                out.last() += u',';
            else
                out << QString::fromUtf8(r.decimal);
            pendingSign.clear();
        }
        out << digitsOf(piece, r);
    }
    return out.join(u' ');
}

// Expects just A to Z and 0 to 9, as the call group guarantees; another character would index
// outside the tables. In English "YLFS1" becomes "Yankee Lima Foxtrot Sierra one".
QString spellCallSign(const QString& call, const Reading& r) {
    QStringList words;
    for (QChar c : call) {
        if (c >= u'0' && c <= u'9')
            words << QString::fromUtf8(r.digits[c.unicode() - '0']);
        else
            words << QString::fromUtf8(phonetic[c.unicode() - 'A']);
    }
    return words.join(u' ');
}

QString readDegrees(const QRegularExpressionMatch& m, const Reading& r) {
    const QString deg = m.captured(u"deg");
    const QString min = m.captured(u"min");
    const QString hemi = m.captured(u"hemi");
    // Without minutes or a compass point the figure is a bearing and is padded to three digits:
    // "7°" is read "zero zero seven degrees". With either of them it is a position and keeps its
    // own length: "7°30'" is read "seven degrees three zero minutes".
    const bool bearing = min.isEmpty() && hemi.isEmpty();
    QString out = readNumber(bearing ? deg.rightJustified(3, u'0') : deg, r);
    out += u' ';
    // An empty word in the table puts the symbol back, so that a language without a word for it
    // loses nothing from the text.
    out += *r.degrees ? QString::fromUtf8(r.degrees) : QStringLiteral("°");
    if (!min.isEmpty()) {
        out += u' ' + readNumber(min, r) + u' ';
        out += *r.minutes ? QString::fromUtf8(r.minutes) : QStringLiteral("'");
    }
    if (!hemi.isEmpty()) {
        // The position of the letter in "NSEW" is the index into points, so both must keep the
        // same order. A point written out, such as "North", gives -1 and is kept as it stands; so
        // is a letter whose table entry is empty.
        const int point = hemi.size() == 1 ? QStringLiteral("NSEW").indexOf(hemi) : -1;
        out += u' ';
        out += point >= 0 && *r.points[point] ? QString::fromUtf8(r.points[point]) : hemi;
    }
    return out;
}

}  // namespace

QString forRadio(const QString& text, const QString& langCode) {
    const Reading* r = readingFor(langCode);
    if (!r) return text;
    QString out;
    out.reserve(text.size() * 2);
    // The end of the last replaced match in the source text. What lies between it and the next
    // replacement has not been copied yet.
    qsizetype done = 0;
    auto it = pattern(QLatin1String(r->code) == QLatin1String("en")).globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString spoken;
        if (m.hasCaptured(u"call")) {
            spoken = spellCallSign(m.captured(u"call"), *r);
        } else if (m.hasCaptured(u"deg")) {
            spoken = readDegrees(m, *r);
        } else if (m.hasCaptured(u"time")) {
            spoken = digitsOf(m.captured(u"time"), *r);
        } else if (m.hasCaptured(u"num")) {
            spoken = readNumber(m.captured(u"num"), *r);
        } else {
            const QString letter = m.captured(u"letter");
            // Skipping without moving done leaves the letter in the uncopied stretch, so it goes
            // out with the surrounding text. The English "A" in "A berth" stays an article, while
            // the "L" in "pontoon L" becomes "Lima".
            if (QLatin1String(r->oneLetterWords).contains(letter)) continue;
            spoken = QString::fromUtf8(phonetic[letter.at(0).unicode() - 'A']);
        }
        out += QStringView(text).mid(done, m.capturedStart() - done);
        out += spoken;
        done = m.capturedEnd();
    }
    // Copies what follows the last replacement, or the whole text when nothing was replaced.
    out += QStringView(text).mid(done);
    return out;
}

}  // namespace quorvane::SpokenForm
