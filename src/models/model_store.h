#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quorvane::ModelStore {

// Whether `folder` directly holds a regular file named "ggml-*.bin" (a Whisper model file).
bool isModelFolder(const QString& folder);

// The models shipped with the program: <binary dir>/../share/quorvane/Models, when it exists.
std::optional<QString> bundledRoot();

// Model folders at `root` and down to six levels below it; a model folder is not searched
// further. Unreadable folders are skipped. Sorted by folder name (Unicode, after canonical
// normalisation), equal names in the order the walk met them. Absolute, clean paths.
QStringList discover(const QString& root);

// discover(userRoot), then the folders of discover(bundled) that are not already listed.
QStringList discoverAll(const QString& userRoot, const std::optional<QString>& bundled);
QStringList discoverAll(const QString& userRoot);

// The folder of the demo model shipped with the program, under bundledRoot().
inline constexpr char demoFolderName[] = "whisper-demo";

// Whether `folder` is the demo model's folder (by its name).
bool isDemo(const QString& folder);

// The model to load at start, from the folder remembered from the last run (may be empty or
// gone) and the discovered model folders: a real model always wins over the demo model, the
// remembered one over the others of its kind; nothing when there is no model at all.
std::optional<QString> startupModel(const QString& remembered, const QStringList& discovered);

// The folder's name with every "whisper-" replaced by "Whisper "; the demo model's folder is
// "Whisper demo (синтетическая речь)".
QString displayName(const QString& folder);

}  // namespace quorvane::ModelStore
