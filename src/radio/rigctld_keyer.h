#pragma once

#include "radio/keyer.h"
#include "radio/ptt_error.h"

#include <QByteArray>
#include <QString>

#include <chrono>

namespace quorvane {

// Keys through a Hamlib rigctld daemon with its line protocol: "T 1" / "T 0" key and release
// ("RPRT 0" is done, "RPRT -n" a Hamlib error), "t" reads the state. One connection is kept
// open; when it has gone away, a command reconnects once and is sent again. Every request is
// bounded in time (the command out and its whole reply line in, however slowly the bytes come)
// and its reply in size, so a daemon that stops answering or talks nonsense is an error, not a
// hang. A key command left without a clear answer may have keyed the radio: the keyer then
// tries to release it at once and its error says whether that worked.
class RigctldKeyer : public Keyer {
  public:
    static constexpr std::chrono::milliseconds connectTimeout{3000};
    static constexpr std::chrono::milliseconds replyTimeout{2000};  // per request, not per read
    static constexpr qsizetype replyLineLimit = 1024;  // rigctld's replies here are a few bytes

    explicit RigctldKeyer(QString address);
    ~RigctldKeyer() override;
    RigctldKeyer(const RigctldKeyer&) = delete;
    RigctldKeyer& operator=(const RigctldKeyer&) = delete;

    void setKeyed(bool on) override;
    std::optional<bool> readBack() override;

  private:
    // Sends one command line and answers the reply line; throws PttError::connection.
    QByteArray exchange(const QByteArray& command);
    // One attempt; sets `gone` when the kept connection turned out to be closed before any of
    // the reply came (the case worth one fresh attempt).
    QByteArray exchangeOnce(const QByteArray& command, bool& gone);
    // After a key command without a clear answer: releases, and answers `failure` with the
    // outcome of that release added.
    PttError releaseAfterUnclearKey(const QString& failure);
    void connectToDaemon();
    void close();

    QString address_;
    int fd_ = -1;
    QByteArray received_;
};

}  // namespace quorvane
