/*
 * Finds or fills a folder of pinned model files. `cachedHubModel` takes the folder's lock, checks
 * the files by size and SHA-256, downloads those that fail the check one after another, and
 * releases the lock on return. A failure ends the call with a reason, but files already fetched
 * stay for the next call.
 */
#include "support/hub_model_cache.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFuture>
#include <QLockFile>
#include <QUrl>

#include <cstdlib>

#include "download/download.h"
#include "download/download_error.h"

namespace quorvane::test {

namespace fs = std::filesystem;

namespace {

// An unreadable file gives an empty hash, which matches no real checksum, so it is fetched again.
QByteArray sha256Of(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

}  // namespace

// A variable that is set but empty counts as unset. The first variable names the folder itself,
// the others a parent; without HOME the result is /tmp/.cache/quorvane-test-models.
fs::path testModelCache() {
    if (const char* dir = std::getenv("QUORVANE_TEST_MODELS"); dir && *dir) return dir;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
        return fs::path(xdg) / "quorvane-test-models";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".cache/quorvane-test-models";
}

fs::path cachedHubModel(const QString& repository, const QList<PinnedHubFile>& files,
                        std::string& why) {
    QString name = repository;
    name.replace(u'/', QStringLiteral("--"));
    const fs::path folder = testModelCache() / name.toStdString();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        why = "cannot make the cache folder " + folder.string() + ": " + ec.message();
        return {};
    }
    QLockFile lock(QString::fromStdString((folder / ".lock").string()));
    // Zero stops the lock from going stale by age, so a long download does not lose it to a
    // waiting process.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(15 * 60 * 1000)) {
        why = "the cache folder " + folder.string() + " stays locked by another process";
        return {};
    }
    for (const PinnedHubFile& file : files) {
        const fs::path path = folder / file.path.toStdString();
        if (fs::exists(path, ec)) {
            // The size is compared first, so a file of the wrong length is rejected without
            // hashing it.
            if (static_cast<qint64>(fs::file_size(path, ec)) == file.size &&
                sha256Of(path) == file.sha256.toLower())
                continue;
            fs::remove(path, ec);  // damaged or another version: fetch it again
        }
        DownloadRequest request;
        request.url = QUrl(
            QStringLiteral("https://huggingface.co/%1/resolve/main/%2").arg(repository, file.path));
        request.destination = QString::fromStdString(path.string());
        request.expectedSize = file.size;
        request.expectedSha256 = file.sha256;
        Download download(request);
        QFuture<QString> future = download.start();
        try {
            // A QFuture rethrows a stored exception to whoever waits for it or asks for its
            // result, so both calls stand inside the try.
            future.waitForFinished();
            future.result();
        } catch (const DownloadError& e) {
            why = "downloading " + request.url.toString().toStdString() + " failed: " + e.what();
            return {};
        }
    }
    return folder;
}

}  // namespace quorvane::test
