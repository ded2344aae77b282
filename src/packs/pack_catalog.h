#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "packs/pack_pair.h"

namespace quorvane {

// One downloadable pack. size and sha256 are known for some packs only; an unknown value is
// simply not checked.
struct PackEntry {
    PackPair pair;
    QString version;
    QStringList urls;
    std::optional<qint64> size;
    QByteArray sha256;  // lower-case hex, empty when unknown
};

// The list of packs that can be downloaded. The copy compiled into the program is what works
// offline; a refreshed copy is parsed the same way.
class PackCatalog {
  public:
    PackCatalog() = default;
    explicit PackCatalog(QList<PackEntry> entries);

    // The catalogue shipped inside the program (resources/packs-catalog.json).
    static const PackCatalog& builtIn();

    // Reads the catalogue's JSON ({"format": 1, "packs": [...]}). Entries that lack a valid
    // pair of codes are skipped; a document that is not a catalogue at all gives std::nullopt
    // and, when error is given, the reason.
    static std::optional<PackCatalog> parse(const QByteArray& json, QString* error = nullptr);

    const QList<PackEntry>& entries() const { return entries_; }
    const PackEntry* find(const PackPair& pair) const;
    bool contains(const PackPair& pair) const { return find(pair) != nullptr; }

  private:
    QList<PackEntry> entries_;
};

}  // namespace quorvane
