/*
 * Holds the tables of models on offer, builds their download addresses and fetches a single
 * ready-made ggml file into a folder of its own. url() joins the endpoint and repository from the
 * settings with the variant's file name. start() makes the folder, hands that address to a
 * Download and turns its result into the folder path. The static helpers throw ModelDownloadError,
 * while start() delivers the same errors through its future. fileUrl() also builds the addresses
 * for HubModelInstall.
 */
#include "models/model_download.h"

#include <QDir>
#include <QFile>
#include <QPromise>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

#include <filesystem>
#include <system_error>

#include "download/download.h"

namespace quorvane {

namespace {

// Gives a future that has already finished with the error, so callers of start() handle early
// failures and transfer failures in one place.
QFuture<QString> failed(const ModelDownloadError& error) {
    QPromise<QString> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(error));
    promise.finish();
    return promise.future();
}

// The reference points into the static table of variants(), so it stays valid after the call. The
// error lists the known names to help correct a mistyped one.
const ModelVariant& variantOrThrow(const QString& name) {
    const ModelVariant* variant = ModelDownload::findVariant(name);
    if (!variant) {
        throw ModelDownloadError(
            QStringLiteral("неизвестный вариант модели «%1» (есть: %2)").arg(name, [] {
                QStringList names;
                for (const auto& v : ModelDownload::variants()) {
                    names << v.name;
                }
                return names.join(QStringLiteral(", "));
            }()));
    }
    return *variant;
}

}  // namespace

// Built once on first use and never changed, which lets findVariant() hand out pointers into it.
const QList<ModelVariant>& ModelDownload::variants() {
    // The ggml repository's sizes and checksums could not be checked from here (it is not
    // served through this machine's hub cache): the hub's own X-Linked-Size and X-Linked-Etag
    // are what these downloads are checked by.
    static const QList<ModelVariant> table{
        {QStringLiteral("whisper-small-q8_0"), QStringLiteral("ggml-small-q8_0.bin"),
         QStringLiteral("Small — быстрая, ~260 МБ")},
        {QStringLiteral("whisper-large-v3-turbo-q5_0"),
         QStringLiteral("ggml-large-v3-turbo-q5_0.bin"),
         QStringLiteral("Large v3 Turbo — точнее, ~550 МБ")},
    };
    return table;
}

// Sizes and SHA-256 as the hub serves the files (the quoted SHA-256 in the ETag of the large
// files; the small ones fetched and hashed), checked 2027-01-02.
const QList<HubModel>& ModelDownload::transformersModels() {
    // The tokenizer and feature-extractor files are the same in all three repositories.
    const auto shared = [](QList<HubFile> own) {
        // Appends the common files to the model's own, so each model lists seven. filesToFetch()
        // picks from these by name; with tokenizer.json present it skips vocab.json and
        // merges.txt.
        own << HubFile{QStringLiteral("vocab.json"), 835'550,
                       "8f680bba319e01a653d2e8a5dbc17a9157179e0576e6ce74ce0c06356c6e24f9"}
            << HubFile{QStringLiteral("merges.txt"), 493'869,
                       "2df2990a395e35e8dfbc7511e08c12d56018d8d04691e0133e5d63b21e154dc6"}
            << HubFile{QStringLiteral("tokenizer.json"), 2'480'466,
                       "27fc476bfe7f17299480be2273fc0608e4d5a99aba2ab5dec5374b4482d1a566"}
            << HubFile{QStringLiteral("preprocessor_config.json"), 184'990,
                       "9b5cd03a36fbb8a627c64d98a5b5b126ead95a77720723944487311f0110b666"};
        return own;
    };
    // The checksums are compared with what arrives, and the sizes also weight the progress bar, so
    // a file's size and SHA-256 must be changed together.
    static const QList<HubModel> table{
        {QStringLiteral("openai/whisper-tiny"),
         shared({
             {QStringLiteral("config.json"), 1'983,
              "ffdccec4f3211f4c63310f2b7098f309fe70f3952cedc5e4d11e43f5b2379b98"},
             {QStringLiteral("generation_config.json"), 3'747,
              "a5d5325911f16e74001a72fa13d6e208eee51548f994646de1f4b4cc8b35b512"},
             {QStringLiteral("model.safetensors"), 151'061'672,
              "7ebd0e69e78190ffe1438491fa05cc1f5c1aa3a4c4db3bc1723adbb551ea2395"},
         })},
        {QStringLiteral("openai/whisper-base"),
         shared({
             {QStringLiteral("config.json"), 1'983,
              "a153c53883a6799b6f056b4a8d1a515c9926d03994682ba88a7616618d7da0c1"},
             {QStringLiteral("generation_config.json"), 3'807,
              "444b3f636d2fff89dd9ecf549e2a085b61f7ff0fa0246d4628bac6a3b8cc9ba4"},
             {QStringLiteral("model.safetensors"), 290'403'936,
              "07cadb9f25677c8d50df603e66a98fbd842cce45047139baeb16e6219a1e807b"},
         })},
        {QStringLiteral("openai/whisper-small"),
         shared({
             {QStringLiteral("config.json"), 1'967,
              "e6a2b489da1b5aed65a8eb8d1e7466fa867ad5643a8bc138ba708bd56b2875c4"},
             {QStringLiteral("generation_config.json"), 3'868,
              "71565b8ef50d0bf7a1193ed4bbed195b94e70c18894d81bba2f1233dcec3ab53"},
             {QStringLiteral("model.safetensors"), 966'995'080,
              "1d7734884874f1a1513ed9aa760a4f8e97aaa02fd6d93a3a85d27b2ae9ca596b"},
         })},
    };
    return table;
}

// The match is exact, including case. An unknown name gives null, which variantOrThrow() turns
// into an error.
const ModelVariant* ModelDownload::findVariant(const QString& name) {
    for (const ModelVariant& variant : variants()) {
        if (variant.name == name) return &variant;
    }
    return nullptr;
}

// Like findVariant(), it gives null for an unknown name and otherwise a pointer that stays valid,
// as the table is static.
const HubModel* ModelDownload::findHubModel(const QString& repository) {
    for (const HubModel& model : transformersModels()) {
        if (model.repository == repository) return &model;
    }
    return nullptr;
}

// The settings are opened on each call, so a changed endpoint counts from the next call on. The
// result has no trailing slash, ready for fileUrl() to append to.
QString ModelDownload::configuredEndpoint() {
    const QSettings settings(QStringLiteral("Quorvane"), QStringLiteral("Quorvane"));
    const QString endpointText =
        settings.value(QLatin1String(endpointKey), QLatin1String(defaultEndpoint))
            .toString()
            .trimmed();
    // Strict mode refuses a malformed address instead of repairing it.
    const QUrl endpoint(endpointText, QUrl::StrictMode);
    // A valid parse is not enough: a bare host name typed without a scheme parses as a relative
    // path, with neither scheme nor host. A query or fragment is refused because the file path is
    // appended at the end and would become part of it.
    if (!endpoint.isValid() || endpoint.scheme().isEmpty() || endpoint.host().isEmpty() ||
        endpoint.hasQuery() || endpoint.hasFragment()) {
        throw ModelDownloadError(
            QStringLiteral("адрес хаба моделей в настройках (%1) не подходит: «%2»")
                .arg(QLatin1String(endpointKey), endpointText));
    }
    // Fully encoded, so spaces and non-ASCII characters are percent-encoded before the strict
    // parse of the finished address.
    QString base = endpoint.toString(QUrl::FullyEncoded);
    while (base.endsWith(u'/')) base.chop(1);
    return base;
}

QString ModelDownload::fileUrl(const QString& endpoint, const QString& repository,
                               const QString& path) {
    // The repository becomes part of the path: owner/name only, no "..", no further segments.
    static const QRegularExpression repositoryPattern(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*/[A-Za-z0-9][A-Za-z0-9._-]*$"));
    // "openai/whisper-base" passes. "a/b/c" fails the pattern, which allows one slash, and "a/.."
    // fails because each part must begin with a letter or digit. "a/b..c" would match, so the
    // second test is needed to refuse it.
    if (!repositoryPattern.match(repository).hasMatch() ||
        repository.contains(QStringLiteral(".."))) {
        throw ModelDownloadError(
            QStringLiteral("репозиторий моделей в настройках (%1) не подходит: «%2» (нужно "
                           "владелец/название)")
                .arg(QLatin1String(repositoryKey), repository));
    }
    // Trimmed here as well, because an endpoint can arrive without passing through
    // configuredEndpoint(), as in HubModelInstallRequest.
    QString base = endpoint;
    while (base.endsWith(u'/')) base.chop(1);
    return base + u'/' + repository + QStringLiteral("/resolve/main/") + path;
}

QString ModelDownload::url(const QString& variantName) {
    // Looked up first, so an unknown variant is reported before any problem in the settings.
    const ModelVariant& variant = variantOrThrow(variantName);
    const QSettings settings(QStringLiteral("Quorvane"), QStringLiteral("Quorvane"));
    // The default applies when the key is absent; surrounding spaces are dropped because fileUrl()
    // would refuse them.
    const QString repository =
        settings.value(QLatin1String(repositoryKey), QLatin1String(defaultRepository))
            .toString()
            .trimmed();
    const QString endpoint = configuredEndpoint();
    // For "whisper-small-q8_0" the address ends in /resolve/main/ggml-small-q8_0.bin.
    return fileUrl(endpoint, repository, variant.file);
}

// Only stores its arguments; an unknown variant or an unusable folder shows up in start().
ModelDownload::ModelDownload(QString variant, QString modelsRoot, Progress progress)
    : variant_(std::move(variant)),
      modelsRoot_(std::move(modelsRoot)),
      progress_(std::move(progress)) {}

ModelDownload::~ModelDownload() = default;  // the Download cancels and waits

// Runs once per object. started_ is set before anything can fail, so a second call returns the
// same future, even a failed one, and does not try again.
QFuture<QString> ModelDownload::start() {
    if (started_) return future_;
    started_ = true;
    try {
        const ModelVariant& variant = variantOrThrow(variant_);
        const QString address = url(variant_);
        // Absolute even when the models root is relative. The folder takes the variant's name and
        // the file its own, as in whisper-small-q8_0/ggml-small-q8_0.bin.
        const QString folder = QDir::cleanPath(QDir(modelsRoot_).absoluteFilePath(variant.name));
        std::error_code error;
        std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
        // An existing folder sets no error, so a repeated download into it goes ahead.
        if (error) {
            throw ModelDownloadError(QStringLiteral("не удалось создать папку «%1»: %2")
                                         .arg(folder, QString::fromLocal8Bit(error.message())));
        }
        DownloadRequest request;
        request.url = QUrl(address, QUrl::StrictMode);
        request.destination = QDir(folder).filePath(variant.file);
        request.expectedSize = variant.size;
        request.expectedSha256 = variant.sha256;
        // Kept as a member because the transfer goes on after start() returns, and so that
        // cancel() can reach it.
        download_ = std::make_unique<Download>(std::move(request), progress_);
        // Replaces the download's own result with the folder, captured by value since this
        // function will have returned. If the transfer fails, the step is skipped and its error
        // passes on to future_.
        future_ = download_->start().then(QtFuture::Launch::Sync,
                                          [folder](const QString&) { return folder; });
    } catch (const ModelDownloadError& error) {
        future_ = failed(error);
    }
    return future_;
}

// Does nothing when there is no Download: before start(), or after a failure that came before the
// transfer. Unlike HubModelInstall::cancel(), it keeps no flag for later.
void ModelDownload::cancel() {
    if (download_) download_->cancel();
}

}  // namespace quorvane
