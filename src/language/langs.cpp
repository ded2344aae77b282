/*
 * Holds the fixed language table and looks rows up by code with a linear scan. Lookups hand out
 * copies, while all() returns a reference to one list that is built on first use.
 */
#include "language/langs.h"

#include <QHashFunctions>

namespace quorvane {

// Declared beside Lang, not inside Langs, so that QHash finds it by argument-dependent lookup.
// Equal records must hash alike, so hash no field that equality ignores.
size_t qHash(const Lang& lang, size_t seed) noexcept {
    return qHashMulti(seed, lang.code, lang.name, lang.ttsLocale);
}

namespace Langs {

const QList<Lang>& all() {
    static const QList<Lang> table = {
        {QStringLiteral("ru"), QStringLiteral("Русский"), QStringLiteral("ru-RU")},
        {QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("en-GB")},
        {QStringLiteral("es"), QStringLiteral("Español"), QStringLiteral("es-ES")},
        {QStringLiteral("it"), QStringLiteral("Italiano"), QStringLiteral("it-IT")},
        {QStringLiteral("fr"), QStringLiteral("Français"), QStringLiteral("fr-FR")},
        {QStringLiteral("de"), QStringLiteral("Deutsch"), QStringLiteral("de-DE")},
        {QStringLiteral("pt"), QStringLiteral("Português"), QStringLiteral("pt-PT")},
        {QStringLiteral("el"), QStringLiteral("Ελληνικά"), QStringLiteral("el-GR")},
        {QStringLiteral("hr"), QStringLiteral("Hrvatski"), QStringLiteral("hr-HR")},
        {QStringLiteral("tr"), QStringLiteral("Türkçe"), QStringLiteral("tr-TR")},
        {QStringLiteral("nl"), QStringLiteral("Nederlands"), QStringLiteral("nl-NL")},
        {QStringLiteral("pl"), QStringLiteral("Polski"), QStringLiteral("pl-PL")},
        {QStringLiteral("uk"), QStringLiteral("Українська"), QStringLiteral("uk-UA")},
    };
    return table;
}

Lang find(const QString& code) {
    for (const Lang& lang : all()) {
        if (lang.code == code) return lang;
    }
    // The bare code also fills ttsLocale: "ja" gives {"ja", "JA", "ja"}, with no region part.
    return Lang{code, code.toUpper(), code};
}

}  // namespace Langs
}  // namespace quorvane
