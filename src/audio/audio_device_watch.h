#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>

namespace quorvane {

// Turns the sound server's device events into calls of one handler on the thread that owns
// this object. Events are coalesced: the first one arms a short timer, and everything that
// arrives before it fires is answered by the same call.
class AudioDeviceWatch : public QObject {
    Q_OBJECT
  public:
    explicit AudioDeviceWatch(std::function<void()> handler, QObject* parent = nullptr);
    ~AudioDeviceWatch() override;

    static constexpr int coalesceMs = 100;

  private:
    void poke();  // any thread

    std::function<void()> handler_;
    QTimer timer_;
    std::atomic<bool> posted_{false};
    int listener_ = 0;
};

}  // namespace quorvane
