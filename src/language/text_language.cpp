/*
 * Decides from the letters of a text whether a voice of a given language can read it. One pass of
 * count tallies the letters by script and notes those that tell Ukrainian from Russian;
 * russianLetters and fit then work from these tallies alone. fit settles the Russian cases first
 * and compares scripts afterwards, and that order matters because Russian text for another voice
 * needs a different answer from other unreadable text.
 */
#include "language/text_language.h"

namespace quorvane::TextLanguage {

namespace {

struct Letters {
    int latin = 0;
    int cyrillic = 0;
    int greek = 0;
    int other = 0;
    bool ukrainianOnly = false;
    bool russianOnly = false;

    int total() const { return latin + cyrillic + greek + other; }
    int of(QChar::Script s) const {
        switch (s) {
            case QChar::Script_Latin:
                return latin;
            case QChar::Script_Cyrillic:
                return cyrillic;
            case QChar::Script_Greek:
                return greek;
            default:
                return 0;
        }
    }
};

Letters count(const QString& text) {
    Letters n;
    for (const QChar c : text) {
        // Digits, spaces and punctuation are not counted, so they can neither make a text foreign
        // nor tip the majority.
        if (!c.isLetter()) continue;
        switch (c.script()) {
            case QChar::Script_Latin:
                ++n.latin;
                break;
            case QChar::Script_Cyrillic:
                ++n.cyrillic;
                break;
            case QChar::Script_Greek:
                ++n.greek;
                break;
            default:
                ++n.other;
                break;
        }
        // Lower-casing first lets one case cover both forms of a letter.
        switch (c.toLower().unicode()) {
            case 0x0456:  // і
            case 0x0457:  // ї
            case 0x0454:  // є
            case 0x0491:  // ґ
                n.ukrainianOnly = true;
                break;
            case 0x044B:  // ы
            case 0x044D:  // э
            case 0x044A:  // ъ
            case 0x0451:  // ё
                n.russianOnly = true;
                break;
            default:
                break;
        }
    }
    return n;
}

// Cyrillic needs a strict majority: five Cyrillic and five Latin letters are not Russian. A single
// Ukrainian letter rules Russian out for the whole text.
bool russianLetters(const Letters& n) {
    return n.cyrillic > 0 && n.cyrillic > n.total() - n.cyrillic && !n.ukrainianOnly;
}

}  // namespace

QChar::Script script(const QString& langCode) {
    if (langCode == QLatin1String("ru") || langCode == QLatin1String("uk")) {
        return QChar::Script_Cyrillic;
    }
    if (langCode == QLatin1String("el")) return QChar::Script_Greek;
    return QChar::Script_Latin;
}

bool isRussian(const QString& text) {
    return russianLetters(count(text));
}

Fit fit(const QString& text, const QString& langCode) {
    const Letters n = count(text);
    if (n.total() == 0) return Fit::fits;
    const bool russian = russianLetters(n);
    // The Russian voice takes nothing but text judged Russian, so mostly Latin text is foreign to
    // it.
    if (langCode == QLatin1String("ru")) return russian ? Fit::fits : Fit::foreign;
    if (langCode == QLatin1String("uk") && russian) {
        // Many Ukrainian sentences have no letter of its own ("Дякую."): only a letter that
        // Ukrainian lacks makes a Cyrillic text Russian for its voice.
        return n.russianOnly ? Fit::russian : Fit::fits;
    }
    if (russian) return Fit::russian;
    const QChar::Script own = script(langCode);
    // Latin letters are added for the other scripts only, or a Latin voice would count them twice.
    // For Greek, "Πειραιάς VHF" gives 8 + 3 = 11 of 11 letters and passes; one Cyrillic letter
    // more would make 11 of 12 and fail.
    const int allowed = n.of(own) + (own != QChar::Script_Latin ? n.latin : 0);
    if (allowed != n.total()) return Fit::foreign;
    // A Cyrillic or Greek voice still needs some text of its own beside Latin names.
    return own == QChar::Script_Latin || n.of(own) > 0 ? Fit::fits : Fit::foreign;
}

}  // namespace quorvane::TextLanguage
