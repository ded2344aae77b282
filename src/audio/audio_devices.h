#pragma once

#include "audio/audio_device.h"
#include "audio/audio_device_watch.h"

#include <QList>

#include <functional>
#include <memory>

namespace quorvane::AudioDevices {

// A fresh snapshot: the sources, then the sinks, in the server's order. Empty when there is
// no sound server. The server's placeholder devices are never listed.
QList<AudioDevice> all();

// Calls `handler` on the calling thread's event loop (the main thread) whenever a source, a
// sink or the server changes, a burst of events giving one call. Lasts as long as the handle.
std::unique_ptr<AudioDeviceWatch> onChange(std::function<void()> handler);

}  // namespace quorvane::AudioDevices
