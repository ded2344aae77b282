/*
 * Resolves a stored UID against the device list passed in and filters such a list by direction; no
 * state is kept between calls.
 */
#include "core/device_choice.h"

namespace quorvane {

DeviceChoice chooseDevice(const QList<AudioDevice>& devices, const QString& uid, bool input) {
    if (uid.isEmpty()) return {};
    for (const AudioDevice& d : devices) {
        const bool fits = input ? d.inputChannels > 0 : d.outputChannels > 0;
        // A UID found only in the other direction does not match: asked for as input, a device
        // with 0 input channels ends as missing.
        if (fits && d.uid == uid) return {d.id, false};
    }
    return {std::nullopt, true};
}

QList<AudioDevice> devicesFor(const QList<AudioDevice>& devices, bool input) {
    QList<AudioDevice> result;
    for (const AudioDevice& d : devices) {
        if ((input ? d.inputChannels : d.outputChannels) > 0) result.append(d);
    }
    return result;
}

QString missingDeviceText() {
    return QStringLiteral("Выбранное устройство не подключено — использую системное");
}

}  // namespace quorvane
