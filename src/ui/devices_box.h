#pragma once

#include "ui/widgets/panel.h"

class QLabel;
class QProgressBar;
class QGraphicsOpacityEffect;
class QPushButton;

namespace quorvane {

class AppState;
class DevicePicker;
class TintButton;

// The first box of the control column: the three devices, named as the skipper wires them (the
// sound that comes from the radio, his own microphone, the sound that goes to the radio), a
// warning while the radio's input and his microphone are one device, the level of the sound
// from the radio, the listen and record buttons, and re-reading the device list.
class DevicesBox : public Panel {
    Q_OBJECT
  public:
    explicit DevicesBox(AppState* app, QWidget* parent = nullptr);

    DevicePicker* radioInputPicker() const { return radioInput_; }
    DevicePicker* myMicPicker() const { return myMic_; }
    DevicePicker* outputPicker() const { return output_; }
    // Shown while the radio's input and the skipper's microphone are the same device.
    QLabel* sameInputWarning() const { return sameInput_; }
    QLabel* levelCaption() const { return levelCaption_; }
    QProgressBar* levelMeter() const { return level_; }
    qreal levelOpacity() const;
    TintButton* listenButton() const { return listen_; }
    TintButton* recordButton() const { return record_; }
    TintButton* refreshButton() const { return refresh_; }

  private:
    void updateDevices();
    void updateSameInput();
    void updateListen();
    void updateRecord();

    AppState* app_;
    DevicePicker* radioInput_;
    DevicePicker* myMic_;
    DevicePicker* output_;
    QLabel* sameInput_;
    QLabel* levelCaption_;
    QProgressBar* level_;
    QGraphicsOpacityEffect* levelFade_;
    TintButton* listen_;
    TintButton* record_;
    TintButton* refresh_;
};

}  // namespace quorvane
