/*
 * Works out a model file's address from the settings and transfers the file into a folder named
 * after the variant. start() looks up the variant, checks the address, creates the folder and
 * gives a request to a Download, then maps that transfer's result to the folder. Problems found
 * before the transfer are thrown as ModelDownloadError; start() turns them into a failed future,
 * while a direct call of url() lets them through. The Download belongs to this object, so
 * destroying the object also ends the transfer.
 */
#include "core/model_download.h"

#include <QDir>
#include <QFile>
#include <QPromise>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

#include <filesystem>
#include <system_error>

#include "hub/download.h"

namespace quorvane {

namespace {

// Makes a future that has already ended with the error. finish() is needed as well as the
// exception, since waiting callers and continuations are released only when the promise ends.
QFuture<QString> failed(const ModelDownloadError& error) {
    QPromise<QString> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(error));
    promise.finish();
    return promise.future();
}

// The reference points into the static table of variants(), so it stays valid after the call. The
// error text lists the known names.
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

const QList<ModelVariant>& ModelDownload::variants() {
    // Built once on first use and not changed afterwards, which keeps the pointers from
    // findVariant() valid.
    static const QList<ModelVariant> table{
        {QStringLiteral("whisper-small-q8_0"), QStringLiteral("ggml-small-q8_0.bin"),
         QStringLiteral("Small — быстрая, ~260 МБ")},
        {QStringLiteral("whisper-large-v3-turbo-q5_0"),
         QStringLiteral("ggml-large-v3-turbo-q5_0.bin"),
         QStringLiteral("Large v3 Turbo — точнее, ~550 МБ")},
    };
    return table;
}

const ModelVariant* ModelDownload::findVariant(const QString& name) {
    for (const ModelVariant& variant : variants()) {
        if (variant.name == name) return &variant;
    }
    return nullptr;
}

QString ModelDownload::url(const QString& variantName) {
    const ModelVariant& variant = variantOrThrow(variantName);
    const QSettings settings(QStringLiteral("Quorvane"), QStringLiteral("Quorvane"));
    // The default applies only when the key is absent. A key stored with blank text is trimmed to
    // nothing and refused below.
    const QString endpointText =
        settings.value(QLatin1String(endpointKey), QLatin1String(defaultEndpoint))
            .toString()
            .trimmed();
    const QString repository =
        settings.value(QLatin1String(repositoryKey), QLatin1String(defaultRepository))
            .toString()
            .trimmed();

    const QUrl endpoint(endpointText, QUrl::StrictMode);
    // A host typed without a scheme parses as a bare path and is refused here. A query or fragment
    // is refused because the repository path is appended as text: after "?x=1" it would become
    // part of the query.
    if (!endpoint.isValid() || endpoint.scheme().isEmpty() || endpoint.host().isEmpty() ||
        endpoint.hasQuery() || endpoint.hasFragment()) {
        throw ModelDownloadError(
            QStringLiteral("адрес хаба моделей в настройках (%1) не подходит: «%2»")
                .arg(QLatin1String(endpointKey), endpointText));
    }
    // The repository becomes part of the path: owner/name only, no "..", no further segments.
    static const QRegularExpression repositoryPattern(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*/[A-Za-z0-9][A-Za-z0-9._-]*$"));
    // The pattern allows dots inside a name, so "a..b/c" matches it; the second test is what
    // rejects that.
    if (!repositoryPattern.match(repository).hasMatch() ||
        repository.contains(QStringLiteral(".."))) {
        throw ModelDownloadError(
            QStringLiteral("репозиторий моделей в настройках (%1) не подходит: «%2» (нужно "
                           "владелец/название)")
                .arg(QLatin1String(repositoryKey), repository));
    }
    // A path in the endpoint is kept, but its trailing slashes go, so "mirror//" joins the
    // repository as "mirror/owner/name" without empty segments.
    QString base = endpoint.toString(QUrl::FullyEncoded);
    while (base.endsWith(u'/')) base.chop(1);
    return base + u'/' + repository + QStringLiteral("/resolve/main/") + variant.file;
}

ModelDownload::ModelDownload(QString variant, QString modelsRoot, Progress progress)
    : variant_(std::move(variant)),
      modelsRoot_(std::move(modelsRoot)),
      progress_(std::move(progress)) {}

ModelDownload::~ModelDownload() = default;  // the Download cancels and waits

QFuture<QString> ModelDownload::start() {
    // started_ stays set after a failure too, so this object gives the same failed future again;
    // another attempt needs a new ModelDownload.
    if (started_) return future_;
    started_ = true;
    try {
        const ModelVariant& variant = variantOrThrow(variant_);
        const QString address = url(variant_);
        // A relative models root is resolved against the current directory here, which makes the
        // folder reported by the future absolute.
        const QString folder = QDir::cleanPath(QDir(modelsRoot_).absoluteFilePath(variant.name));
        std::error_code error;
        // A folder that already exists is no error. The overload with an error code is used
        // because the catch below takes only ModelDownloadError, not a filesystem exception.
        std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
        if (error) {
            throw ModelDownloadError(QStringLiteral("не удалось создать папку «%1»: %2")
                                         .arg(folder, QString::fromLocal8Bit(error.message())));
        }
        DownloadRequest request;
        request.url = QUrl(address, QUrl::StrictMode);
        request.destination = QDir(folder).filePath(variant.file);
        download_ = std::make_unique<Download>(std::move(request), progress_);
        // The mapping runs on the thread that finishes the transfer, so it needs no event loop. It
        // takes the plain value, so a failed transfer skips it and its error passes on unchanged.
        future_ = download_->start().then(QtFuture::Launch::Sync,
                                          [folder](const QString&) { return folder; });
    } catch (const ModelDownloadError& error) {
        future_ = failed(error);
    }
    return future_;
}

void ModelDownload::cancel() {
    // There is no Download before start() or when the preparation failed, and then there is
    // nothing to cancel.
    if (download_) download_->cancel();
}

}  // namespace quorvane
