#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "audio/audio_device.h"

namespace quorvane {

// A stored device UID resolved among the devices present now.
struct DeviceChoice {
    std::optional<quint32> id;  // absent: the system default
    bool missing = false;       // the UID names no device present now
};

// Sources and sinks are numbered separately by the sound server, so a UID is looked up among
// the devices of the direction asked for: a capture gets a source's index, playback a sink's.
// An empty UID is the system default.
DeviceChoice chooseDevice(const QList<AudioDevice>& devices, const QString& uid, bool input);

// The members of `devices` with input channels (or with output channels), in their order.
QList<AudioDevice> devicesFor(const QList<AudioDevice>& devices, bool input);

// The status text for a missing device.
QString missingDeviceText();

}  // namespace quorvane
