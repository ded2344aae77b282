#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace quorvane {

class Settings;
class SoundPlayer;

// Alarms that wait for an answer: an alert plays the alert sound at once and again every
// `alertRepeat` seconds for as long as any listed alert is unacknowledged (`waitingAlerts`
// answers how many are). Main thread.
class AlarmPipeline : public QObject {
    Q_OBJECT
  public:
    static constexpr double shortestRepeat = 1.0;  // seconds; a shorter setting counts as this

    AlarmPipeline(const Settings& settings, SoundPlayer& sounds,
                  std::function<int()> waitingAlerts);

    // A new alert has been listed.
    void alertArrived();
    // The alerts or the interval changed: the repetition follows.
    void update();
    bool repeating() const { return repeat_.isActive(); }

  private:
    void ring();
    int intervalMs() const;

    const Settings& settings_;
    SoundPlayer& sounds_;
    const std::function<int()> waitingAlerts_;
    QTimer repeat_;
};

}  // namespace quorvane
