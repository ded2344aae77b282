#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "core/model_state.h"

namespace quorvane {

class HubModelInstall;
class ModelDownload;
class Settings;
class Transcriber;
struct WorkingState;

// Finding, loading and downloading the Whisper model: keeps modelsRoot, modelFolder,
// discoveredModels, modelState and downloadProgress up to date. It writes the two settings
// itself and reports the rest through its signals; it reads the published state it reported.
// Main thread; the transcriber loads on its own thread and the download runs on its own, their
// results come back here.
class ModelManager : public QObject {
    Q_OBJECT
  public:
    ModelManager(Settings& settings, const WorkingState& state, Transcriber& transcriber,
                 std::optional<QString> bundledRoot);
    ~ModelManager() override;

    void rescan(bool autoLoad);
    void load(const QString& folder);
    void chooseRoot(const QString& folder);
    // `variant`: a repository of ModelDownload::transformersModels() (downloaded and imported as
    // Q8_0), or the name of a ggml variant of ModelDownload::variants().
    void download(const QString& variant);
    void cancelDownload();

  signals:
    void statusChanged(const QString& text);
    void modelStateChanged(const quorvane::ModelState& state);
    void discoveredModelsChanged(const QStringList& folders);
    void downloadProgressChanged(std::optional<double> progress);

  private:
    QStringList discoverAll(const QString& root) const;

    Settings& settings_;
    const WorkingState& state_;
    Transcriber& transcriber_;
    const std::optional<QString> bundledRoot_;
    // Only the latest load request decides the model state: the transcriber installs only the
    // model of its latest load, so an earlier one that succeeds loaded nothing in use.
    quint64 loadRequest_ = 0;
    std::unique_ptr<ModelDownload> download_;   // a ggml file as the hub serves it
    std::unique_ptr<HubModelInstall> install_;  // a transformers-layout model, imported
    quint64 downloadRun_ = 0;
};

}  // namespace quorvane
