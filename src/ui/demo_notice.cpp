/*
 * Tells the user that the demo model is in use and offers to download the recommended one.
 * Visibility, button and optional progress bar are all worked out afresh in update() from the
 * app's settings and working state, so it does not matter which of the connected changes arrives
 * first. The static helpers turn a repository name into a readable name and a label with the
 * download size.
 */
#include "ui/demo_notice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

#include "core/app_state.h"
#include "models/hub_model_install.h"
#include "models/model_download.h"
#include "models/model_store.h"
#include "ui/setting_link.h"
#include "ui/widgets/theme.h"

namespace quorvane {

namespace {

// The bar counts in whole steps, so a fraction is scaled to this range: 0.437 becomes step 437.
constexpr int progressSteps = 1000;
constexpr int progressWidth = 120;

}  // namespace

DemoNotice::DemoNotice(AppState* app, bool withProgress, QWidget* parent)
    : QWidget(parent), app_(app) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    text_ = new QLabel(QString::fromUtf8(text), this);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setInk(text_, Theme::Ink::orange);
    const QString repository = QString::fromLatin1(ModelDownload::recommendedRepository);
    const QString name = hubModelName(repository);
    download_ = new QPushButton(QStringLiteral("Скачать ") + name, this);
    download_->setAccessibleName(QStringLiteral("Скачать рекомендуемую модель ") + name);
    // The tooltip needs the model's file list, so it is set only when the repository is found
    // among the known models; the button works from the repository name either way.
    if (const HubModel* model = ModelDownload::findHubModel(repository)) {
        download_->setToolTip(hubModelLabel(*model));
    }
    layout->addWidget(text_, 1);
    if (withProgress) {
        progress_ = new QProgressBar(this);
        progress_->setRange(0, progressSteps);
        progress_->setTextVisible(false);
        progress_->setFixedWidth(progressWidth);
        progress_->setAccessibleName(QStringLiteral("Загрузка модели"));
        layout->addWidget(progress_, 0, Qt::AlignVCenter);
    }
    layout->addWidget(download_, 0, Qt::AlignVCenter);
    connect(download_, &QPushButton::clicked, this,
            [this, repository] { app_->downloadModel(repository); });
    // These three sources cover what update() reads: the chosen folder, the state of the model and
    // the progress of a download.
    followSettings(app_, this, {Setting::modelFolder}, [this] { update(); });
    connect(app_, &AppState::modelStateChanged, this, &DemoNotice::update);
    connect(app_, &AppState::downloadProgressChanged, this, &DemoNotice::update);
    update();
}

// Choosing the demo folder is not enough: the model must also be ready or on its way, so in any
// other state the notice stays hidden.
bool DemoNotice::demoInUse(const AppState& app) {
    const ModelState::Kind kind = app.working().modelState.kind;
    return ModelStore::isDemo(app.settings().text(Setting::modelFolder)) &&
           (kind == ModelState::Kind::ready || kind == ModelState::Kind::loading);
}

// Takes what follows the last slash, so "owner/whisper-small" becomes "Whisper small"; a name
// without a slash is used whole.
QString DemoNotice::hubModelName(const QString& repository) {
    return repository.section(u'/', -1).replace(QStringLiteral("whisper-"),
                                                QStringLiteral("Whisper "));
}

QString DemoNotice::hubModelLabel(const HubModel& model) {
    qint64 bytes = 0;
    for (const HubFile& file : HubModelInstall::filesToFetch(model)) bytes += file.size;
    QString note;
    // Tested before the endings, so a recommended model whose name ends in "-base" or "-tiny"
    // still gets the recommendation as its note.
    if (model.repository == QLatin1String(ModelDownload::recommendedRepository)) {
        note = QStringLiteral(" — рекомендуется для 2 ядер");
    } else if (model.repository.endsWith(QStringLiteral("-tiny"))) {
        note = QStringLiteral(" — самая быстрая, ошибается чаще всех");
    } else if (model.repository.endsWith(QStringLiteral("-base"))) {
        note = QStringLiteral(" — быстрее, но ошибается чаще");
    }
    // Decimal megabytes, rounded to the nearest ten: 487,600,000 bytes give 48.76, then 49, and
    // are shown as 490.
    return hubModelName(model.repository) + note +
           QStringLiteral(", загрузка ~%1 МБ").arg(qRound(double(bytes) / 1e6 / 10.0) * 10);
}

// A progress value, even 0.0, means a download is running, so the button is disabled to keep a
// second one from being started here. Without a value the bar is hidden and set back to 0.
void DemoNotice::update() {
    setVisible(demoInUse(*app_));
    const std::optional<double> progress = app_->working().downloadProgress;
    download_->setEnabled(!progress);
    // The bar exists only when the notice was built with progress. Clamping keeps a fraction such
    // as 1.02 at step 1000, since QProgressBar ignores values outside its range.
    if (progress_) {
        progress_->setVisible(progress.has_value());
        progress_->setValue(qRound(std::clamp(progress.value_or(0.0), 0.0, 1.0) * progressSteps));
    }
}

}  // namespace quorvane
