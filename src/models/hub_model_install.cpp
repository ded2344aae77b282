/*
 * Installs a hub model on one worker thread: it fetches the needed files one after another into a
 * staging folder, has the importer turn them into a model file, then removes the staging folder.
 * HubModelInstall is a thin handle; the job's state lives in Shared, which the worker co-owns. The
 * result or the error travels through the future from start(). cancel() reaches the worker through
 * a flag and a pointer to the running download, both under one mutex.
 */
#include "models/hub_model_install.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "download/download.h"
#include "download/download_error.h"

namespace quorvane {

namespace {

namespace fs = std::filesystem;
using whisper_import::WeightType;

// Goes through Qt's file name encoding, and fromPath() goes back the same way, so a path with
// Cyrillic letters survives the round trip.
fs::path toPath(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}
QString fromPath(const fs::path& path) {
    return QFile::decodeName(path.string().c_str());
}

// "openai/whisper-base" -> "base", as the importer names a folder "whisper-base".
std::string modelName(const QString& repository) {
    return whisper_import::modelNameOfFolder(toPath(repository.section(u'/', -1)));
}

// Replacing the slash keeps each staging folder directly under ".downloads"
// ("openai--whisper-base"). The clean-up in run() relies on this when it removes the parent.
QString stagingFolder(const QString& modelsRoot, const QString& repository) {
    QString name = repository;
    name.replace(u'/', QStringLiteral("--"));
    return QDir::cleanPath(QDir(modelsRoot).absoluteFilePath(QStringLiteral(".downloads/") + name));
}

// A staged file left by an earlier job counts only when it is whole and unchanged.
bool alreadyStaged(const QString& path, const HubFile& file) {
    // The size is compared first, so a partial file is turned down without hashing it. A missing
    // file has size 0 and fails one of these two tests.
    QFile staged(path);
    if (staged.size() != file.size || !staged.open(QIODevice::ReadOnly)) return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&staged)) return false;
    // toHex() gives lower-case digits, hence the lowering of the expected checksum.
    return hash.result().toHex() == file.sha256.toLower();
}

// A folder that already exists is not an error, so a later job can enter the staging folder of an
// earlier one.
void makeFolder(const QString& folder) {
    std::error_code error;
    fs::create_directories(toPath(folder), error);
    if (error) {
        throw ModelDownloadError(QStringLiteral("не удалось создать папку «%1»: %2")
                                     .arg(folder, QString::fromLocal8Bit(error.message())));
    }
}

}  // namespace

// The request and the callback are set before the worker starts and only read after that, so they
// need no lock.
struct HubModelInstall::Shared {
    HubModelInstallRequest request;
    Progress progress;
    std::thread worker;
    QFuture<QString> future;
    bool started = false;

    std::mutex mutex;  // guards current and cancelled
    Download* current = nullptr;
    bool cancelled = false;

    // One bar for the job: downloaded bytes, then the import weighted like the weights' size.
    qint64 total = 1;
    // Bytes of the files finished so far, whether fetched by this job or found staged; the file in
    // transfer is not counted.
    qint64 done = 0;
    // Below zero, so that the first report(0.0) passes the test in report() and reaches the
    // callback.
    double shown = -1.0;  // nothing reported yet

    void report(double fraction) {
        // The bar only rises, also when a server makes one file start again.
        fraction = std::clamp(fraction, 0.0, 1.0);
        if (fraction <= shown) return;
        shown = fraction;
        if (progress) progress(fraction);
    }

    QString run();
};

// Does the whole job on the worker thread and returns the model folder. Each failure leaves as an
// exception, which start() stores in the future; the staging folder is then left in place.
QString HubModelInstall::Shared::run() {
    const HubModel& model = request.model;
    const QList<HubFile> files = filesToFetch(model);
    const QString staging = stagingFolder(request.modelsRoot, model.repository);
    const fs::path output = whisper_import::importedModelFile(
        toPath(QDir(request.modelsRoot).absolutePath()), modelName(model.repository), request.type);
    makeFolder(staging);

    qint64 weights = 0;
    // For whisper-tiny the fetched files come to 153,732,858 bytes, of which 151,061,672 are
    // weights. The weights are counted once more for the import, so the download ends at about 50%
    // of the bar.
    for (const HubFile& file : files) {
        total += file.size;
        if (file.path.endsWith(QStringLiteral(".safetensors"))) weights += file.size;
    }
    // At least 1, so the import keeps a share of the bar even when the list holds no weights file.
    const qint64 importShare = std::max<qint64>(weights, 1);
    total += importShare;
    report(0.0);

    for (const HubFile& file : files) {
        const QString destination = QDir(staging).filePath(file.path);
        if (!alreadyStaged(destination, file)) {
            DownloadRequest part;
            part.url = QUrl(ModelDownload::fileUrl(request.endpoint, model.repository, file.path),
                            QUrl::StrictMode);
            part.destination = destination;
            part.expectedSize = file.size;
            part.expectedSha256 = file.sha256;
            // The bytes finished before this file are fixed here, and the callback adds the file's
            // own progress to them.
            const qint64 before = done;
            Download download(std::move(part), [this, before, size = file.size](double fraction) {
                report(double(before + qint64(fraction * double(size))) / double(total));
            });
            {
                // Testing the flag and publishing the pointer under one lock leaves no gap: a
                // cancel() is either seen here or finds this download in current.
                const std::lock_guard lock(mutex);
                if (cancelled) {
                    throw DownloadError(DownloadError::Reason::cancelled,
                                        QStringLiteral("загрузка отменена"));
                }
                current = &download;
            }
            QFuture<QString> transfer = download.start();
            try {
                transfer.waitForFinished();  // rethrows the transfer's error
            } catch (...) {
                // The pointer must be cleared before the exception leaves this block and destroys
                // the download, or cancel() could call a dead object.
                const std::lock_guard lock(mutex);
                current = nullptr;
                throw;
            }
            // This lock is declared after the download and so is released before the download is
            // destroyed.
            const std::lock_guard lock(mutex);
            current = nullptr;
        }
        // Reached for reused files too, so the bar jumps over what an earlier job had already
        // staged.
        done += file.size;
        report(double(done) / double(total));
    }

    whisper_import::ImportOptions options;
    options.type = request.type;
    // By now done covers every file, so total - done is the import's share, and the importer's 0
    // to 1 is spread over the rest of the bar.
    options.progress = [this](double fraction) {
        report(double(done) / double(total) +
               std::clamp(fraction, 0.0, 1.0) * double(total - done) / double(total));
    };
    // The importer polls this, since no download is left for cancel() to stop.
    options.cancelled = [this] {
        const std::lock_guard lock(mutex);
        return cancelled;
    };
    try {
        whisper_import::importFolder(toPath(staging), output, options);
    } catch (const whisper_import::ImportCancelled&) {
        // The same end as a cancelled transfer; the staged files stay for the next job.
        throw DownloadError(DownloadError::Reason::cancelled, QStringLiteral("загрузка отменена"));
    } catch (const whisper_import::ImportError& error) {
        throw ModelDownloadError(QStringLiteral("Модель %1 скачана, но не импортирована: %2")
                                     .arg(model.repository, QString::fromUtf8(error.what())));
    } catch (const std::exception& error) {
        throw ModelDownloadError(QStringLiteral("Не удалось импортировать модель %1: %2")
                                     .arg(model.repository, QString::fromUtf8(error.what())));
    }
    // The originals are not needed once the model file is written.
    std::error_code ignored;
    // Only a successful import gets here. The model file is already in place, so a failed clean-up
    // does not fail the job.
    fs::remove_all(toPath(staging), ignored);
    fs::remove(toPath(QFileInfo(staging).path()), ignored);  // ".downloads", when empty
    report(1.0);
    // The same folder that modelFolder() works out for this root, repository and type.
    return QDir::cleanPath(fromPath(output.parent_path()));
}

HubModelInstall::HubModelInstall(HubModelInstallRequest request, Progress progress)
    : shared_(std::make_shared<Shared>()) {
    shared_->request = std::move(request);
    shared_->progress = std::move(progress);
}

// The join matters: the worker holds its own reference to Shared, and if that were the last one,
// the thread would destroy its own joinable std::thread, which ends the process.
HubModelInstall::~HubModelInstall() {
    cancel();
    if (shared_->worker.joinable()) shared_->worker.join();
}

// An object runs one job. After a failure or a cancel this still returns the old future, so
// another try needs a new object.
QFuture<QString> HubModelInstall::start() {
    if (shared_->started) return shared_->future;
    shared_->started = true;
    QPromise<QString> promise;
    shared_->future = promise.future();
    // Started before the thread exists, so the caller gets a future that already counts as
    // running.
    promise.start();
    shared_->worker = std::thread([shared = shared_, promise = std::move(promise)]() mutable {
        try {
            promise.addResult(shared->run());
        } catch (...) {
            promise.setException(std::current_exception());
        }
        // Follows a result and an exception alike, so that whoever waits on the future is
        // released.
        promise.finish();
    });
    return shared_->future;
}

// The flag is set even when no download is running: run() tests it before the next transfer and
// the importer polls it. It is not reset, so a cancel() before start() also counts.
void HubModelInstall::cancel() {
    const std::lock_guard lock(shared_->mutex);
    shared_->cancelled = true;
    if (shared_->current) shared_->current->cancel();
}

QString HubModelInstall::modelFolder(const QString& modelsRoot, const QString& repository,
                                     WeightType type) {
    return QDir::cleanPath(
        fromPath(whisper_import::importedModelFile(toPath(QDir(modelsRoot).absolutePath()),
                                                   modelName(repository), type)
                     .parent_path()));
}

// Keeps the order of the model's own list and passes over needed names the list lacks, without an
// error. Of the seven files listed for whisper-tiny it picks five, leaving out vocab.json and
// merges.txt.
QList<HubFile> HubModelInstall::filesToFetch(const HubModel& model) {
    // The importer reads tokenizer.json when there is one, else vocab.json with
    // added_tokens.json; merges.txt and the other tokenizer files it never reads.
    const bool tokenizerJson =
        std::any_of(model.files.begin(), model.files.end(),
                    [](const auto& f) { return f.path == QLatin1String("tokenizer.json"); });
    QStringList needed{QStringLiteral("config.json"), QStringLiteral("generation_config.json"),
                       QStringLiteral("preprocessor_config.json"),
                       QStringLiteral("model.safetensors")};
    if (tokenizerJson) {
        needed << QStringLiteral("tokenizer.json");
    } else {
        needed << QStringLiteral("vocab.json") << QStringLiteral("added_tokens.json");
    }
    QList<HubFile> files;
    for (const HubFile& file : model.files) {
        if (needed.contains(file.path)) files << file;
    }
    return files;
}

}  // namespace quorvane
