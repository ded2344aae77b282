/*
 * Decides which model folder is in use and reports its progress in the app state. rescan(),
 * chooseRoot() and a finished download refresh the discovered list and go on to load(), which
 * hands the folder to the transcriber. Results from other threads return through queued calls or
 * continuations bound to this object. The counters loadRequest_ and downloadRun_ are raised at
 * each start, and whatever comes back with an older number is ignored.
 */
#include "core/model_manager.h"

#include <QDir>

#include "core/app_parts.h"
#include "core/error_text.h"
#include "core/model_download.h"
#include "core/model_store.h"

namespace quorvane {

ModelManager::ModelManager(AppState& app, AppState::Parts& parts,
                           std::optional<QString> bundledRoot)
    : app_(app), parts_(parts), bundledRoot_(std::move(bundledRoot)) {}

ModelManager::~ModelManager() {
    // Cancels and waits for the transfer's thread while its posts can still be dropped here.
    download_.reset();
}

QStringList ModelManager::discoverAll(const QString& root) const {
    return ModelStore::discoverAll(root, bundledRoot_);
}

void ModelManager::rescan(bool autoLoad) {
    app_.setDiscoveredModels(discoverAll(app_.modelsRoot()));
    if (!autoLoad) return;
    // Automatic loading acts only when there is no model state yet: a model that is loading, ready
    // or failed is left as it is.
    if (app_.modelState().kind != ModelState::Kind::none) return;
    // The remembered folder takes precedence but is checked first, as it may have been removed or
    // emptied since. Failing that, the first discovered folder is used, with those under the
    // user's root listed before the bundled ones.
    if (!app_.modelFolder().isEmpty() && ModelStore::isModelFolder(app_.modelFolder())) {
        load(app_.modelFolder());
    } else if (!app_.discoveredModels().isEmpty()) {
        load(app_.discoveredModels().first());
    } else {
        app_.setStatus(
            QStringLiteral("Модель распознавания не найдена: откройте «Модели и языки»"));
    }
}

void ModelManager::load(const QString& folder) {
    app_.setModelFolder(folder);
    const QString name = ModelStore::displayName(folder);
    // With A loaded as request 1 and B as request 2, a late end of A finds 1 != 2 and returns, so
    // the name and state of B stay.
    const quint64 request = ++loadRequest_;
    app_.setModelState(ModelState::loading(name));
    app_.setStatus(QStringLiteral("Загружаю модель ") + name +
                   QStringLiteral("… (первый запуск может занять несколько минут)"));
    parts_.transcriber.load(folder).then(this, [this, request, name](QFuture<void> done) {
        if (request != loadRequest_) return;
        try {
            done.waitForFinished();  // rethrows the load's error
        } catch (...) {
            const QString description = errorText(std::current_exception());
            app_.setModelState(ModelState::failed(description));
            app_.setStatus(QStringLiteral("Не удалось загрузить модель: ") + description);
            return;
        }
        app_.setModelState(ModelState::ready(name));
        app_.setStatus(QStringLiteral("Модель ") + name + QStringLiteral(" готова"));
    });
}

void ModelManager::chooseRoot(const QString& folder) {
    if (folder.isEmpty()) return;
    app_.setModelsRoot(folder);
    app_.setDiscoveredModels(discoverAll(folder));
    // Unlike rescan(), this loads even if a model is already in use. The list includes bundled
    // models, so the first one can be bundled when the chosen folder holds none.
    if (!app_.discoveredModels().isEmpty()) {
        load(app_.discoveredModels().first());
    } else {
        app_.setStatus(QStringLiteral("В этой папке нет модели Whisper (ищу файл ggml-*.bin)"));
    }
}

void ModelManager::download(const QString& variant) {
    // The progress value doubles as the busy flag: it is set just below, before the transfer
    // starts, and cleared when the run ends.
    if (app_.downloadProgress()) return;  // one at a time
    app_.setDownloadProgress(0.0);
    app_.setStatus(QStringLiteral("Скачиваю модель ") + variant + QStringLiteral("…"));
    const quint64 run = ++downloadRun_;
    // Called on the transfer's thread, so it only posts; the app state is touched when the post
    // runs on this object's thread.
    auto progress = [this, run](double fraction) {
        QMetaObject::invokeMethod(
            this,
            [this, run, fraction] {
                // An update that arrives after the end must not bring the bar back.
                if (run == downloadRun_ && app_.downloadProgress()) {
                    app_.setDownloadProgress(fraction);
                }
            },
            Qt::QueuedConnection);
    };
    download_ = std::make_unique<ModelDownload>(variant, app_.modelsRoot(), progress);
    // The one ending for success and failure; a null error means success. Progress is cleared
    // first, which makes late updates ineffective and allows the next download. The list is
    // refreshed before load() so that it already contains the new folder.
    auto finished = [this, run](const QString& folder, std::exception_ptr error) {
        if (run != downloadRun_) return;
        app_.setDownloadProgress(std::nullopt);
        if (error) {
            app_.setStatus(QStringLiteral("Не удалось скачать: ") + errorText(error));
            return;
        }
        app_.setDiscoveredModels(discoverAll(app_.modelsRoot()));
        load(folder);
    };
    QFuture<QString> future;
    try {
        future = download_->start();
    } catch (...) {
        // start() reports its own ModelDownloadError through the future; anything else it throws
        // is caught here, so the progress does not stay set and block later downloads.
        finished({}, std::current_exception());
        return;
    }
    // Taking the future rather than its value makes this run after a failure too; result() then
    // rethrows the error.
    future.then(this, [finished](QFuture<QString> done) {
        try {
            finished(done.result(), nullptr);
        } catch (...) {
            finished({}, std::current_exception());
        }
    });
}

void ModelManager::cancelDownload() {
    // This only asks the transfer to stop. Progress and status change when its future fails and
    // reaches finished.
    if (download_ && app_.downloadProgress()) download_->cancel();
}

}  // namespace quorvane
