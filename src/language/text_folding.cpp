#include "language/text_folding.h"

#include <QStringView>

namespace quorvane::TextFolding {
namespace {

constexpr char16_t kCapitalSigma = u'\u03A3';
constexpr char16_t kSmallSigma = u'\u03C3';
constexpr char16_t kFinalSigma = u'\u03C2';

char32_t codePointAt(QStringView s, qsizetype i) {
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        return QChar::surrogateToUcs4(c, s[i + 1]);
    }
    if (c.isLowSurrogate() && i > 0 && s[i - 1].isHighSurrogate()) {
        return QChar::surrogateToUcs4(s[i - 1], c);
    }
    return c.unicode();
}

bool isCased(char32_t c) {
    switch (QChar::category(c)) {
        case QChar::Letter_Lowercase:
        case QChar::Letter_Uppercase:
        case QChar::Letter_Titlecase:
            return true;
        default:
            return false;
    }
}

// Characters that the sigma rule looks through: marks, format characters, modifiers and the
// punctuation that may sit inside a word (apostrophes, full stop, colon, middle dots).
bool isCaseIgnorable(char32_t c) {
    switch (c) {
        case U'\'':
        case U'.':
        case U':':
        case U'\u00B7':
        case U'\u0387':
        case U'\u2018':
        case U'\u2019':
        case U'\u2024':
        case U'\u2027':
            return true;
        default:
            break;
    }
    switch (QChar::category(c)) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_Enclosing:
        case QChar::Other_Format:
        case QChar::Letter_Modifier:
        case QChar::Symbol_Modifier:
            return true;
        default:
            return false;
    }
}

// Σ at position i ends a word when a cased letter comes before it and none after it, looking
// past case-ignorable characters on both sides.
bool isFinalSigma(QStringView s, qsizetype i) {
    bool casedBefore = false;
    for (qsizetype j = i - 1; j >= 0; --j) {
        const char32_t c = codePointAt(s, j);
        if (c > 0xFFFF) --j;
        if (isCaseIgnorable(c)) continue;
        casedBefore = isCased(c);
        break;
    }
    if (!casedBefore) return false;
    for (qsizetype j = i + 1; j < s.size(); ++j) {
        const char32_t c = codePointAt(s, j);
        if (c > 0xFFFF) ++j;
        if (isCaseIgnorable(c)) continue;
        return !isCased(c);
    }
    return true;
}

}  // namespace

QString lowerCase(const QString& text) {
    if (!text.contains(kCapitalSigma)) return text.toLower();
    // QString::toLower maps every Σ to σ; lower the pieces between the sigmas and decide each
    // sigma from its context in the original text.
    QString result;
    result.reserve(text.size());
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != kCapitalSigma) continue;
        result += text.sliced(start, i - start).toLower();
        result += isFinalSigma(text, i) ? QChar(kFinalSigma) : QChar(kSmallSigma);
        start = i + 1;
    }
    result += text.sliced(start).toLower();
    return result;
}

QString foldDiacritics(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString folded;
    folded.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        const char32_t c = codePointAt(decomposed, i);
        const bool pair = c > 0xFFFF;
        if (QChar::category(c) != QChar::Mark_NonSpacing) {
            folded += decomposed[i];
            if (pair) folded += decomposed[i + 1];
        }
        if (pair) ++i;
    }
    return folded;
}

}  // namespace quorvane::TextFolding
