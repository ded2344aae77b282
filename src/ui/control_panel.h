#pragma once

#include <QScrollArea>

namespace quorvane {

class AppState;
class DevicesBox;
class LanguagesBox;
class ReplyBox;
class TintButton;

// The control column on the right: the device, language and reply boxes and the ways to the
// models and languages sheet, the radio sheet and the radio logbook. Its width follows the font
// (about 400 at a 9-point desktop font, and never narrower than its boxes ask for); it scrolls
// when the boxes are taller than the window.
class ControlPanel : public QScrollArea {
    Q_OBJECT
  public:
    // The column's width in lines of the font's height.
    static constexpr qreal widthInLines = 28.6;

    explicit ControlPanel(AppState* app, QWidget* parent = nullptr);

    // The width the column takes with its present font and boxes.
    int columnWidth() const;

    DevicesBox* devicesBox() const { return devices_; }
    LanguagesBox* languagesBox() const { return languages_; }
    ReplyBox* replyBox() const { return reply_; }
    TintButton* settingsButton() const { return settings_; }
    TintButton* radioButton() const { return radio_; }
    TintButton* logbookButton() const { return logbook_; }

  protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  signals:
    // The "Модели и языки…" button: the sheet is to be shown.
    void settingsRequested();
    // The "Радиостанция…" button: the radio sheet is to be shown.
    void radioRequested();
    // The "Журнал…" button: the logbook window is to be shown.
    void logbookRequested();

  private:
    void fitWidth();
    void keepInSight(QWidget* child);

    DevicesBox* devices_;
    LanguagesBox* languages_;
    ReplyBox* reply_;
    TintButton* settings_;
    TintButton* radio_;
    TintButton* logbook_;
};

}  // namespace quorvane
