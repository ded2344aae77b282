#pragma once

#include <QList>
#include <QString>

namespace quorvane {

// One language the program can listen to, translate between or speak. Identified by `code`
// everywhere; `name` is the Russian name the window shows (every language named in the one
// language of the interface), `ttsLocale` picks a speech voice.
struct Lang {
    QString code;
    QString name;
    QString ttsLocale;

    bool operator==(const Lang&) const = default;
};

// Feeds all three fields in field order, matching equality.
size_t qHash(const Lang& lang, size_t seed = 0) noexcept;

namespace Langs {

// The built-in table, Russian (the skipper's language) first.
const QList<Lang>& all();

// The row whose code equals `code` exactly (case-sensitive, untrimmed). An unknown code (such as
// "auto" or one the recogniser reports) still yields a usable record: the code itself, with
// its upper-cased form as the display name.
Lang find(const QString& code);

}  // namespace Langs
}  // namespace quorvane
