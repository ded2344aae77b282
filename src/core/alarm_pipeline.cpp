/*
 * Repeats the alert sound until no listed alert waits for an answer. A new alert sounds at once
 * and restarts the timer; update and ring both recount the waiting alerts and stop it at zero.
 */
#include "core/alarm_pipeline.h"

#include <algorithm>
#include <cmath>

#include "core/app_parts.h"

namespace quorvane {

AlarmPipeline::AlarmPipeline(AppState& app, AppState::Parts& parts) : app_(app), parts_(parts) {
    repeat_.setTimerType(Qt::PreciseTimer);
    connect(&repeat_, &QTimer::timeout, this, &AlarmPipeline::ring);
}

int AlarmPipeline::intervalMs() const {
    const double seconds = app_.alertRepeat();
    // 0.2 s counts as 1 s and 5000 s as 3600 s; NaN or infinity gives 10 s.
    const double bounded = std::isfinite(seconds) ? std::clamp(seconds, shortestRepeat, 3600.0) : 10.0;
    return static_cast<int>(std::lround(bounded * 1000));
}

void AlarmPipeline::alertArrived() {
    parts_.sounds.play(Sound::alert);
    // The interval counts from the newest alert.
    repeat_.stop();
    update();
}

void AlarmPipeline::update() {
    if (app_.unacknowledgedAlerts() == 0) {
        repeat_.stop();
        return;
    }
    const int interval = intervalMs();
    // Setting the interval of a running QTimer restarts its count, so an unchanged one is left
    // alone.
    if (repeat_.interval() != interval) repeat_.setInterval(interval);
    if (!repeat_.isActive()) repeat_.start();
}

void AlarmPipeline::ring() {
    if (app_.unacknowledgedAlerts() == 0) {
        repeat_.stop();
        return;
    }
    parts_.sounds.play(Sound::alert);
}

}  // namespace quorvane
