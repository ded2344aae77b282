/*
 * Builds a settings dialog with three panels: picking or downloading a speech model, preparing
 * offline translation packs, and tuning sliders with a voice choice. Control runs in a loop: a
 * widget passes the user's choice to AppState or its settings, and the change signals that come
 * back run the update methods, which redraw from the app's current data. The constructor builds
 * the panels, connects the signals and then runs each update once; showing the dialog asks the app
 * to look again at models and packs.
 */
#include "ui/settings_view.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "core/app_state.h"
#include "core/radio_models.h"
#include "models/model_download.h"
#include "models/model_store.h"
#include "ui/demo_notice.h"
#include "ui/pack_row_view.h"
#include "ui/setting_link.h"
#include "ui/sheet_fields.h"
#include "ui/widgets/code_picker.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/panel.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/symbol_label.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tint_button.h"

namespace quorvane {

using SheetFields::callout;
using SheetFields::formRow;

namespace {

// QSlider holds whole numbers, so a setting is multiplied by its scale on the way in and divided
// by it on the way out: 9.8 dB is position 980.
constexpr int sensitivityScale = 100;  // slider steps per dB
constexpr int rateScale = 1000;        // slider steps per unit of rate
constexpr int downloadSteps = 1000;
constexpr int downloadBarWidth = 160;

// Truncation towards zero, as whole numbers are shown ("9.8" reads 9).
QString wholeNumber(double value) {
    // Casting NaN or infinity to an integer is undefined, so these are printed as they are.
    if (!std::isfinite(value)) return QString::number(value);
    return QString::number(static_cast<long long>(std::trunc(value)));
}

QSlider* slider(QWidget* parent, int minimum, int maximum, const QString& name) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setRange(minimum, maximum);
    s->setAccessibleName(name);
    return s;
}

// The label is styled before it is measured, because the widths depend on its font. `widest` lists
// candidates, and the longest of them in pixels sets the minimum width.
QLabel* valueText(QWidget* parent, const QStringList& widest) {
    auto* label = new QLabel(parent);
    Theme::setTextStyle(label, Theme::TextStyle::caption);
    Theme::setSecondary(label);
    int w = 0;
    for (const QString& text : widest)
        w = std::max(w, label->fontMetrics().horizontalAdvance(text));
    // Room for the longest value, so the sliders do not move while dragging.
    label->setMinimumWidth(w + 2);
    return label;
}

// Signals are blocked because valueChanged writes the setting. Without that, merely showing a
// stored value would replace it with its rounded or clamped form: a rate of 0.4567 becomes
// position 457 and would be saved back as 0.457. Clamping comes before rounding, so a huge value
// cannot overflow the integer.
void setSliderQuietly(QSlider* s, double value) {
    const QSignalBlocker blocker(s);
    s->setValue(static_cast<int>(
        std::lround(std::clamp(value, double(s->minimum()), double(s->maximum())))));
}

}  // namespace

QString SettingsView::sensitivityValueText(double dB) {
    return wholeNumber(dB) + QStringLiteral(" дБ над шумом");
}

QString SettingsView::pttDelayValueText(double seconds) {
    return wholeNumber(seconds) + QStringLiteral(" с (успеть нажать PTT)");
}

// The limits belong to the faster word: exactly 0.42 reads "средне" and exactly 0.5 reads
// "быстро".
QString SettingsView::speechRateValueText(double rate) {
    if (rate < 0.42) return QStringLiteral("медленно");
    if (rate < 0.5) return QStringLiteral("средне");
    return QStringLiteral("быстро");
}

SettingsView::SettingsView(AppState* app, QWidget* parent) : QDialog(parent), app_(app) {
    // The panels are built through this callback, and the update calls at the end of the
    // constructor use the widgets it creates, so the frame has to come before them.
    SheetFields::frame(
        this, QStringLiteral("Модели и языки"),
        [this] {
            return QList<QWidget*>{buildRecognition(), buildPacks(), buildTuning()};
        },
        &done_);

    followSettings(app_, this, {Setting::modelsRoot, Setting::modelFolder},
                   [this] { updateModels(); });
    connect(app_, &AppState::discoveredModelsChanged, this, &SettingsView::updateModels);
    connect(app_, &AppState::modelStateChanged, this, &SettingsView::updateModelState);
    connect(app_, &AppState::downloadProgressChanged, this, &SettingsView::updateDownload);
    connect(app_, &AppState::packStatusChanged, this, &SettingsView::updatePacks);
    // A pack row shows its status together with the preparation and its progress, so a change in
    // any of the three goes through the same update.
    connect(app_, &AppState::prepConfigChanged, this, &SettingsView::updatePacks);
    connect(app_, &AppState::packProgressChanged, this, &SettingsView::updatePacks);
    followSettings(
        app_, this,
        {Setting::sensitivity, Setting::pttDelay, Setting::speechRate, Setting::voiceEngine},
        [this] { updateTuning(); });
    // The signals report later changes only; these calls fill the widgets with what the app holds
    // now.
    updateModels();
    updateModelState();
    updateDownload();
    updatePacks();
    updateTuning();
}

QWidget* SettingsView::buildRecognition() {
    auto* box = new Panel(QStringLiteral("Распознавание речи (Whisper)"), 4, this);
    QVBoxLayout* body = box->body();
    body->setSpacing(8);

    auto* rootRow = new QHBoxLayout;
    root_ = new ElidedLabel(Qt::ElideMiddle, box);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(Theme::font(Theme::TextStyle::callout).pointSizeF());
    root_->setFont(mono);
    chooseFolder_ = new QPushButton(QStringLiteral("Указать путь…"), box);
    chooseFolder_->setAccessibleName(QStringLiteral("Указать папку моделей"));
    rootRow->addWidget(root_, 1);
    rootRow->addWidget(chooseFolder_);
    body->addLayout(rootRow);
    connect(chooseFolder_, &QPushButton::clicked, this, &SettingsView::chooseModelsRoot);

    // The label and the picker share a widget, not just a layout, so that updateModels can hide
    // both with one call.
    pickerRow_ = new QWidget(box);
    auto* pickerLayout = new QHBoxLayout(pickerRow_);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    auto* pickerLabel = new QLabel(QStringLiteral("Модель"), pickerRow_);
    models_ = new CodePicker(QStringLiteral("Модель"), pickerRow_);
    pickerLabel->setBuddy(models_);
    pickerLayout->addWidget(pickerLabel);
    pickerLayout->addWidget(models_, 1);
    body->addWidget(pickerRow_);
    // The code of an entry is its model folder, so a choice hands that folder straight to
    // loadModel.
    connect(models_, &CodePicker::codeChosen, app_, &AppState::loadModel);

    noModels_ = callout(box,
                        QStringLiteral("В этой папке моделей нет. Положите туда готовую модель "
                                       "(папку с файлом ggml-*.bin) или скачайте ниже."),
                        true);
    body->addWidget(noModels_);

    auto* stateRow = new QHBoxLayout;
    stateRow->setSpacing(6);
    stateSpinner_ = new Spinner(12, box);
    const int symbolSide = QFontMetrics(Theme::font(Theme::TextStyle::body)).height();
    // The colour here is only a starting value; updateModelState takes it from the palette again
    // whenever a model is ready.
    stateSymbol_ = new SymbolLabel(Symbol::okCircle, Theme::tone(Theme::Tone::green, palette()),
                                   symbolSide, box);
    stateText_ = new QLabel(box);
    stateText_->setWordWrap(true);
    stateText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stateRow->addWidget(stateSpinner_);
    stateRow->addWidget(stateSymbol_);
    stateRow->addWidget(stateText_, 1);
    body->addLayout(stateRow);
    // Said for as long as the demo model is in use, with the download that replaces it; the
    // download's bar is the one below.
    demoNotice_ = new DemoNotice(app_, false, box);
    body->addWidget(demoNotice_);

    auto* downloadRow = new QHBoxLayout;
    download_ = new QPushButton(QStringLiteral("Скачать модель (нужен интернет)"), box);
    auto* menu = new QMenu(download_);
    // Both groups of the menu end in downloadModel: the first passes a repository, the second a
    // variant's name. Each action captures its own copy, as the loop variable is gone by the time
    // the action is triggered.
    for (const HubModel& model : ModelDownload::transformersModels()) {
        menu->addAction(DemoNotice::hubModelLabel(model), this,
                        [this, name = model.repository] { app_->downloadModel(name); });
    }
    menu->addSeparator();
    for (const ModelVariant& variant : ModelDownload::variants()) {
        menu->addAction(variant.label, this,
                        [this, name = variant.name] { app_->downloadModel(name); });
    }
    download_->setMenu(menu);
    downloadBar_ = new QProgressBar(box);
    downloadBar_->setRange(0, downloadSteps);
    downloadBar_->setTextVisible(false);
    downloadBar_->setFixedWidth(downloadBarWidth);
    downloadBar_->setAccessibleName(QStringLiteral("Загрузка модели"));
    downloadRow->addWidget(download_);
    downloadRow->addWidget(downloadBar_);
    downloadRow->addStretch(1);
    body->addLayout(downloadRow);

    return box;
}

QWidget* SettingsView::buildPacks() {
    auto* box = new Panel(QStringLiteral("Языковые пакеты перевода (офлайн)"), 4, this);
    QVBoxLayout* body = box->body();
    body->setSpacing(8);
    body->addWidget(callout(
        box, QStringLiteral("Скачиваются один раз, потом перевод работает без интернета."), true));
    // Starts empty; updatePacks adds, moves and removes the rows. It is a layout of its own so
    // that row indexes start at 0, whatever else the panel holds.
    packList_ = new QVBoxLayout;
    packList_->setSpacing(8);
    body->addLayout(packList_);
    refreshPacks_ = new TintButton(TintButton::Look::borderless, box);
    refreshPacks_->setText(QStringLiteral("Обновить статус"));
    refreshPacks_->setAccessibleName(QStringLiteral("Обновить статус языковых пакетов"));
    body->addWidget(refreshPacks_, 0, Qt::AlignLeft);
    connect(refreshPacks_, &QPushButton::clicked, this, [this] { app_->refreshPackStatus(); });
    return box;
}

QWidget* SettingsView::buildTuning() {
    auto* box = new Panel(QStringLiteral("Тонкая настройка"), 4, this);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    // The slider limits come from the descriptions of the settings. The range is dereferenced
    // directly, so these three settings must each be described with one.
    const SettingRange sensitivity = *describe(Setting::sensitivity).range;
    const SettingRange pttDelay = *describe(Setting::pttDelay).range;
    const SettingRange speechRate = *describe(Setting::speechRate).range;
    sensitivity_ = slider(box, qRound(sensitivity.minimum * sensitivityScale),
                          qRound(sensitivity.maximum * sensitivityScale),
                          QStringLiteral("Чувствительность к речи"));
    // The delay needs no scale: one slider step is one second, with a tick at each.
    pttDelay_ = slider(box, qRound(pttDelay.minimum), qRound(pttDelay.maximum),
                       QStringLiteral("Пауза перед передачей"));
    pttDelay_->setPageStep(1);
    pttDelay_->setTickPosition(QSlider::TicksBelow);
    pttDelay_->setTickInterval(1);
    speechRate_ = slider(box, qRound(speechRate.minimum * rateScale),
                         qRound(speechRate.maximum * rateScale), QStringLiteral("Скорость голоса"));
    speechRate_->setSingleStep(qRound(speechRate.step * rateScale));
    // In slider steps: 50 is 0.05 of rate, and the 200 used for sensitivity below is 2 dB.
    speechRate_->setPageStep(50);
    sensitivity_->setSingleStep(qRound(sensitivity.step * sensitivityScale));
    sensitivity_->setPageStep(200);
    sensitivityText_ = valueText(box, {sensitivityValueText(sensitivity.maximum)});
    pttDelayText_ = valueText(box, {pttDelayValueText(pttDelay.maximum)});
    // The rate is shown as a word, and the longest word need not belong to the highest rate:
    // "медленно" is longer than "быстро". So the minimum and the default are measured as well as
    // the maximum.
    speechRateText_ =
        valueText(box, {speechRateValueText(speechRate.minimum),
                        speechRateValueText(Settings::defaultValue(Setting::speechRate).toDouble()),
                        speechRateValueText(speechRate.maximum)});
    const QList<std::tuple<QString, QSlider*, QLabel*>> rows = {
        {QStringLiteral("Чувствительность к речи"), sensitivity_, sensitivityText_},
        {QStringLiteral("Пауза перед передачей"), pttDelay_, pttDelayText_},
        {QStringLiteral("Скорость голоса"), speechRate_, speechRateText_}};
    int r = 0;
    for (const auto& [text, control, value] : rows) {
        auto* label = new QLabel(text, box);
        label->setBuddy(control);
        grid->addWidget(label, r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(control, r, 1);
        grid->addWidget(value, r, 2, Qt::AlignLeft | Qt::AlignVCenter);
        ++r;
    }
    // Spare width goes to the sliders, while the captions and values keep their natural size.
    grid->setColumnStretch(1, 1);
    box->body()->addLayout(grid);

    voiceEngine_ = new CodePicker(QStringLiteral("Голос ответов"), box);
    voiceEngine_->addCode(
        QStringLiteral("Самый разборчивый (Festival для английского и итальянского)"),
        QStringLiteral("auto"));
    voiceEngine_->addCode(QStringLiteral("espeak-ng для всех языков"), QStringLiteral("espeak"));
    box->body()->addWidget(formRow(box, QStringLiteral("Голос ответов"), voiceEngine_));
    connect(voiceEngine_, &CodePicker::codeChosen, this, assignSetting(app_, Setting::voiceEngine));

    // The sliders are connected only after their ranges are set. setRange moves the value into the
    // range and emits valueChanged, so a slider connected earlier could overwrite the stored
    // setting with its minimum while the dialog is being built.
    connect(sensitivity_, &QSlider::valueChanged, this, [this](int v) {
        app_->settings().set(Setting::sensitivity, double(v) / sensitivityScale);
    });
    connect(pttDelay_, &QSlider::valueChanged, this,
            [this](int v) { app_->settings().set(Setting::pttDelay, double(v)); });
    connect(speechRate_, &QSlider::valueChanged, this,
            [this](int v) { app_->settings().set(Setting::speechRate, double(v) / rateScale); });
    return box;
}

// The constructor shows only what the app already knows; looking again is left to this event, so
// it is repeated each time the dialog is shown.
void SettingsView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // What is on disk may have changed since the sheet was last open; nothing is loaded here.
    app_->rescanModels(false);
    app_->refreshPackStatus();
}

void SettingsView::chooseModelsRoot() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, AppState::modelsRootDialogTitle(), app_->settings().modelsRoot());
    // Cancelling the dialog returns an empty string, and the current folder is then kept. The path
    // label is not touched here: it follows the modelsRoot setting through updateModels.
    if (!folder.isEmpty()) app_->chooseModelsRoot(folder);
}

void SettingsView::updateModels() {
    root_->setText(app_->settings().modelsRoot());
    const QStringList& folders = app_->working().discoveredModels;
    {
        // codeChosen is connected to loadModel, so signals are held back while the list is emptied
        // and refilled; rebuilding the list must not count as the user's choice.
        const QSignalBlocker blocker(models_);
        models_->clear();
        for (const QString& folder : folders)
            models_->addCode(ModelStore::displayName(folder), folder);
    }
    // Set after the refill, because clearing the list drops the entries the selection referred to.
    models_->setCode(app_->settings().modelFolder());
    // Exactly one of the two is visible: the picker when there are folders, the hint when there
    // are none.
    pickerRow_->setVisible(!folders.isEmpty());
    noModels_->setVisible(folders.isEmpty());
    fitHeight();
}

void SettingsView::updateModelState() {
    const ModelState& state = app_->working().modelState;
    const QPalette& pal = palette();
    // Spinner and symbol are never shown together, and for a failed or missing model the row is
    // text alone.
    stateSpinner_->setVisible(state.kind == ModelState::Kind::loading);
    stateSymbol_->setVisible(state.kind == ModelState::Kind::ready);
    QColor color = pal.color(QPalette::WindowText);
    // The font is reset before the switch because the failed state picks a different one, which
    // would otherwise remain when the state changes again.
    stateText_->setFont(Theme::font(Theme::TextStyle::body));
    switch (state.kind) {
        case ModelState::Kind::loading:
            stateText_->setText(QStringLiteral("Загружаю ") + state.text + QStringLiteral("…"));
            break;
        case ModelState::Kind::ready:
            color = Theme::tone(Theme::Tone::green, pal);
            stateSymbol_->setSymbol(Symbol::okCircle, color);
            stateText_->setText(QStringLiteral("Готово: ") + state.text);
            break;
        case ModelState::Kind::failed:
            color = Theme::tone(Theme::Tone::red, pal);
            stateText_->setFont(Theme::font(Theme::TextStyle::callout));
            stateText_->setText(state.text);
            break;
        case ModelState::Kind::none:
            color = Theme::tone(Theme::Tone::orange, pal);
            stateText_->setText(QStringLiteral("Модель не загружена"));
            break;
    }
    // Applied once after the switch. Loading sets no colour of its own and so keeps the ordinary
    // text colour.
    Theme::setForeground(stateText_, color);
    fitHeight();
}

void SettingsView::updateDownload() {
    const std::optional<double> progress = app_->working().downloadProgress;
    // An empty optional means no download is running. A value of 0.0 is already a download, so the
    // button is disabled and the bar shown from the very start.
    download_->setEnabled(!progress);
    downloadBar_->setVisible(progress.has_value());
    // The fraction is clamped and then scaled to the bar's steps: 0.2537 gives 254, and 1.3 gives
    // 1000.
    downloadBar_->setValue(qRound(std::clamp(progress.value_or(0.0), 0.0, 1.0) * downloadSteps));
    fitHeight();
}

// Reads the rows from the layout and not from packRows_, because a hash has no order and the
// layout has the one on screen. Items that hold no PackRowView are skipped by the cast.
QList<PackRowView*> SettingsView::packRows() const {
    QList<PackRowView*> rows;
    for (int i = 0; i < packList_->count(); ++i) {
        if (auto* row = qobject_cast<PackRowView*>(packList_->itemAt(i)->widget())) rows << row;
    }
    return rows;
}

void SettingsView::updatePacks() {
    // Rows are kept by their pair, so a refresh that changes one state keeps the others (and
    // the keyboard focus on them) in place.
    const QList<PackRow>& rows = app_->working().packStatus;
    QHash<QString, PackRowView*> kept;
    for (int i = 0; i < rows.size(); ++i) {
        const PackRow& row = rows.at(i);
        // take removes the view from packRows_, so after the loop only rows without a matching
        // status are left there. With A and B shown and a new status of B and C, B is reused, C is
        // created and A remains to be removed. This relies on ids being distinct within
        // packStatus.
        PackRowView* view = packRows_.take(row.id());
        if (!view) {
            view = new PackRowView(this);
            // Connected only on creation; connecting again on reuse would make one click request
            // the pack several times. The pair is read from the row that the signal carries, so
            // the lambda needs no copy of it.
            connect(view, &PackRowView::downloadClicked, this,
                    [this](const PackRow& r) { app_->preparePack(r.from, r.to); });
        }
        view->setRow(row);
        view->setPreparation(app_->working().prepConfig, app_->working().packProgress);
        // Inserting a widget that is already in the layout moves it. At step i the first i places
        // hold the rows handled so far, so this row lands right after them and the order follows
        // packStatus.
        packList_->insertWidget(i, view);
        kept.insert(row.id(), view);
    }
    for (PackRowView* gone : std::as_const(packRows_)) {
        packList_->removeWidget(gone);
        // deleteLater acts only once control is back in the event loop, so the row is hidden now.
        // The delay also keeps the row alive if this update was started from one of its own
        // signals.
        gone->hide();
        gone->deleteLater();
    }
    // From here the hash holds just the rows on screen, ready for the next comparison.
    packRows_ = kept;
    fitHeight();
}

void SettingsView::fitHeight() {
    // The width is fixed; the height follows what is shown.
    SheetFields::fitHeight(this);
}

// Also runs while the user drags, since each slider step assigns a setting. Dividing by the scale
// and multiplying back may leave a tiny error, but rounding returns the same position (457 to
// 0.457 to 457), so the handle does not jump.
void SettingsView::updateTuning() {
    setSliderQuietly(sensitivity_, app_->settings().sensitivity() * sensitivityScale);
    setSliderQuietly(pttDelay_, app_->settings().pttDelay());
    setSliderQuietly(speechRate_, app_->settings().speechRate() * rateScale);
    // The texts show the settings themselves, not the slider positions: a stored value outside
    // a slider's range reads as it is.
    sensitivityText_->setText(sensitivityValueText(app_->settings().sensitivity()));
    pttDelayText_->setText(pttDelayValueText(app_->settings().pttDelay()));
    speechRateText_->setText(speechRateValueText(app_->settings().speechRate()));
    // The codes compared here are the ones added in buildTuning, "auto" and "espeak".
    voiceEngine_->setCode(app_->settings().voiceEngine());
}

}  // namespace quorvane
