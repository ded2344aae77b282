#include "language/langs.h"

#include <QHashFunctions>

namespace quorvane {

size_t qHash(const Lang& lang, size_t seed) noexcept {
    return qHashMulti(seed, lang.code, lang.name, lang.ttsLocale);
}

namespace Langs {

const QList<Lang>& all() {
    // Built on the first call and constant afterwards, so the returned reference stays valid for
    // later callers.
    static const QList<Lang> table = {
        {QStringLiteral("ru"), QStringLiteral("Русский"), QStringLiteral("ru-RU")},
        {QStringLiteral("en"), QStringLiteral("Английский"), QStringLiteral("en-GB")},
        {QStringLiteral("es"), QStringLiteral("Испанский"), QStringLiteral("es-ES")},
        {QStringLiteral("it"), QStringLiteral("Итальянский"), QStringLiteral("it-IT")},
        {QStringLiteral("fr"), QStringLiteral("Французский"), QStringLiteral("fr-FR")},
        {QStringLiteral("de"), QStringLiteral("Немецкий"), QStringLiteral("de-DE")},
        {QStringLiteral("pt"), QStringLiteral("Португальский"), QStringLiteral("pt-PT")},
        {QStringLiteral("el"), QStringLiteral("Греческий"), QStringLiteral("el-GR")},
        {QStringLiteral("hr"), QStringLiteral("Хорватский"), QStringLiteral("hr-HR")},
        {QStringLiteral("tr"), QStringLiteral("Турецкий"), QStringLiteral("tr-TR")},
        {QStringLiteral("nl"), QStringLiteral("Нидерландский"), QStringLiteral("nl-NL")},
        {QStringLiteral("pl"), QStringLiteral("Польский"), QStringLiteral("pl-PL")},
        {QStringLiteral("uk"), QStringLiteral("Украинский"), QStringLiteral("uk-UA")},
    };
    return table;
}

Lang find(const QString& code) {
    for (const Lang& lang : all()) {
        if (lang.code == code) return lang;
    }
    // The code also fills the locale field: "auto" gives code "auto", name "AUTO" and locale
    // "auto".
    return Lang{code, code.toUpper(), code};
}

}  // namespace Langs
}  // namespace quorvane
