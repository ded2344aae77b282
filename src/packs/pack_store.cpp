#include "packs/pack_store.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "packs/pack_archive.h"

namespace quorvane {

namespace {

using Reason = PackError::Reason;

const QLatin1String english("en");  // every published pack goes to or from English
constexpr qint64 maxMetadataBytes = 1 << 20;

bool isFile(const QString& path) {
    return QFileInfo(path).isFile();
}

QString cleanRoot(const QString& root) {
    return root.isEmpty() ? QString() : QDir::cleanPath(QDir(root).absolutePath());
}

bool hasPackLayout(const QString& folder) {
    return isFile(folder + QStringLiteral("/metadata.json")) &&
           isFile(folder + QStringLiteral("/sentencepiece.model")) &&
           isFile(folder + QStringLiteral("/model/model.bin"));
}

PackPair metadataPair(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    const QJsonObject object = document.object();
    const PackPair pair{object.value(QLatin1String("from_code")).toString(),
                        object.value(QLatin1String("to_code")).toString()};
    const QJsonValue type = object.value(QLatin1String("type"));
    if (!document.isObject() || !isPackCode(pair.from) || !isPackCode(pair.to) ||
        (!type.isUndefined() && type.toString() != QLatin1String("translate"))) {
        throw PackError(Reason::notAPack,
                        QStringLiteral("Архив не является языковым пакетом перевода "
                                       "(metadata.json без кодов языков)"));
    }
    return pair;
}

void checkAgainstCatalogue(const QString& archivePath, const PackEntry* entry) {
    if (!entry) return;
    const QFileInfo info(archivePath);
    if (entry->size && info.size() != *entry->size) {
        throw PackError(
            Reason::checksumMismatch,
            QStringLiteral("Размер пакета %1 не совпадает с ожидаемым (%2 байт вместо %3)")
                .arg(entry->pair.key())
                .arg(info.size())
                .arg(*entry->size));
    }
    if (entry->sha256.isEmpty()) return;
    QFile file(archivePath);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        throw PackError(
            Reason::unreadable,
            QStringLiteral("Не удалось прочитать архив пакета: %1").arg(file.errorString()));
    }
    if (hash.result().toHex() != entry->sha256) {
        throw PackError(Reason::checksumMismatch,
                        QStringLiteral("Контрольная сумма SHA-256 пакета %1 не совпадает")
                            .arg(entry->pair.key()));
    }
}

// Puts `source` at `target` in one step; an existing target ends up at `source` instead.
void moveIntoPlace(const QString& source, const QString& target) {
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return;
    }
    int error = errno;
    if (error == EEXIST &&
        ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        return;
    }
    if (error == EEXIST || error == EINVAL) {
        // File systems without RENAME_EXCHANGE: move the old pack aside first and restore it
        // when the new one cannot take its place.
        const QByteArray aside = QFile::encodeName(source + QStringLiteral(".old"));
        const bool moved = std::rename(to.constData(), aside.constData()) == 0;
        if (std::rename(from.constData(), to.constData()) == 0) {
            if (moved) std::rename(aside.constData(), from.constData());
            return;
        }
        error = errno;
        if (moved) std::rename(aside.constData(), to.constData());
    }
    throw PackError(Reason::storage, QStringLiteral("Не удалось поместить пакет в «%1»: %2")
                                         .arg(target, PackError::systemReason(error)));
}

// An flock(2) on a folder, held while the object lives. Locks are released by the kernel when
// the process ends, however it ends, so a killed install never leaves one behind.
class FolderLock {
  public:
    FolderLock(const QString& folder, int operation) {
        fd_ = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return;
        int result;
        do {
            result = ::flock(fd_, operation);
        } while (result != 0 && errno == EINTR);
        held_ = result == 0;
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool held() const { return held_; }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    bool held_ = false;
};

// Staging folders are made beside the store, so that the final rename stays on one file
// system: <parent>/.<root name>-install-XXXXXX.
QString stagingPrefix(const QString& root) {
    const QFileInfo info(root);
    return QStringLiteral(".") + info.fileName() + QStringLiteral("-install-");
}

// Removes the staging folders that installs which never finished left behind (a crash, a kill,
// a power cut). Every install holds a shared lock on the store's root folder while its staging
// folder exists, so getting the lock exclusively proves that no install is running in any
// process; when another holds it, the sweep waits for a later opening of the store.
void sweepStaging(const QString& root) {
    if (!QFileInfo(root).isDir()) return;
    const FolderLock exclusive(root, LOCK_EX | LOCK_NB);
    if (!exclusive.held()) return;
    const QString parent = QFileInfo(root).absolutePath();
    const QStringList names =
        QDir(parent).entryList({stagingPrefix(root) + QLatin1Char('*')},
                               QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) QDir(parent + QLatin1Char('/') + name).removeRecursively();
}

// A staging folder, removed with everything in it (on success only what moveIntoPlace swapped
// out) when the install ends either way.
struct StagingFolder {
    explicit StagingFolder(QString p) : path(std::move(p)) {}
    ~StagingFolder() { QDir(path).removeRecursively(); }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const QString path;
};

// mkdir -p that keeps the reason of a failure.
void makeFolder(const QString& path) {
    if (QFileInfo(path).isDir()) return;
    const QString parent = QFileInfo(path).absolutePath();
    if (parent != path) makeFolder(parent);
    if (::mkdir(QFile::encodeName(path).constData(), 0755) != 0 && errno != EEXIST) {
        const int error = errno;
        throw PackError(Reason::storage, QStringLiteral("Не удалось создать папку «%1»: %2")
                                             .arg(path, PackError::systemReason(error)));
    }
}

}  // namespace

PackStore::PackStore(QString root, PackCatalog catalog, ModelLoader loader, PackLimits limits,
                     QString bundledRoot)
    : root_(QDir::cleanPath(QDir(root).absolutePath())),
      bundledRoot_(cleanRoot(bundledRoot)),
      catalog_(std::move(catalog)),
      loader_(loader ? std::move(loader) : engineLoader()),
      limits_(limits) {
    sweepStaging(root_);
}

QString PackStore::defaultRoot() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorvane/Packs");
}

PackStore PackStore::standard() {
    return PackStore(defaultRoot(), PackCatalog::builtIn(), {}, {}, defaultBundledRoot());
}

QString PackStore::defaultBundledRoot() {
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("../share/quorvane/Packs"));
}

QString PackStore::folder(const PackPair& pair) const {
    if (!isPackCode(pair.from) || !isPackCode(pair.to)) return {};
    return root_ + QLatin1Char('/') + pair.folderName();
}

QString PackStore::installedFolder(const PackPair& pair) const {
    const QString own = folder(pair);
    if (own.isEmpty()) return {};
    if (hasPackLayout(own)) return own;
    if (bundledRoot_.isEmpty()) return {};
    const QString shipped = bundledRoot_ + QLatin1Char('/') + pair.folderName();
    return hasPackLayout(shipped) ? shipped : QString();
}

bool PackStore::isInstalled(const PackPair& pair) const {
    return !installedFolder(pair).isEmpty();
}

bool PackStore::isShipped(const PackPair& pair) const {
    const QString installed = installedFolder(pair);
    return !installed.isEmpty() && installed != folder(pair);
}

QList<PackPair> PackStore::installedPacks() const {
    QStringList names;
    for (const QString& root : {root_, bundledRoot_}) {
        if (root.isEmpty()) continue;
        names += QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
    names.sort();
    names.removeDuplicates();
    QList<PackPair> packs;
    for (const QString& name : names) {
        const QStringList codes = name.split(QLatin1Char('_'));
        if (codes.size() != 2) continue;
        const PackPair pair{codes.at(0), codes.at(1)};
        if (isInstalled(pair)) packs << pair;
    }
    return packs;
}

PackRoute PackStore::route(const PackPair& pair) const {
    const QList<PackPair> direct{pair};
    const bool canPivot = pair.from != english && pair.to != english && pair.from != pair.to;
    const QList<PackPair> pivot{{pair.from, english}, {english, pair.to}};
    const auto installed = [this](const QList<PackPair>& packs) {
        return std::all_of(packs.begin(), packs.end(),
                           [this](const PackPair& p) { return isInstalled(p); });
    };
    const auto obtainable = [this](const QList<PackPair>& packs) {
        return std::all_of(packs.begin(), packs.end(), [this](const PackPair& p) {
            return isInstalled(p) ||
                   (isPackCode(p.from) && isPackCode(p.to) && catalog_.contains(p));
        });
    };
    const auto shipped = [this](const QList<PackPair>& packs) {
        return std::any_of(packs.begin(), packs.end(),
                           [this](const PackPair& p) { return isShipped(p); });
    };
    if (installed(direct)) return {direct, PackStatus::installed, shipped(direct)};
    if (canPivot && installed(pivot)) return {pivot, PackStatus::installed, shipped(pivot)};
    if (obtainable(direct)) return {direct, PackStatus::supported};
    if (canPivot && obtainable(pivot)) return {pivot, PackStatus::supported};
    return {direct, PackStatus::unsupported};
}

std::shared_ptr<const mt::TranslatorModel> PackStore::load(const PackPair& pair) const {
    const QString installed = installedFolder(pair);
    return loader_(installed.isEmpty() ? folder(pair) : installed);
}

PackPair PackStore::install(const QString& archivePath,
                            const std::optional<PackPair>& expected) const {
    const PackArchive archive(archivePath, limits_.maxUnpackedBytes, limits_.maxEntries);
    const QByteArray metadata = archive.read(QStringLiteral("metadata.json"), maxMetadataBytes);
    if (metadata.isEmpty()) {
        throw PackError(Reason::notAPack, QStringLiteral("В архиве пакета нет metadata.json"));
    }
    const PackPair pair = metadataPair(metadata);
    if (expected && pair != *expected) {
        throw PackError(
            Reason::wrongPair,
            QStringLiteral("Архив содержит пакет %1 вместо %2").arg(pair.key(), expected->key()));
    }
    checkAgainstCatalogue(archivePath, catalog_.find(pair));

    makeFolder(root_);
    // Held until the staging folder is gone (declared before it), so no store opened meanwhile
    // sweeps it away. Where the file system has no locks, opening a store cannot lock either and
    // never sweeps.
    const FolderLock installing(root_, LOCK_SH);
    const QFileInfo rootInfo(root_);
    QByteArray stagingPath = QFile::encodeName(rootInfo.absolutePath() + QLatin1Char('/') +
                                               stagingPrefix(root_) + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(stagingPath.data())) {
        const int error = errno;
        throw PackError(Reason::storage, QStringLiteral("Не удалось создать временную папку: %1")
                                             .arg(PackError::systemReason(error)));
    }
    const StagingFolder staging{QFile::decodeName(stagingPath)};
    const QString unpacked = staging.path + QStringLiteral("/pack");
    if (::mkdir(QFile::encodeName(unpacked).constData(), 0755) != 0) {
        const int error = errno;
        throw PackError(Reason::storage, QStringLiteral("Не удалось создать временную папку: %1")
                                             .arg(PackError::systemReason(error)));
    }
    archive.extractTo(unpacked);
    if (!hasPackLayout(unpacked)) {
        throw PackError(Reason::notAPack,
                        QStringLiteral("В пакете нет sentencepiece.model или model/model.bin"));
    }
    try {
        const auto model = loader_(unpacked);
        if (!model) throw mt::Error("no model");
    } catch (const std::exception& e) {
        throw PackError(Reason::modelDoesNotLoad,
                        QStringLiteral("Модель пакета %1 не загружается: %2")
                            .arg(pair.key(), QString::fromUtf8(e.what())));
    }
    moveIntoPlace(unpacked, folder(pair));
    // The files and folders of the pack reached the disk before the rename; this makes the
    // rename itself durable. The pack is in place already, so a failure here is not reported.
    if (installing.fd() >= 0) ::fsync(installing.fd());
    return pair;
}

}  // namespace quorvane
