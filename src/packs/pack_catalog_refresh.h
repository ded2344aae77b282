#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include "base/user_error.h"
#include "packs/pack_catalog.h"

namespace quorvane {

class Download;

// Why a refreshed catalogue was not taken; the built-in one stays in use.
class PackCatalogError : public UserError {
  public:
    using UserError::UserError;
};

// Fetches the pack catalogue from the address in the settings and checks it before it may
// replace the built-in one. The address must be https:, or http: on this computer; the document
// is at most maxCatalogBytes. Every entry must be whole and plain: a pair of pack codes (no
// paths), a plain version, one to eight https: (or loopback) addresses, a size up to
// maxPackBytes and a SHA-256; no pair twice. One bad entry refuses the whole document, with the
// entry and the reason in the message.
//
// Threads as Download's: start and cancel from the owner's thread; the future finishes on the
// transfer's own thread.
class PackCatalogRefresh {
  public:
    static constexpr qint64 maxCatalogBytes = 1 << 20;
    static constexpr qint64 maxPackBytes = qint64(2) << 30;
    static constexpr int maxEntries = 1000;
    static constexpr int maxUrls = 8;

    // `scratchFolder` holds the document while it arrives (it must exist).
    PackCatalogRefresh(QUrl url, QString scratchFolder);
    ~PackCatalogRefresh();
    PackCatalogRefresh(const PackCatalogRefresh&) = delete;
    PackCatalogRefresh& operator=(const PackCatalogRefresh&) = delete;

    // Gives the checked catalogue, or fails with PackCatalogError (the address, the transfer or
    // the document is unfit) or DownloadError's message inside a PackCatalogError.
    QFuture<PackCatalog> start();
    void cancel();

    // The checks on a fetched document alone; std::nullopt with `why` for a bad one.
    static std::optional<PackCatalog> check(const QByteArray& json, QString* why);

  private:
    QUrl url_;
    QString scratchFolder_;
    std::unique_ptr<Download> download_;
    QFuture<PackCatalog> future_;
    bool started_ = false;
};

}  // namespace quorvane
