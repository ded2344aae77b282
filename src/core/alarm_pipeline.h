#pragma once

#include <QObject>
#include <QTimer>

#include "core/app_state.h"

namespace quorvane {

// Alarms that wait for an answer: an alert plays the alert sound at once and again every
// `alertRepeat` seconds for as long as any listed alert is unacknowledged. Main thread.
class AlarmPipeline : public QObject {
    Q_OBJECT
  public:
    static constexpr double shortestRepeat = 1.0;  // seconds; a shorter setting counts as this

    AlarmPipeline(AppState& app, AppState::Parts& parts);

    // A new alert has been listed.
    void alertArrived();
    // The alerts or the interval changed: the repetition follows.
    void update();
    bool repeating() const { return repeat_.isActive(); }

  private:
    void ring();
    int intervalMs() const;

    AppState& app_;
    AppState::Parts& parts_;
    QTimer repeat_;
};

}  // namespace quorvane
