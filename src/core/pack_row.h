#pragma once

#include <QMetaType>
#include <QString>

#include "language/langs.h"

namespace quorvane {

// A translation direction between two rows of the language table.
struct LangPair {
    Lang from;
    Lang to;

    // "en>ru"
    QString key() const { return from.code + QLatin1Char('>') + to.code; }
    bool operator==(const LangPair&) const = default;
};

// One row of the language-pack table: a pair the current settings need and whether its packs
// are installed. `state` is the text shown for it.
struct PackRow {
    Lang from;
    Lang to;
    QString state;
    bool installed = false;
    bool demo = false;  // installed as a demo pack shipped with the program

    // "en>ru": the row's identity.
    QString id() const { return from.code + QLatin1Char('>') + to.code; }
    LangPair pair() const { return {from, to}; }
    bool operator==(const PackRow&) const = default;
};

}  // namespace quorvane

Q_DECLARE_METATYPE(quorvane::LangPair)
Q_DECLARE_METATYPE(quorvane::PackRow)
