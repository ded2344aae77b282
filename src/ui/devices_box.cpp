/*
 * Builds the device pickers, level meter and buttons, and keeps them in step with AppState.
 * Control runs in a circle: a choice or click goes to the app, and the widgets change when the
 * app's settings or state signals come back. The update methods read the current state afresh
 * instead of taking it from a signal, so the constructor calls them too, for the first fill.
 * Widgets must exist before the connections and those first calls.
 */
#include "ui/devices_box.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "core/app_state.h"
#include "ui/device_picker.h"
#include "ui/setting_link.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tint_button.h"

namespace quorvane {

namespace {
// The bar counts in whole numbers, so a level from 0 to 1 is scaled up: 0.256 is shown as 256 of
// 1000.
constexpr int levelSteps = 1000;
}  // namespace

DevicesBox::DevicesBox(AppState* app, QWidget* parent) : Panel({}, 4, parent), app_(app) {
    QVBoxLayout* column = body();
    column->setSpacing(6);

    radioInput_ = new DevicePicker(QStringLiteral("Звук из рации"), this);
    myMic_ = new DevicePicker(QStringLiteral("Мой микрофон"), this);
    output_ = new DevicePicker(QStringLiteral("Звук в рацию"), this);
    radioInput_->setToolTip(
        QStringLiteral("Вход, к которому подключён выход рации (динамик, "
                       "гнездо наушников или звук по USB)"));
    myMic_->setToolTip(QStringLiteral("Микрофон, в который вы говорите ответ по-русски"));
    output_->setToolTip(QStringLiteral("Выход, подключённый к микрофонному входу рации"));
    sameInput_ = new QLabel(
        QStringLiteral("«Звук из рации» и «Мой микрофон» — одно и то же устройство: ваш голос "
                       "попадёт в расшифровку эфира. Выберите для рации вход, к которому она "
                       "подключена."),
        this);
    sameInput_->setWordWrap(true);
    Theme::setTextStyle(sameInput_, Theme::TextStyle::caption);
    Theme::setForeground(sameInput_, Theme::tone(Theme::Tone::orange, palette()));
    column->addWidget(radioInput_);
    column->addWidget(myMic_);
    column->addWidget(sameInput_);
    column->addWidget(output_);

    levelCaption_ = new QLabel(QStringLiteral("Громкость звука из рации"), this);
    Theme::setTextStyle(levelCaption_, Theme::TextStyle::subheadline);
    Theme::setSecondary(levelCaption_);
    level_ = new QProgressBar(this);
    level_->setRange(0, levelSteps);
    level_->setTextVisible(false);
    level_->setFixedHeight(8);
    level_->setAccessibleName(levelCaption_->text());
    levelCaption_->setBuddy(level_);
    // Opacity dims the meter without hiding it, so the rows below keep their place when listening
    // starts or stops.
    levelFade_ = new QGraphicsOpacityEffect(level_);
    level_->setGraphicsEffect(levelFade_);
    column->addWidget(levelCaption_);
    column->addWidget(level_);

    auto* buttons = new QHBoxLayout;
    listen_ = new TintButton(TintButton::Look::prominent, this);
    record_ = new TintButton(TintButton::Look::bordered, this);
    for (TintButton* button : {listen_, record_}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The same stretch for both lets them share the row evenly, even when their texts change
        // length.
        buttons->addWidget(button, 1);
    }
    column->addLayout(buttons);

    refresh_ = new TintButton(TintButton::Look::bordered, this);
    refresh_->setText(QStringLiteral("Обновить устройства"));
    refresh_->setSymbol(Symbol::refresh);
    refresh_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(refresh_);

    const QList<std::pair<DevicePicker*, Setting>> pickers = {{radioInput_, Setting::radioInputUID},
                                                              {myMic_, Setting::myMicUID},
                                                              {output_, Setting::outputUID}};
    for (const auto& row : pickers) {
        DevicePicker* picker = row.first;
        // Picker and setting are copied out of the row because the lambda below outlives this loop
        // and its list.
        const Setting setting = row.second;
        connect(picker, &DevicePicker::uidChosen, this, assignSetting(app_, setting));
        // Brings the stored value back into the picker. This can't loop: setUid emits no
        // uidChosen. The warning is checked here as well, since a new UID in either input can make
        // the two equal or different.
        followSettings(app_, picker, {setting}, [this, picker, setting] {
            picker->setUid(app_->settings().text(setting));
            updateSameInput();
        });
    }
    connect(app_, &AppState::devicesChanged, this, &DevicesBox::updateDevices);
    connect(app_, &AppState::levelChanged, this, [this](double level) {
        // Clamped before scaling because QProgressBar ignores a value outside its range: a level
        // of 1.2 would give 1200 and leave the old reading standing, while now it shows 1000.
        level_->setValue(qRound(std::clamp(level, 0.0, 1.0) * levelSteps));
    });
    connect(app_, &AppState::isListeningChanged, this, &DevicesBox::updateListen);
    connect(app_, &AppState::isRecordingMineChanged, this, &DevicesBox::updateRecord);
    connect(app_, &AppState::isBusyMineChanged, this, &DevicesBox::updateRecord);
    // The buttons only ask the app to toggle. Their text and colour wait for the state signals
    // above, so they show what the app is doing and not what was clicked.
    connect(listen_, &QPushButton::clicked, app_, &AppState::toggleListening);
    connect(record_, &QPushButton::clicked, app_, &AppState::toggleMyRecording);
    connect(refresh_, &QPushButton::clicked, app_, &AppState::refreshDevices);

    // The signals report later changes only, so the present state is read once here.
    updateDevices();
    level_->setValue(qRound(std::clamp(app_->working().level, 0.0, 1.0) * levelSteps));
    updateListen();
    updateRecord();
}

qreal DevicesBox::levelOpacity() const {
    return levelFade_->opacity();
}

// Refills the pickers first and then applies the stored UIDs. Neither step emits uidChosen, so a
// device missing from the new list doesn't overwrite its setting, and it is selected again once it
// is back.
void DevicesBox::updateDevices() {
    const QList<AudioDevice> inputs = app_->inputDevices();
    radioInput_->setDevices(inputs);
    myMic_->setDevices(inputs);
    output_->setDevices(app_->outputDevices());
    radioInput_->setUid(app_->settings().radioInputUID());
    myMic_->setUid(app_->settings().myMicUID());
    output_->setUid(app_->settings().outputUID());
    updateSameInput();
}

// Compares the stored UIDs, not the selected entries, so the result doesn't depend on whether the
// device is plugged in.
void DevicesBox::updateSameInput() {
    // Both on the system default counts too: that is one device.
    sameInput_->setVisible(app_->settings().radioInputUID() == app_->settings().myMicUID());
}

void DevicesBox::updateListen() {
    const bool on = app_->working().isListening;
    listen_->setText(on ? QStringLiteral("Остановить") : QStringLiteral("Слушать"));
    listen_->setSymbol(on ? Symbol::stop : Symbol::ear);
    // While listening a neutral gray, the same in both palettes.
    listen_->setTint(on ? Theme::Tone::gray : Theme::Tone::accent);
    listen_->setAccessibleName(listen_->text());
    // At a quarter opacity the meter reads as inactive while nothing is being listened to.
    levelFade_->setOpacity(on ? 1.0 : 0.25);
}

// Runs for both the recording and the busy signal, as the button depends on the two flags
// together.
void DevicesBox::updateRecord() {
    const bool on = app_->working().isRecordingMine;
    record_->setText(on ? QStringLiteral("Стоп") : QStringLiteral("Записать мою речь"));
    record_->setSymbol(on ? Symbol::stopCircle : Symbol::microphone);
    record_->setTint(on ? Theme::Tone::red : Theme::Tone::accent);
    // The spoken name is longer than the visible "Стоп", which alone wouldn't tell what is being
    // stopped beside the listen button.
    record_->setAccessibleName(on ? QStringLiteral("Остановить запись моей речи")
                                  : QStringLiteral("Записать мою речь"));
    // Busy only disables the button; its text still follows the recording flag.
    record_->setEnabled(!app_->working().isBusyMine);
}

}  // namespace quorvane
