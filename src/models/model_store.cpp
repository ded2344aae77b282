#include "models/model_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace quorvane::ModelStore {

namespace {

constexpr int maxDepth = 6;

void walk(const QString& folder, int depth, QStringList& found) {
    if (isModelFolder(folder)) {
        found.append(folder);
        return;
    }
    if (depth <= 0) return;
    // Hidden entries are skipped; an unreadable or missing folder lists nothing.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        walk(entry.absoluteFilePath(), depth - 1, found);
    }
}

}  // namespace

bool isModelFolder(const QString& folder) {
    // QDir would read an empty path as the current directory.
    if (folder.isEmpty()) return false;
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("ggml-*.bin")},
                                            QDir::Files | QDir::CaseSensitive, QDir::NoSort);
    // A regular file, or a link to one (the same files the transcriber loads).
    return std::any_of(names.begin(), names.end(),
                       [&](const QString& name) { return QFileInfo(dir.filePath(name)).isFile(); });
}

std::optional<QString> bundledRoot() {
    if (!QCoreApplication::instance()) return std::nullopt;
    const QString root = QDir(QCoreApplication::applicationDirPath())
                             .absoluteFilePath(QStringLiteral("../share/quorvane/Models"));
    if (!QFileInfo(root).isDir()) return std::nullopt;
    return QDir::cleanPath(root);
}

QStringList discover(const QString& root) {
    QStringList found;
    if (root.isEmpty()) return found;
    walk(QDir::cleanPath(QFileInfo(root).absoluteFilePath()), maxDepth, found);
    // Names compared by code points after canonical composition (UTF-16 code-unit order would
    // put characters above U+E000 before those outside the basic plane).
    QList<std::pair<QList<uint>, QString>> keyed;
    keyed.reserve(found.size());
    for (const QString& path : found) {
        keyed.append(
            {QFileInfo(path).fileName().normalized(QString::NormalizationForm_C).toUcs4(), path});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList sorted;
    sorted.reserve(keyed.size());
    for (const auto& [key, path] : keyed) sorted.append(path);
    return sorted;
}

QStringList discoverAll(const QString& userRoot, const std::optional<QString>& bundled) {
    QStringList result = discover(userRoot);
    if (!bundled) return result;
    for (const QString& folder : discover(*bundled)) {
        if (!result.contains(folder)) result.append(folder);
    }
    return result;
}

QStringList discoverAll(const QString& userRoot) {
    return discoverAll(userRoot, bundledRoot());
}

bool isDemo(const QString& folder) {
    return QFileInfo(QDir::cleanPath(folder)).fileName() == QLatin1String(demoFolderName);
}

std::optional<QString> startupModel(const QString& remembered, const QStringList& discovered) {
    const bool rememberedUsable = isModelFolder(remembered);
    if (rememberedUsable && !isDemo(remembered)) return remembered;
    for (const QString& folder : discovered) {
        if (!isDemo(folder) && isModelFolder(folder)) return folder;
    }
    if (rememberedUsable) return remembered;
    for (const QString& folder : discovered) {
        if (isModelFolder(folder)) return folder;
    }
    return std::nullopt;
}

QString displayName(const QString& folder) {
    const QString name = QFileInfo(QDir::cleanPath(folder)).fileName();
    // The model shipped with the program knows only the synthetic speech it was trained on.
    if (name == QLatin1String(demoFolderName)) {
        return QStringLiteral("Whisper demo (синтетическая речь)");
    }
    return QString(name).replace(QStringLiteral("whisper-"), QStringLiteral("Whisper "));
}

}  // namespace quorvane::ModelStore
