/*
 * Finds models under a root folder, loads one into the transcriber and downloads new ones,
 * reporting each step by signal. Results are not stored here: a signal goes out and the code then
 * reads the same value back from state_, so the receiver must have stored it before the emit
 * returns. A finished download ends in load(), as does a successful chooseRoot(). Loads and
 * downloads are numbered, so that results of a superseded one are ignored.
 */
#include "core/model_manager.h"

#include <QDir>

#include "adapters/transcriber.h"
#include "core/error_text.h"
#include "core/settings.h"
#include "core/working_state.h"
#include "models/hub_model_install.h"
#include "models/model_download.h"
#include "models/model_store.h"

namespace quorvane {

ModelManager::ModelManager(Settings& settings, const WorkingState& state, Transcriber& transcriber,
                           std::optional<QString> bundledRoot)
    : settings_(settings),
      state_(state),
      transcriber_(transcriber),
      bundledRoot_(std::move(bundledRoot)) {}

ModelManager::~ModelManager() {
    // Cancels and waits for the transfer's thread while its posts can still be dropped here.
    download_.reset();
    install_.reset();
}

QStringList ModelManager::discoverAll(const QString& root) const {
    return ModelStore::discoverAll(root, bundledRoot_);
}

// The list is published even without autoLoad. Automatic loading needs the kind `none`, so a model
// that is loading, ready or failed is left as it is.
void ModelManager::rescan(bool autoLoad) {
    emit discoveredModelsChanged(discoverAll(settings_.text(Setting::modelsRoot)));
    if (!autoLoad) return;
    if (state_.modelState.kind != ModelState::Kind::none) return;
    // A real model placed or downloaded since the last run takes over from the demo model.
    if (const auto folder = ModelStore::startupModel(settings_.text(Setting::modelFolder),
                                                     state_.discoveredModels)) {
        load(*folder);
    } else {
        emit statusChanged(
            QStringLiteral("Модель распознавания не найдена: откройте «Модели и языки»"));
    }
}

void ModelManager::load(const QString& folder) {
    // Stored before the result is known, so the folder stays the chosen one even when the load
    // fails.
    settings_.set(Setting::modelFolder, folder);
    const QString name = ModelStore::displayName(folder);
    // With two quick calls the first gets 1 and the second 2. When the first ends, 1 != 2 and it
    // reports neither success nor error over the second one's state.
    const quint64 request = ++loadRequest_;
    emit modelStateChanged(ModelState::loading(name));
    emit statusChanged(QStringLiteral("Загружаю модель ") + name +
                       QStringLiteral("… (первый запуск может занять несколько минут)"));
    // With `this` as context the continuation runs on this object's thread and is dropped if the
    // object is gone.
    transcriber_.load(folder).then(this, [this, request, name](QFuture<void> done) {
        if (request != loadRequest_) return;
        try {
            done.waitForFinished();  // rethrows the load's error
        } catch (...) {
            const QString description = errorText(std::current_exception());
            emit modelStateChanged(ModelState::failed(description));
            emit statusChanged(QStringLiteral("Не удалось загрузить модель: ") + description);
            return;
        }
        emit modelStateChanged(ModelState::ready(name));
        emit statusChanged(QStringLiteral("Модель ") + name + QStringLiteral(" готова"));
    });
}

void ModelManager::chooseRoot(const QString& folder) {
    if (folder.isEmpty()) return;
    settings_.set(Setting::modelsRoot, folder);
    emit discoveredModelsChanged(discoverAll(folder));
    if (!state_.discoveredModels.isEmpty()) {
        load(state_.discoveredModels.first());
    } else {
        emit statusChanged(QStringLiteral("В этой папке нет модели Whisper (ищу файл ggml-*.bin)"));
    }
}

void ModelManager::download(const QString& variant) {
    // Tests whether a value is present, not its size: 0.0 already counts as a running download.
    if (state_.downloadProgress) return;  // one at a time
    emit downloadProgressChanged(0.0);
    // A hub model is imported after its download: the bar covers both, and so does the line.
    emit statusChanged(ModelDownload::findHubModel(variant)
                           ? QStringLiteral("Скачиваю и устанавливаю модель ") + variant +
                                 QStringLiteral("…")
                           : QStringLiteral("Скачиваю модель ") + variant + QStringLiteral("…"));
    const quint64 run = ++downloadRun_;
    // May be called from the transfer's thread, so it touches no state itself and posts the
    // fraction to this object's thread.
    auto progress = [this, run](double fraction) {
        QMetaObject::invokeMethod(
            this,
            [this, run, fraction] {
                // An update that arrives after the end must not bring the bar back.
                if (run == downloadRun_ && state_.downloadProgress) {
                    emit downloadProgressChanged(fraction);
                }
            },
            Qt::QueuedConnection);
    };
    auto finished = [this, run](const QString& folder, std::exception_ptr error) {
        if (run != downloadRun_) return;
        // Clearing the progress comes first on both outcomes, since a value left behind would make
        // download() refuse every later call.
        emit downloadProgressChanged(std::nullopt);
        if (error) {
            emit statusChanged(QStringLiteral("Не удалось скачать: ") + errorText(error));
            return;
        }
        emit discoveredModelsChanged(discoverAll(settings_.text(Setting::modelsRoot)));
        load(folder);
    };
    QFuture<QString> future;
    try {
        // Both old transfers go before a new one is made, so at most one of the two pointers is
        // set afterwards.
        install_.reset();
        download_.reset();
        if (const HubModel* model = ModelDownload::findHubModel(variant)) {
            HubModelInstallRequest request{*model, settings_.text(Setting::modelsRoot),
                                           ModelDownload::configuredEndpoint()};
            install_ = std::make_unique<HubModelInstall>(std::move(request), progress);
            future = install_->start();
        } else {
            download_ = std::make_unique<ModelDownload>(
                variant, settings_.text(Setting::modelsRoot), progress);
            future = download_->start();
        }
    } catch (...) {
        // A transfer that could not even start ends the same way as one that failed later, so the
        // bar set above is cleared.
        finished({}, std::current_exception());
        return;
    }
    future.then(this, [finished](QFuture<QString> done) {
        try {
            // result() rethrows the transfer's error, which the catch turns into the failure
            // report.
            finished(done.result(), nullptr);
        } catch (...) {
            finished({}, std::current_exception());
        }
    });
}

// Publishes nothing itself: the progress is cleared when the transfer's future ends and `finished`
// runs.
void ModelManager::cancelDownload() {
    if (!state_.downloadProgress) return;
    if (download_) download_->cancel();
    if (install_) install_->cancel();
}

}  // namespace quorvane
