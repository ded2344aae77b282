/*
 * Repeats the alert sound on a timer while the callback reports waiting alerts. A new alert plays
 * at once and restarts the interval, update starts, stops or retimes the timer, and each timeout
 * asks for the count again before playing.
 */
#include "core/alarm_pipeline.h"

#include <algorithm>
#include <cmath>

#include "audio/sound_player.h"
#include "core/settings.h"

namespace quorvane {

AlarmPipeline::AlarmPipeline(const Settings& settings, SoundPlayer& sounds,
                             std::function<int()> waitingAlerts)
    : settings_(settings), sounds_(sounds), waitingAlerts_(std::move(waitingAlerts)) {
    repeat_.setTimerType(Qt::PreciseTimer);
    connect(&repeat_, &QTimer::timeout, this, &AlarmPipeline::ring);
}

int AlarmPipeline::intervalMs() const {
    const double seconds = settings_.number(Setting::alertRepeat);
    // A setting of 0.2 s becomes 1000 ms and one of 5000 s is cut to an hour; NaN or infinity
    // gives 10 s.
    const double bounded =
        std::isfinite(seconds) ? std::clamp(seconds, shortestRepeat, 3600.0) : 10.0;
    return static_cast<int>(std::lround(bounded * 1000));
}

void AlarmPipeline::alertArrived() {
    sounds_.play(Sound::alert);
    // The interval counts from the newest alert.
    repeat_.stop();
    update();
}

void AlarmPipeline::update() {
    if (waitingAlerts_() == 0) {
        repeat_.stop();
        return;
    }
    const int interval = intervalMs();
    // Setting the interval of a running QTimer restarts its countdown, so an unchanged value is
    // not set again: frequent updates would otherwise keep delaying the next ring.
    if (repeat_.interval() != interval) repeat_.setInterval(interval);
    if (!repeat_.isActive()) repeat_.start();
}

void AlarmPipeline::ring() {
    if (waitingAlerts_() == 0) {
        repeat_.stop();
        return;
    }
    sounds_.play(Sound::alert);
}

}  // namespace quorvane
