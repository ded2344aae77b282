#pragma once

#include <QScrollArea>

namespace quorvane {

class AppState;
class DevicesBox;
class LanguagesBox;
class ReplyBox;
class TintButton;

// The control column on the right, 400 wide: the device, language and reply boxes and the ways
// to the models and languages sheet, the radio sheet and the radio logbook. It scrolls when the
// boxes are taller than the window.
class ControlPanel : public QScrollArea {
    Q_OBJECT
  public:
    static constexpr int columnWidth = 400;

    explicit ControlPanel(AppState* app, QWidget* parent = nullptr);

    DevicesBox* devicesBox() const { return devices_; }
    LanguagesBox* languagesBox() const { return languages_; }
    ReplyBox* replyBox() const { return reply_; }
    TintButton* settingsButton() const { return settings_; }
    TintButton* radioButton() const { return radio_; }
    TintButton* logbookButton() const { return logbook_; }

  signals:
    // The "Модели и языки…" button: the sheet is to be shown.
    void settingsRequested();
    // The "Радиостанция…" button: the radio sheet is to be shown.
    void radioRequested();
    // The "Журнал…" button: the logbook window is to be shown.
    void logbookRequested();

  private:
    DevicesBox* devices_;
    LanguagesBox* languages_;
    ReplyBox* reply_;
    TintButton* settings_;
    TintButton* radio_;
    TintButton* logbook_;
};

}  // namespace quorvane
