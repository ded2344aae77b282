#pragma once

#include <QString>

namespace quorvane {

// One translation direction served by one pack, named by the two language codes.
struct PackPair {
    QString from;
    QString to;

    // "en>ru": the key under which pairs are counted and cached.
    QString key() const { return from + QLatin1Char('>') + to; }
    // "en_ru": the pack's folder name in the store.
    QString folderName() const { return from + QLatin1Char('_') + to; }

    friend bool operator==(const PackPair&, const PackPair&) = default;
};

// Language codes end up in folder names, so only plain codes qualify: ASCII letters, digits and
// '-', at most 16 characters. A code read from settings or reported by recognition that does not
// fit can never name an installed or downloadable pack.
bool isPackCode(const QString& code);

}  // namespace quorvane
