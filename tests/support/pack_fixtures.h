#pragma once

// Builders of pack archives and pack folders for the pack-store and translator tests.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

#include "packs/pack_pair.h"
#include "packs/pack_store.h"

namespace quorvane::testing {

struct ZipItem {
    ZipItem(QString n, QByteArray d = {}, std::optional<unsigned> mode = std::nullopt,
            bool compress = false)
        : name(std::move(n)), data(std::move(d)), unixMode(mode), deflate(compress) {}

    QString name;
    QByteArray data;
    std::optional<unsigned> unixMode;  // e.g. S_IFLNK | 0777; none = libzip's default
    bool deflate = false;
};

// Writes a ZIP archive with libzip; entries whose name ends in '/' are folders.
void writeZip(const QString& path, const QList<ZipItem>& items);

// The entries of an Argos-shaped pack for `pair` below the top-level folder `top`, with a
// model.bin holding `model`.
QList<ZipItem> packItems(const PackPair& pair, const QString& top, const QByteArray& model);

// Every path below `folder` with its size and content hash, sorted: equal snapshots mean
// nothing was added, removed or changed.
QStringList snapshot(const QString& folder);

// A stand-in for the translation engine where the real one cannot produce the situation: its
// model.bin must start with "FAKE"; the rest of the first line is the text it prefixes to every
// translation; a text containing "FAIL" makes translate throw mt::Error. Counts its loads.
struct FakeEngine {
    std::shared_ptr<std::atomic<int>> loads = std::make_shared<std::atomic<int>>(0);
    PackStore::ModelLoader loader() const;
};

// Creates <root>/<from>_<to>/ with the files of an installed pack; model.bin holds `model`.
void placePack(const QString& root, const PackPair& pair, const QByteArray& model);

// Writes a pack with random weights into `folder` with the translation engine's generator
// (tools/mt/make_ct2_model.py); `arguments` are extra generator options. Throws on failure.
void generatePack(const QString& folder, const QStringList& arguments = {});

// The files below `folder` as archive entries below the top-level folder `top`.
QList<ZipItem> folderItems(const QString& folder, const QString& top);

}  // namespace quorvane::testing
