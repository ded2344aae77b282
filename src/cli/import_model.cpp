/*
 * Imports a model folder named on the command line and reports on standard output. run() settles
 * the weight type first, so an unknown name ends before the folder is looked at, then works out
 * the target file and hands both paths to importFolder(). Standard exceptions from those steps
 * become an ERROR line and status 1.
 */
#include "cli/import_model.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <filesystem>

#include "cli/console.h"
#include "core/settings_keys.h"
#include "engine/whisper_import/whisper_import.h"

namespace quorvane::ImportModel {

namespace {

// A non-empty setting wins; otherwise the folder lies under the user's generic data location.
QString modelsRoot() {
    const QSettings settings{QLatin1String(SettingsKeys::organisation),
                             QLatin1String(SettingsKeys::application)};
    const QString chosen = settings.value(QLatin1String(SettingsKeys::modelsRoot)).toString();
    if (!chosen.isEmpty()) return chosen;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Quorvane/Models"));
}

std::filesystem::path toPath(const QString& path) {
    return std::filesystem::path(path.toStdString());
}

}  // namespace

int run(const QString& folder, const QString& type) {
    using namespace whisper_import;
    ImportOptions options;
    if (!type.isEmpty()) {
        const auto parsed = weightTypeFromName(type.toStdString());
        if (!parsed) {
            Console::printLine(
                QStringLiteral("ERROR: неизвестный тип «%1» (f16, q8_0, q5_0 или f32)").arg(type));
            return 1;
        }
        options.type = *parsed;
    }
    // Starts below zero so that 0% is printed too.
    int printed = -1;
    options.progress = [&printed](double fraction) {
        const int percent = static_cast<int>(fraction * 100.0);
        // The cast truncates, so 0.374 and 0.379 both give 37 and the second is skipped; a
        // fraction that falls back prints nothing either.
        if (percent <= printed) return;
        printed = percent;
        Console::printLine(QStringLiteral("%1%").arg(percent));
    };
    try {
        // A relative folder is taken from the current directory; an absolute one is kept.
        const std::filesystem::path source = toPath(QDir::current().absoluteFilePath(folder));
        const std::filesystem::path file =
            importedModelFile(toPath(modelsRoot()), modelNameOfFolder(source), options.type);
        importFolder(source, file, options);
        Console::printLine(QStringLiteral("IMPORTED: ") + QString::fromStdString(file.string()));
        return 0;
    } catch (const std::exception& e) {
        Console::printLine(QStringLiteral("ERROR: ") + QString::fromUtf8(e.what()));
        return 1;
    }
}

}  // namespace quorvane::ImportModel
