/*
 * Carries sound server events over to the owner's thread, where a single-shot timer merges them
 * into one handler call. posted_ keeps at most one queued call pending.
 */
#include "audio/audio_device_watch.h"

#include "audio/pulse_connection.h"

namespace quorvane {

AudioDeviceWatch::AudioDeviceWatch(std::function<void()> handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
    timer_.setSingleShot(true);
    timer_.setInterval(coalesceMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (handler_) handler_();
    });
    listener_ = PulseConnection::shared().addListener([this] { poke(); });
}

AudioDeviceWatch::~AudioDeviceWatch() {
    // After this no event can reach poke(); queued calls die with the object.
    PulseConnection::shared().removeListener(listener_);
}

void AudioDeviceWatch::poke() {
    if (posted_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first, so later events can queue again. A running timer is not restarted, so
            // steady events cannot postpone the handler.
            posted_ = false;
            if (!timer_.isActive()) timer_.start();
        },
        Qt::QueuedConnection);
}

}  // namespace quorvane
