#pragma once

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>

#include "engine/whisper_import/whisper_import.h"
#include "models/model_download.h"

namespace quorvane {

// What to install: a Whisper model in the hub's transformers layout, the models folder it goes
// into, and the storage of its weights there.
struct HubModelInstallRequest {
    HubModel model;
    QString modelsRoot;
    // "https://huggingface.co", or a loopback server in tests; files are fetched from
    // <endpoint>/<repository>/resolve/main/<path>.
    QString endpoint;
    whisper_import::WeightType type = whisper_import::WeightType::Q8_0;
};

// Installs a hub model as one job: downloads the files the importer reads (resumable, each
// checked against its size and SHA-256) into a hidden staging folder
// <modelsRoot>/.downloads/<owner>--<name>, imports them into
// <modelsRoot>/whisper-<name>-<type>/ggml-<name>-<type>.bin, and removes the staging folder.
// A failed or cancelled job keeps the staged files (a later job resumes or reuses them); the
// model file appears complete or not at all.
//
// Threads: construct, start and cancel from one thread. The job runs on a thread of its own;
// the progress callback (the share of the whole job, 0..1: the bytes downloaded, then the
// import, weighted by the size of the weights) is called there, and the future finishes there.
// Cancelling stops a download at once and an import at its next tensor (a fraction of a second),
// leaving no model file and no model folder behind.
// Destroying a running job cancels it and waits for its thread.
class HubModelInstall {
  public:
    using Progress = std::function<void(double fraction)>;

    explicit HubModelInstall(HubModelInstallRequest request, Progress progress = {});
    ~HubModelInstall();
    HubModelInstall(const HubModelInstall&) = delete;
    HubModelInstall& operator=(const HubModelInstall&) = delete;

    // Starts the job; a second call returns the same future. The future gives the model folder
    // (absolute) or fails with ModelDownloadError (the folders cannot be made, the import
    // failed), or DownloadError (a transfer failed, was cancelled, or its file did not match).
    QFuture<QString> start();
    void cancel();

    // The model folder the job writes for `repository` ("openai/whisper-base", q8_0 ->
    // <modelsRoot>/whisper-base-q8_0).
    static QString modelFolder(const QString& modelsRoot, const QString& repository,
                               whisper_import::WeightType type);
    // The files of `model` the importer reads (the others in the repository are not fetched).
    static QList<HubFile> filesToFetch(const HubModel& model);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorvane
