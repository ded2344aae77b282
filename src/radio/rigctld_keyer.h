#pragma once

#include "radio/keyer.h"

#include <QByteArray>
#include <QString>

#include <chrono>

namespace quorvane {

// Keys through a Hamlib rigctld daemon with its line protocol: "T 1" / "T 0" key and release
// ("RPRT 0" is done, "RPRT -n" a Hamlib error), "t" reads the state. One connection is kept
// open; when it has gone away, a command reconnects once and is sent again. Every wait is
// bounded, so a daemon that stops answering is an error, not a hang.
class RigctldKeyer : public Keyer {
  public:
    static constexpr std::chrono::milliseconds connectTimeout{3000};
    static constexpr std::chrono::milliseconds replyTimeout{2000};

    explicit RigctldKeyer(QString address);
    ~RigctldKeyer() override;
    RigctldKeyer(const RigctldKeyer&) = delete;
    RigctldKeyer& operator=(const RigctldKeyer&) = delete;

    void setKeyed(bool on) override;
    std::optional<bool> readBack() override;

  private:
    // Sends one command line and answers the reply line; throws PttError::connection.
    QByteArray exchange(const QByteArray& command);
    QByteArray exchangeOnce(const QByteArray& command);
    void connectToDaemon();
    void close();

    QString address_;
    int fd_ = -1;
    QByteArray received_;
};

}  // namespace quorvane
