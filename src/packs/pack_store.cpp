#include "packs/pack_store.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>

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
    throw PackError(Reason::storage,
                    QStringLiteral("Не удалось поместить пакет в «%1»: %2")
                        .arg(target, QString::fromLocal8Bit(std::strerror(error))));
}

}  // namespace

PackStore::PackStore(QString root, PackCatalog catalog, ModelLoader loader, PackLimits limits,
                     QString bundledRoot)
    : root_(QDir::cleanPath(QDir(root).absolutePath())),
      bundledRoot_(cleanRoot(bundledRoot)),
      catalog_(std::move(catalog)),
      loader_(loader ? std::move(loader) : engineLoader()),
      limits_(limits) {}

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
    if (installed(direct)) return {direct, PackStatus::installed};
    if (canPivot && installed(pivot)) return {pivot, PackStatus::installed};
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

    if (!QDir().mkpath(root_)) {
        throw PackError(Reason::storage,
                        QStringLiteral("Не удалось создать папку «%1»").arg(root_));
    }
    // Unpacked beside the store, so the final rename stays on one file system and an
    // interrupted install never shows up as a pack. The folder goes away with `staging`.
    const QFileInfo rootInfo(root_);
    QTemporaryDir staging(rootInfo.absolutePath() + QStringLiteral("/.") + rootInfo.fileName() +
                          QStringLiteral("-install-XXXXXX"));
    if (!staging.isValid()) {
        throw PackError(
            Reason::storage,
            QStringLiteral("Не удалось создать временную папку: %1").arg(staging.errorString()));
    }
    const QString unpacked = staging.filePath(QStringLiteral("pack"));
    if (!QDir().mkdir(unpacked)) {
        throw PackError(Reason::storage, QStringLiteral("Не удалось создать временную папку"));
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
    return pair;
}

}  // namespace quorvane
