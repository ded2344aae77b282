#pragma once

#include <QDialog>

#include "ui/sheet_fields.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSortFilterProxyModel;
class QSpinBox;
class QStandardItemModel;

namespace quorvane {

class AppState;
class CodePicker;

// The radio sheet («Радиостанция»): how the transmitter is keyed (VOX, CAT with the radio model
// chosen from Hamlib's own list, searchable by maker and model, a serial line, a CM108 GPIO, a
// rigctld on the network), the keying times with a "Проверить" button that keys it for half a
// second, how long a reply waits for a busy channel, the receive front end, the live transcript
// of a call in progress, listening again after a restart, how often an alert rings and how long the
// logbook keeps entries.
//
// A value the chosen method still needs (the radio model, the port) is asked for in a plain
// line, not reported as an error: the skipper has only just chosen the method. Values he gave
// that cannot be used are shown in red, in words of this sheet.
//
// Window-modal on the main window; "Готово" (the default button) closes it. Everything it shows
// is AppState's; it keeps nothing of its own. It scrolls when it is taller than the screen.
class RadioView : public QDialog {
    Q_OBJECT
  public:
    static constexpr int sheetWidth = SheetFields::sheetWidth;

    explicit RadioView(AppState* app, QWidget* parent = nullptr);

    CodePicker* pttMethodPicker() const { return pttMethod_; }
    QLineEdit* rigSearchField() const { return rigSearch_; }
    QListView* rigList() const { return rigList_; }
    // "IC-M710 (Icom), № 30003" for the chosen model.
    QLabel* rigChoiceText() const { return rigChoice_; }
    QLineEdit* pttPortField() const { return pttPort_; }
    QLineEdit* pttAddressField() const { return pttAddress_; }
    QDoubleSpinBox* leadInBox() const { return leadIn_; }
    QDoubleSpinBox* tailBox() const { return tail_; }
    QDoubleSpinBox* txLimitBox() const { return txLimit_; }
    QDoubleSpinBox* channelWaitBox() const { return channelWait_; }
    QDoubleSpinBox* alertRepeatBox() const { return alertRepeat_; }
    QSpinBox* retentionBox() const { return retention_; }
    QCheckBox* frontEndBox() const { return frontEnd_; }
    QCheckBox* liveTranscriptBox() const { return liveTranscript_; }
    QDoubleSpinBox* livePassIntervalBox() const { return livePassInterval_; }
    QCheckBox* resumeListeningBox() const { return resumeListening_; }
    QPushButton* checkButton() const { return check_; }
    // What the chosen method still needs (plain), and why the settings cannot be used (red).
    QLabel* pttNeedsText() const { return pttNeeds_; }
    QLabel* pttProblemText() const { return pttProblem_; }
    QLabel* checkText() const { return checkText_; }
    QPushButton* doneButton() const { return done_; }

    // The text a radio model is listed and found by.
    static QString rigText(int number, const QString& maker, const QString& name);

  private:
    QWidget* buildKeying();
    QWidget* buildReception();
    QWidget* buildWatch();
    void update();
    void showChosenRig();
    void fitHeight();

    AppState* app_;
    CodePicker* pttMethod_;
    QWidget* rigRow_;
    QLineEdit* rigSearch_;
    QListView* rigList_;
    QStandardItemModel* rigs_;
    QSortFilterProxyModel* rigFilter_;
    QLabel* rigChoice_;
    QWidget* portRow_;
    QLabel* portLabel_;
    QLineEdit* pttPort_;
    QWidget* addressRow_;
    QLineEdit* pttAddress_;
    QDoubleSpinBox* leadIn_;
    QDoubleSpinBox* tail_;
    QDoubleSpinBox* txLimit_;
    QDoubleSpinBox* channelWait_;
    QDoubleSpinBox* alertRepeat_;
    QSpinBox* retention_;
    QCheckBox* frontEnd_;
    QCheckBox* liveTranscript_;
    QDoubleSpinBox* livePassInterval_;
    QCheckBox* resumeListening_;
    QPushButton* check_;
    QLabel* pttNeeds_;
    QLabel* pttProblem_;
    QLabel* checkText_;
    QPushButton* done_;
};

}  // namespace quorvane
