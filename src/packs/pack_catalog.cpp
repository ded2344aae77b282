/*
 * Turns catalogue JSON into a list of pack entries and looks entries up by language pair. parse()
 * checks the outer document and hands each array element to readEntry(), which returns an entry or
 * drops the element. builtIn() sends the compiled-in resource through the same path and keeps the
 * result for the life of the process. find() scans in list order, so the first of two entries for
 * one pair wins.
 */
#include "packs/pack_catalog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorvane {

namespace {

bool isSha256Hex(const QByteArray& hex) {
    if (hex.size() != 64) return false;
    for (const char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::optional<PackEntry> readEntry(const QJsonObject& object) {
    PackEntry entry;
    entry.pair = {object.value(QLatin1String("from")).toString(),
                  object.value(QLatin1String("to")).toString()};
    if (!isPackCode(entry.pair.from) || !isPackCode(entry.pair.to)) return std::nullopt;
    entry.version = object.value(QLatin1String("version")).toString();
    for (const QJsonValue& url : object.value(QLatin1String("urls")).toArray()) {
        if (url.isString()) entry.urls << url.toString();
    }
    // JSON numbers arrive as doubles. The upper bound lies just under 2^53 (about 9.007e15), below
    // which a double holds whole numbers exactly, and it keeps the cast within qint64. Zero,
    // negative numbers and text leave the size unset.
    const QJsonValue size = object.value(QLatin1String("size"));
    if (size.isDouble() && size.toDouble() > 0 && size.toDouble() < 9.0e15) {
        entry.size = static_cast<qint64>(size.toDouble());
    }
    // PackStore compares this with the output of toHex(), which is lower-case, so the case is
    // folded here. A malformed digest leaves the field empty and the entry stays.
    const QByteArray sha = object.value(QLatin1String("sha256")).toString().toLatin1().toLower();
    if (isSha256Hex(sha)) entry.sha256 = sha;
    return entry;
}

}  // namespace

PackCatalog::PackCatalog(QList<PackEntry> entries) : entries_(std::move(entries)) {}

std::optional<PackCatalog> PackCatalog::parse(const QByteArray& json, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    const QJsonValue packs = document.object().value(QLatin1String("packs"));
    if (!document.isObject() || !packs.isArray()) {
        if (error) {
            *error = parseError.error != QJsonParseError::NoError
                         ? parseError.errorString()
                         : QStringLiteral("no \"packs\" list in the catalogue");
        }
        return std::nullopt;
    }
    QList<PackEntry> entries;
    for (const QJsonValue& value : packs.toArray()) {
        if (auto entry = readEntry(value.toObject())) entries << *entry;
    }
    return PackCatalog(std::move(entries));
}

const PackCatalog& PackCatalog::builtIn() {
    // Built once, safely under concurrent first use; the resource is compiled in, so failing to
    // read it is a build fault and leaves an empty catalogue rather than a crash.
    static const PackCatalog catalog = [] {
        QFile file(QStringLiteral(":/quorvane/packs-catalog.json"));
        if (!file.open(QIODevice::ReadOnly)) return PackCatalog();
        return parse(file.readAll()).value_or(PackCatalog());
    }();
    return catalog;
}

// The pointer refers into entries_, so it must not outlive this catalogue.
const PackEntry* PackCatalog::find(const PackPair& pair) const {
    for (const PackEntry& entry : entries_) {
        if (entry.pair == pair) return &entry;
    }
    return nullptr;
}

}  // namespace quorvane
