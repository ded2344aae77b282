#pragma once

// A private rigctld on 127.0.0.1 serving Hamlib's dummy radio, for the keying tests. Its PTT
// state, read over a connection of its own, is what the radio side sees.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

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

}  // namespace quorvane::test
