#pragma once

#include "ui/widgets/panel.h"

class QProgressBar;
class QGraphicsOpacityEffect;
class QPushButton;

namespace quorvane {

class AppState;
class DevicePicker;
class TintButton;

// The first box of the control column: the three devices, the input level, the listen and
// record buttons, and re-reading the device list.
class DevicesBox : public Panel {
    Q_OBJECT
  public:
    explicit DevicesBox(AppState* app, QWidget* parent = nullptr);

    DevicePicker* radioInputPicker() const { return radioInput_; }
    DevicePicker* myMicPicker() const { return myMic_; }
    DevicePicker* outputPicker() const { return output_; }
    QProgressBar* levelMeter() const { return level_; }
    qreal levelOpacity() const;
    TintButton* listenButton() const { return listen_; }
    TintButton* recordButton() const { return record_; }
    TintButton* refreshButton() const { return refresh_; }

  private:
    void updateDevices();
    void updateListen();
    void updateRecord();

    AppState* app_;
    DevicePicker* radioInput_;
    DevicePicker* myMic_;
    DevicePicker* output_;
    QProgressBar* level_;
    QGraphicsOpacityEffect* levelFade_;
    TintButton* listen_;
    TintButton* record_;
    TintButton* refresh_;
};

}  // namespace quorvane
