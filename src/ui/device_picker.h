#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "audio/audio_device.h"

class QComboBox;
class QLabel;

namespace quorvane {

// A titled pop-up of audio devices: "Системное по умолчанию" (the empty UID) and one entry per
// device. A stored UID that no offered device has (a device unplugged now) leaves no entry
// selected, and the UID stays as it is until the user chooses.
class DevicePicker : public QWidget {
    Q_OBJECT
  public:
    explicit DevicePicker(const QString& title, QWidget* parent = nullptr);

    void setDevices(const QList<AudioDevice>& devices);
    void setUid(const QString& uid);
    QString uid() const { return uid_; }

    QComboBox* comboBox() const { return combo_; }
    QLabel* titleLabel() const { return title_; }

  signals:
    // The user chose an entry (the empty text for the system default).
    void uidChosen(const QString& uid);

  private:
    void select();

    QLabel* title_;
    QComboBox* combo_;
    QList<AudioDevice> devices_;
    QString uid_;
};

}  // namespace quorvane
