#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "base/user_error.h"

namespace quorvane {

class Download;

// One Whisper model that can be downloaded from the model hub: the folder it is placed in (the
// variant's name), the file the hub serves, and the text the window offers it with.
struct ModelVariant {
    QString name;   // "whisper-small-q8_0"
    QString file;   // "ggml-small-q8_0.bin"
    QString label;  // "Small — быстрая, ~260 МБ"
    // The file's size and SHA-256 (lower-case hex) where known here; otherwise what the hub
    // announces is checked, and without any announcement the download's size ceiling holds.
    std::optional<qint64> size = std::nullopt;
    QByteArray sha256 = {};
    bool operator==(const ModelVariant&) const = default;
};

// One file of a model repository on the hub, with the size and SHA-256 it must have.
struct HubFile {
    QString path;  // inside the repository: "model.safetensors"
    qint64 size;
    QByteArray sha256;  // lower-case hex
};

// A model in the hub's transformers layout (config.json, safetensors weights, tokenizer files).
struct HubModel {
    QString repository;  // "openai/whisper-tiny"
    QList<HubFile> files;
};

// A model download that cannot start: an unknown variant, a hub address in the settings that is
// not usable, or a models folder that cannot be created. Failures of the transfer itself arrive
// as DownloadError (download/download_error.h).
class ModelDownloadError : public UserError {
  public:
    using UserError::UserError;
};

// Downloads one model variant from the model hub into <modelsRoot>/<variant>/<hub file>, so
// that the folder <modelsRoot>/<variant> becomes a model folder. The file is fetched from
// <hubEndpoint>/<modelRepository>/resolve/main/<hub file>; both come from the settings
// (QSettings "Quorvane"/"Quorvane", keys "hubEndpoint" and "modelRepository") and default to
// the public hub. A half download stays in "<hub file>.part" beside the final name and is
// resumed by the next download of the same variant; the final name appears only once the file
// is complete and verified.
//
// Threads: construct, start and cancel from any one thread at a time (the owner's); nothing
// here needs the caller's event loop. The transfer runs on a thread of its own. The progress
// callback is called on that thread, with fractions from 0 to 1; it must not touch objects of other
// threads directly (post to them instead). The future finishes on that thread too: use
// .then(context, ...) to come back to the main thread. Destroying a running ModelDownload cancels
// it and waits until its thread has ended (a fraction of a second).
class ModelDownload {
  public:
    using Progress = std::function<void(double fraction)>;

    // The variants the program offers, in the order it offers them.
    static const QList<ModelVariant>& variants();
    // The variant named `name`, or nullptr.
    static const ModelVariant* findVariant(const QString& name);
    // The Whisper models in the transformers layout whose files are known here, by repository.
    static const QList<HubModel>& transformersModels();
    // The transformers-layout model of `repository`, or nullptr.
    static const HubModel* findHubModel(const QString& repository);
    // The model recommended for two cores: imported as Q8_0 it has the lowest word error rate of
    // the three on radio speech and still decodes faster than real time on two threads.
    static constexpr char recommendedRepository[] = "openai/whisper-small";

    // Settings keys and their defaults.
    static constexpr char endpointKey[] = "hubEndpoint";
    static constexpr char repositoryKey[] = "modelRepository";
    static constexpr char defaultEndpoint[] = "https://huggingface.co";
    static constexpr char defaultRepository[] = "ggerganov/whisper.cpp";

    // The address the variant's file is fetched from, from the current settings. Throws
    // ModelDownloadError for an unknown variant or an unusable endpoint or repository.
    static QString url(const QString& variant);
    // The hub address from the settings (hubEndpoint), without a trailing '/'. Throws
    // ModelDownloadError when it is not usable.
    static QString configuredEndpoint();
    // <endpoint>/<repository>/resolve/main/<path>. Throws ModelDownloadError for a repository
    // that is not owner/name.
    static QString fileUrl(const QString& endpoint, const QString& repository, const QString& path);

    ModelDownload(QString variant, QString modelsRoot, Progress progress = {});
    ~ModelDownload();
    ModelDownload(const ModelDownload&) = delete;
    ModelDownload& operator=(const ModelDownload&) = delete;

    // Starts the download; a second call returns the same future. The future gives the model folder
    // (absolute, <modelsRoot>/<variant>) or fails with ModelDownloadError (unknown variant, folder
    // cannot be created, bad hub settings) or DownloadError (the transfer failed, was cancelled, or
    // its size or checksum did not match).
    QFuture<QString> start();

    // Stops a running download; its future then fails with DownloadError::Reason::cancelled and
    // the part file stays for a later resume. Does nothing after the end.
    void cancel();

  private:
    QString variant_;
    QString modelsRoot_;
    Progress progress_;
    bool started_ = false;
    QFuture<QString> future_;
    std::unique_ptr<Download> download_;
};

}  // namespace quorvane
