#include "ui/settings_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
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
#include "ui/widgets/code_picker.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/panel.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/symbol_label.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tint_button.h"

namespace quorvane {

namespace {

constexpr int sensitivityScale = 100;  // slider steps per dB
constexpr int rateScale = 1000;        // slider steps per unit of rate
constexpr int downloadSteps = 1000;
constexpr int downloadBarWidth = 160;

QLabel* callout(QWidget* parent, const QString& text, bool secondary) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    Theme::setTextStyle(label, Theme::TextStyle::callout);
    if (secondary) Theme::setSecondary(label);
    return label;
}

// Truncation towards zero, as whole numbers are shown ("9.8" reads 9).
QString wholeNumber(double value) {
    if (!std::isfinite(value)) return QString::number(value);
    return QString::number(static_cast<long long>(std::trunc(value)));
}

QSlider* slider(QWidget* parent, int minimum, int maximum, const QString& name) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setRange(minimum, maximum);
    s->setAccessibleName(name);
    return s;
}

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

// A field of seconds over the setting's range.
QDoubleSpinBox* seconds(QWidget* parent, Setting setting, const QString& name) {
    const SettingRange range = *describe(setting).range;
    auto* box = new QDoubleSpinBox(parent);
    box->setRange(range.minimum, range.maximum);
    box->setSingleStep(range.step);
    box->setDecimals(range.decimals);
    box->setSuffix(QStringLiteral(" с"));
    box->setAccessibleName(name);
    box->setKeyboardTracking(false);  // the value counts once typed, not at every digit
    return box;
}

void setQuietly(QDoubleSpinBox* box, double value) {
    const QSignalBlocker blocker(box);
    box->setValue(value);
}

void setQuietly(QSpinBox* box, int value) {
    const QSignalBlocker blocker(box);
    box->setValue(value);
}

void setQuietly(QLineEdit* edit, const QString& text) {
    // The field being edited keeps what the skipper is typing.
    if (edit->text() != text && !edit->hasFocus()) edit->setText(text);
}

// A row of a form whose visibility follows the keying method.
QWidget* formRow(QWidget* parent, const QString& text, QWidget* field, QLabel** label = nullptr) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(text, row);
    caption->setBuddy(field);
    layout->addWidget(caption);
    layout->addWidget(field, 1);
    if (label) *label = caption;
    return row;
}

// In the scrolling sheet the wheel scrolls: a picker, a number field or a slider takes it only
// once it has the focus, so that passing over one never changes a setting unseen.
class WheelOnlyWithFocus : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() != QEvent::Wheel || !widget || widget->hasFocus()) return false;
        event->ignore();  // on to the parents, up to the scroll area
        return true;
    }
};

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

QString SettingsView::speechRateValueText(double rate) {
    if (rate < 0.42) return QStringLiteral("медленно");
    if (rate < 0.5) return QStringLiteral("средне");
    return QStringLiteral("быстро");
}

SettingsView::SettingsView(AppState* app, QWidget* parent) : QDialog(parent), app_(app) {
    setWindowTitle(QStringLiteral("Модели и языки"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 20);
    outer->setSpacing(12);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll_);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 8);
    column->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("Модели и языки"), content);
    title->setFont(Theme::font(Theme::TextStyle::title2));
    column->addWidget(title);
    column->addWidget(buildRecognition());
    column->addWidget(buildPacks());
    column->addWidget(buildTuning());
    column->addWidget(buildRadio());
    scroll_->setWidget(content);
    auto* wheel = new WheelOnlyWithFocus(this);
    for (QWidget* field : content->findChildren<QWidget*>()) {
        if (qobject_cast<QComboBox*>(field) || qobject_cast<QAbstractSpinBox*>(field) ||
            qobject_cast<QSlider*>(field)) {
            field->setFocusPolicy(Qt::StrongFocus);
            field->installEventFilter(wheel);
        }
    }
    outer->addWidget(scroll_, 1);
    auto* column2 = new QHBoxLayout;
    column2->setContentsMargins(20, 0, 20, 0);
    outer->addLayout(column2);

    auto* bottom = column2;
    bottom->addStretch(1);
    done_ = new QPushButton(QStringLiteral("Готово"), this);
    done_->setDefault(true);
    done_->setAutoDefault(true);
    bottom->addWidget(done_);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);

    // Return presses "Готово" wherever the focus is: no other button may take over as default.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        if (button != done_) button->setAutoDefault(false);
    }

    followSettings(app_, this, {Setting::modelsRoot, Setting::modelFolder},
                   [this] { updateModels(); });
    connect(app_, &AppState::discoveredModelsChanged, this, &SettingsView::updateModels);
    connect(app_, &AppState::modelStateChanged, this, &SettingsView::updateModelState);
    connect(app_, &AppState::downloadProgressChanged, this, &SettingsView::updateDownload);
    connect(app_, &AppState::packStatusChanged, this, &SettingsView::updatePacks);
    connect(app_, &AppState::prepConfigChanged, this, &SettingsView::updatePacks);
    connect(app_, &AppState::packProgressChanged, this, &SettingsView::updatePacks);
    followSettings(
        app_, this,
        {Setting::sensitivity, Setting::pttDelay, Setting::speechRate, Setting::voiceEngine},
        [this] { updateTuning(); });
    for (auto signal : {&AppState::pttProblemChanged, &AppState::transmitterCheckChanged})
        connect(app_, signal, this, &SettingsView::updateRadio);
    followSettings(app_, this,
                   {Setting::pttMethod, Setting::pttPort, Setting::pttAddress, Setting::pttLeadIn,
                    Setting::pttTail, Setting::txLimit, Setting::channelWait, Setting::alertRepeat,
                    Setting::pttRigModel, Setting::logbookRetention, Setting::radioFrontEnd,
                    Setting::liveTranscript, Setting::livePassInterval},
                   [this] { updateRadio(); });

    updateModels();
    updateModelState();
    updateDownload();
    updatePacks();
    updateTuning();
    updateRadio();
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

    pickerRow_ = new QWidget(box);
    auto* pickerLayout = new QHBoxLayout(pickerRow_);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    auto* pickerLabel = new QLabel(QStringLiteral("Модель"), pickerRow_);
    models_ = new CodePicker(QStringLiteral("Модель"), pickerRow_);
    pickerLabel->setBuddy(models_);
    pickerLayout->addWidget(pickerLabel);
    pickerLayout->addWidget(models_, 1);
    body->addWidget(pickerRow_);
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
    const SettingRange sensitivity = *describe(Setting::sensitivity).range;
    const SettingRange pttDelay = *describe(Setting::pttDelay).range;
    const SettingRange speechRate = *describe(Setting::speechRate).range;
    sensitivity_ = slider(box, qRound(sensitivity.minimum * sensitivityScale),
                          qRound(sensitivity.maximum * sensitivityScale),
                          QStringLiteral("Чувствительность к речи"));
    pttDelay_ = slider(box, qRound(pttDelay.minimum), qRound(pttDelay.maximum),
                       QStringLiteral("Пауза перед передачей"));
    pttDelay_->setPageStep(1);
    pttDelay_->setTickPosition(QSlider::TicksBelow);
    pttDelay_->setTickInterval(1);
    speechRate_ = slider(box, qRound(speechRate.minimum * rateScale),
                         qRound(speechRate.maximum * rateScale), QStringLiteral("Скорость голоса"));
    speechRate_->setSingleStep(qRound(speechRate.step * rateScale));
    speechRate_->setPageStep(50);
    sensitivity_->setSingleStep(qRound(sensitivity.step * sensitivityScale));
    sensitivity_->setPageStep(200);
    sensitivityText_ = valueText(box, {sensitivityValueText(sensitivity.maximum)});
    pttDelayText_ = valueText(box, {pttDelayValueText(pttDelay.maximum)});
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
    grid->setColumnStretch(1, 1);
    box->body()->addLayout(grid);

    voiceEngine_ = new CodePicker(QStringLiteral("Голос ответов"), box);
    voiceEngine_->addCode(
        QStringLiteral("Самый разборчивый (Festival для английского и итальянского)"),
        QStringLiteral("auto"));
    voiceEngine_->addCode(QStringLiteral("espeak-ng для всех языков"), QStringLiteral("espeak"));
    box->body()->addWidget(formRow(box, QStringLiteral("Голос ответов"), voiceEngine_));
    connect(voiceEngine_, &CodePicker::codeChosen, this, assignSetting(app_, Setting::voiceEngine));

    connect(sensitivity_, &QSlider::valueChanged, this, [this](int v) {
        app_->settings().set(Setting::sensitivity, double(v) / sensitivityScale);
    });
    connect(pttDelay_, &QSlider::valueChanged, this,
            [this](int v) { app_->settings().set(Setting::pttDelay, double(v)); });
    connect(speechRate_, &QSlider::valueChanged, this,
            [this](int v) { app_->settings().set(Setting::speechRate, double(v) / rateScale); });
    return box;
}

QWidget* SettingsView::buildRadio() {
    auto* box = new Panel(QStringLiteral("Радиостанция"), 4, this);
    QVBoxLayout* body = box->body();
    body->setSpacing(8);

    pttMethod_ = new CodePicker(QStringLiteral("Включение передачи"), box);
    const QList<std::pair<QString, QString>> methods = {
        {QStringLiteral("VOX — рация включает передачу сама, по звуку"), QStringLiteral("vox")},
        {QStringLiteral("Вручную — я держу PTT на рации сам"), QStringLiteral("manual")},
        {QStringLiteral("CAT — порт управления рации (Hamlib)"), QStringLiteral("cat")},
        {QStringLiteral("Линия RTS последовательного порта"), QStringLiteral("rts")},
        {QStringLiteral("Линия DTR последовательного порта"), QStringLiteral("dtr")},
        {QStringLiteral("GPIO звуковой карты CM108 (USB)"), QStringLiteral("cm108")},
        {QStringLiteral("rigctld по сети"), QStringLiteral("rigctld")},
    };
    for (const auto& [text, code] : methods) pttMethod_->addCode(text, code);
    body->addWidget(formRow(box, QStringLiteral("Передача"), pttMethod_));
    connect(pttMethod_, &CodePicker::codeChosen, this, assignSetting(app_, Setting::pttMethod));

    rigModel_ = new QSpinBox(box);
    const SettingRange rigModels = *describe(Setting::pttRigModel).range;
    rigModel_->setRange(int(rigModels.minimum), int(rigModels.maximum));
    rigModel_->setSpecialValueText(QStringLiteral("не задана"));
    rigModel_->setAccessibleName(QStringLiteral("Модель радиостанции в Hamlib"));
    rigModel_->setToolTip(QStringLiteral("Номер модели из списка rigctl --list"));
    rigModel_->setKeyboardTracking(false);
    rigModelRow_ = formRow(box, QStringLiteral("Модель Hamlib (rigctl --list)"), rigModel_);
    body->addWidget(rigModelRow_);
    connect(rigModel_, &QSpinBox::valueChanged, this, assignSetting(app_, Setting::pttRigModel));

    pttPort_ = new QLineEdit(box);
    pttPort_->setAccessibleName(QStringLiteral("Порт управления передатчиком"));
    portRow_ = formRow(box, QStringLiteral("Порт"), pttPort_, &portLabel_);
    body->addWidget(portRow_);
    connect(pttPort_, &QLineEdit::editingFinished, this, [this] {
        if (pttPort_->text().trimmed() != app_->settings().pttPort())
            app_->settings().set(Setting::pttPort, pttPort_->text().trimmed());
    });

    pttAddress_ = new QLineEdit(box);
    pttAddress_->setPlaceholderText(RadioModels::defaultRigctldAddress());
    pttAddress_->setAccessibleName(QStringLiteral("Адрес rigctld"));
    addressRow_ = formRow(box, QStringLiteral("Адрес rigctld (хост:порт)"), pttAddress_);
    body->addWidget(addressRow_);
    connect(pttAddress_, &QLineEdit::editingFinished, this, [this] {
        const QString address = pttAddress_->text().trimmed();
        if (address != app_->settings().pttAddress())
            app_->settings().set(Setting::pttAddress, address);
    });

    auto* timing = new QHBoxLayout;
    leadIn_ = seconds(box, Setting::pttLeadIn, QStringLiteral("Упреждение перед речью"));
    tail_ = seconds(box, Setting::pttTail, QStringLiteral("Удержание после речи"));
    txLimit_ = seconds(box, Setting::txLimit, QStringLiteral("Предел передачи"));
    const QList<std::pair<QString, QDoubleSpinBox*>> times = {
        {QStringLiteral("Упреждение"), leadIn_},
        {QStringLiteral("удержание"), tail_},
        {QStringLiteral("предел"), txLimit_}};
    for (const auto& [text, field] : times) {
        auto* label = new QLabel(text, box);
        label->setBuddy(field);
        timing->addWidget(label);
        timing->addWidget(field);
    }
    timing->addStretch(1);
    check_ = new QPushButton(QStringLiteral("Проверить"), box);
    check_->setAccessibleName(QStringLiteral("Проверить передатчик: включить на полсекунды"));
    check_->setToolTip(QStringLiteral("Включить передатчик на полсекунды"));
    timing->addWidget(check_);
    body->addLayout(timing);
    connect(leadIn_, &QDoubleSpinBox::valueChanged, this, assignSetting(app_, Setting::pttLeadIn));
    connect(tail_, &QDoubleSpinBox::valueChanged, this, assignSetting(app_, Setting::pttTail));
    connect(txLimit_, &QDoubleSpinBox::valueChanged, this, assignSetting(app_, Setting::txLimit));
    connect(check_, &QPushButton::clicked, app_, &AppState::checkTransmitter);

    pttProblem_ = callout(box, QString(), false);
    pttProblem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setForeground(pttProblem_, Theme::tone(Theme::Tone::red, palette()));
    body->addWidget(pttProblem_);
    checkText_ = callout(box, QString(), true);
    checkText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(checkText_);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    channelWait_ = seconds(box, Setting::channelWait, QStringLiteral("Ждать тишины в канале"));
    alertRepeat_ = seconds(box, Setting::alertRepeat, QStringLiteral("Повтор сигнала тревоги"));
    retention_ = new QSpinBox(box);
    const SettingRange retention = *describe(Setting::logbookRetention).range;
    retention_->setRange(int(retention.minimum), int(retention.maximum));
    retention_->setSuffix(QStringLiteral(" дн."));
    retention_->setSpecialValueText(QStringLiteral("всегда"));
    retention_->setAccessibleName(QStringLiteral("Сколько хранить журнал"));
    retention_->setKeyboardTracking(false);
    const QList<std::pair<QString, QWidget*>> rows = {
        {QStringLiteral("Если канал занят, ждать тишины до"), channelWait_},
        {QStringLiteral("Повторять сигнал тревоги каждые"), alertRepeat_},
        {QStringLiteral("Хранить записи журнала"), retention_}};
    int r = 0;
    for (const auto& [text, field] : rows) {
        auto* label = new QLabel(text, box);
        label->setBuddy(field);
        grid->addWidget(label, r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(field, r, 1, Qt::AlignLeft | Qt::AlignVCenter);
        ++r;
    }
    // One width for the three fields, so that they line up as a column.
    int fieldWidth = 0;
    for (const auto& row : rows) fieldWidth = std::max(fieldWidth, row.second->sizeHint().width());
    for (const auto& row : rows) row.second->setMinimumWidth(fieldWidth);
    grid->setColumnStretch(2, 1);
    body->addLayout(grid);
    connect(channelWait_, &QDoubleSpinBox::valueChanged, this,
            assignSetting(app_, Setting::channelWait));
    connect(alertRepeat_, &QDoubleSpinBox::valueChanged, this,
            assignSetting(app_, Setting::alertRepeat));
    connect(retention_, &QSpinBox::valueChanged, this,
            assignSetting(app_, Setting::logbookRetention));

    frontEnd_ = new QCheckBox(
        QStringLiteral("Очищать приём: полоса 300–3400 Гц, шумоподавление, плавная громкость"),
        box);
    frontEnd_->setAccessibleName(QStringLiteral("Обработка принятого звука"));
    body->addWidget(frontEnd_);
    connect(frontEnd_, &QCheckBox::toggled, this, assignSetting(app_, Setting::radioFrontEnd));

    // The call in progress, recognised while it is spoken.
    auto* live = new QHBoxLayout;
    live->setSpacing(8);
    liveTranscript_ =
        new QCheckBox(QStringLiteral("Показывать приём по ходу вызова, распознавая каждые"), box);
    liveTranscript_->setAccessibleName(QStringLiteral("Живая расшифровка вызова"));
    livePassInterval_ = seconds(box, Setting::livePassInterval,
                                QStringLiteral("Как часто распознавать идущий вызов"));
    live->addWidget(liveTranscript_);
    live->addWidget(livePassInterval_);
    live->addStretch(1);
    body->addLayout(live);
    connect(liveTranscript_, &QCheckBox::toggled, this,
            assignSetting(app_, Setting::liveTranscript));
    connect(livePassInterval_, &QDoubleSpinBox::valueChanged, this,
            assignSetting(app_, Setting::livePassInterval));
    return box;
}

void SettingsView::updateRadio() {
    const QString method = app_->settings().pttMethod();
    pttMethod_->setCode(method);
    const bool cat = method == QLatin1String("cat");
    const bool serial = method == QLatin1String("rts") || method == QLatin1String("dtr");
    const bool cm108 = method == QLatin1String("cm108");
    const bool network = method == QLatin1String("rigctld");
    const bool keyed = cat || serial || cm108 || network;
    rigModelRow_->setVisible(cat);
    portRow_->setVisible(cat || serial || cm108);
    portLabel_->setText(cm108 ? QStringLiteral("Устройство звуковой карты")
                              : QStringLiteral("Последовательный порт"));
    pttPort_->setPlaceholderText(cm108 ? QStringLiteral("/dev/hidraw0")
                                       : QStringLiteral("/dev/ttyUSB0"));
    addressRow_->setVisible(network);
    setQuietly(rigModel_, app_->settings().pttRigModel());
    setQuietly(pttPort_, app_->settings().pttPort());
    setQuietly(pttAddress_, app_->settings().pttAddress());
    setQuietly(leadIn_, app_->settings().pttLeadIn());
    setQuietly(tail_, app_->settings().pttTail());
    setQuietly(txLimit_, app_->settings().txLimit());
    leadIn_->setEnabled(keyed);
    tail_->setEnabled(keyed);
    // Not disabled while the check runs: the focus would jump on to the next field (a second
    // press is answered in the status line).
    check_->setEnabled(keyed && app_->working().pttProblem.isEmpty());
    pttProblem_->setText(app_->working().pttProblem);
    pttProblem_->setVisible(!app_->working().pttProblem.isEmpty());
    checkText_->setText(app_->working().transmitterCheck);
    checkText_->setVisible(!app_->working().transmitterCheck.isEmpty() &&
                           app_->working().pttProblem.isEmpty());
    setQuietly(channelWait_, app_->settings().channelWait());
    setQuietly(alertRepeat_, app_->settings().alertRepeat());
    setQuietly(retention_, app_->settings().logbookRetention());
    {
        const QSignalBlocker blocker(frontEnd_);
        frontEnd_->setChecked(app_->settings().radioFrontEnd());
    }
    {
        const QSignalBlocker blocker(liveTranscript_);
        liveTranscript_->setChecked(app_->settings().liveTranscript());
        setQuietly(livePassInterval_, app_->settings().livePassInterval());
        livePassInterval_->setEnabled(app_->settings().liveTranscript());
    }
    fitHeight();
}

void SettingsView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // What is on disk may have changed since the sheet was last open; nothing is loaded here.
    app_->rescanModels(false);
    app_->refreshPackStatus();
}

void SettingsView::chooseModelsRoot() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, AppState::modelsRootDialogTitle(), app_->settings().modelsRoot());
    if (!folder.isEmpty()) app_->chooseModelsRoot(folder);
}

void SettingsView::updateModels() {
    root_->setText(app_->settings().modelsRoot());
    const QStringList& folders = app_->working().discoveredModels;
    {
        const QSignalBlocker blocker(models_);
        models_->clear();
        for (const QString& folder : folders)
            models_->addCode(ModelStore::displayName(folder), folder);
    }
    models_->setCode(app_->settings().modelFolder());
    pickerRow_->setVisible(!folders.isEmpty());
    noModels_->setVisible(folders.isEmpty());
    fitHeight();
}

void SettingsView::updateModelState() {
    const ModelState& state = app_->working().modelState;
    const QPalette& pal = palette();
    stateSpinner_->setVisible(state.kind == ModelState::Kind::loading);
    stateSymbol_->setVisible(state.kind == ModelState::Kind::ready);
    QColor color = pal.color(QPalette::WindowText);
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
    Theme::setForeground(stateText_, color);
    fitHeight();
}

void SettingsView::updateDownload() {
    const std::optional<double> progress = app_->working().downloadProgress;
    download_->setEnabled(!progress);
    downloadBar_->setVisible(progress.has_value());
    downloadBar_->setValue(qRound(std::clamp(progress.value_or(0.0), 0.0, 1.0) * downloadSteps));
    fitHeight();
}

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
        PackRowView* view = packRows_.take(row.id());
        if (!view) {
            view = new PackRowView(this);
            connect(view, &PackRowView::downloadClicked, this,
                    [this](const PackRow& r) { app_->preparePack(r.from, r.to); });
        }
        view->setRow(row);
        view->setPreparation(app_->working().prepConfig, app_->working().packProgress);
        packList_->insertWidget(i, view);
        kept.insert(row.id(), view);
    }
    for (PackRowView* gone : std::as_const(packRows_)) {
        packList_->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    packRows_ = kept;
    fitHeight();
}

void SettingsView::fitHeight() {
    // The width is fixed; the height follows what is shown (rows, bars, texts come and go), up
    // to what the screen has room for, and the sheet scrolls beyond that.
    QTimer::singleShot(0, this, [this] {
        const QScreen* shown = screen();
        int room = shown ? shown->availableGeometry().height() - 140 : 700;
        // A sheet stays within the window it belongs to.
        if (parentWidget()) room = std::min(room, parentWidget()->window()->height() - 100);
        const int wanted = scroll_->widget()->sizeHint().height();
        scroll_->setFixedHeight(std::max(200, std::min(wanted, room)));
        adjustSize();
        // Grown past the bottom of the window it belongs to: back over its middle.
        const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        if (owner && isVisible() && geometry().bottom() > owner->geometry().bottom()) {
            const int top = owner->geometry().center().y() - height() / 2;
            move(x(), std::max(owner->geometry().top(), top));
        }
    });
}

void SettingsView::updateTuning() {
    setSliderQuietly(sensitivity_, app_->settings().sensitivity() * sensitivityScale);
    setSliderQuietly(pttDelay_, app_->settings().pttDelay());
    setSliderQuietly(speechRate_, app_->settings().speechRate() * rateScale);
    // The texts show the settings themselves, not the slider positions: a stored value outside
    // a slider's range reads as it is.
    sensitivityText_->setText(sensitivityValueText(app_->settings().sensitivity()));
    pttDelayText_->setText(pttDelayValueText(app_->settings().pttDelay()));
    speechRateText_->setText(speechRateValueText(app_->settings().speechRate()));
    voiceEngine_->setCode(app_->settings().voiceEngine());
}

}  // namespace quorvane
