#pragma once

// A private rigctld on 127.0.0.1 serving Hamlib's dummy radio, for the keying tests. Its PTT
// state, read over a connection of its own, is what the radio side sees.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quorvane::test {

class RigctldDaemon {
  public:
    // Starts `rigctld -m 1 -T 127.0.0.1 -t <free port>` plus `extra` (by default "-P RIG", so
    // that the dummy keys by command); fails the test when it cannot be started.
    explicit RigctldDaemon(QStringList extra = {QStringLiteral("-P"), QStringLiteral("RIG")});
    ~RigctldDaemon();
    RigctldDaemon(const RigctldDaemon&) = delete;
    RigctldDaemon& operator=(const RigctldDaemon&) = delete;

    bool running() const;
    std::uint16_t port() const { return port_; }
    QString address() const;  // "127.0.0.1:<port>"

    // Sends one command line on a fresh connection; the reply line, or nothing on failure.
    std::optional<QByteArray> command(const QByteArray& line) const;
    // The dummy radio's PTT state ("t"); nothing when the daemon does not answer.
    std::optional<bool> ptt() const;

    void stop();
    // Starts again on the same port (after stop()).
    bool restart();

  private:
    bool start(std::uint16_t port);

    QStringList extra_;
    std::uint16_t port_ = 0;
    std::unique_ptr<QProcess> process_;
};

// A port on 127.0.0.1 that nothing listens on (bound and released again).
std::uint16_t unusedPort();

// Watches the dummy radio's PTT from the radio side for as long as it lives: asks the daemon
// for its state every few milliseconds over a connection of its own and records each change.
// A change is dated to the last answer that still gave the old state, the earliest moment it
// can have happened. That matters for a release: rigctld answers one command at a time, and
// Hamlib waits 50 ms after it has switched the dummy off before it acknowledges the "T 0", so
// the question asked meanwhile is answered only then; with the daemon idle, answers come
// within a fraction of a millisecond and both moments agree.
class PttWatch {
  public:
    using Clock = std::chrono::steady_clock;
    struct Change {
        Clock::time_point at;
        bool on;
    };

    explicit PttWatch(const RigctldDaemon& daemon);
    ~PttWatch();
    PttWatch(const PttWatch&) = delete;
    PttWatch& operator=(const PttWatch&) = delete;

    std::vector<Change> changes() const;
    std::optional<bool> state() const;  // the last answer
    // The first change to `on` after `after`, if any.
    std::optional<Clock::time_point> first(bool on, Clock::time_point after = {}) const;

  private:
    void run(std::uint16_t port);

    mutable std::mutex mutex_;
    std::vector<Change> changes_;
    std::optional<bool> state_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace quorvane::test
