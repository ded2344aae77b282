/*
 * Sends keying commands to a rigctld daemon over one non-blocking TCP socket and turns its reply
 * lines into results or PttErrors. setKeyed() and readBack() go through exchange(), which runs
 * exchangeOnce() and decides on a second attempt; exchangeOnce() connects first when there is no
 * socket. They share the socket, the bytes received so far and mightBeKeyed_, which stays true
 * from a key command until a release is confirmed or the key command is refused. Nothing here
 * locks, so calls must come one at a time, as Transmitter's worker makes them.
 */
#include "radio/rigctld_keyer.h"

#include "radio/ptt_error.h"
#include "radio/ptt_settings.h"

#include <hamlib/rig.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvane {

namespace {

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Waits for `events` on `fd` up to `timeout`; false on time-out.
bool waitFor(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, int(timeout.count()));
        // An error or hang-up on the socket also counts as ready, because poll() reports those
        // unasked; the caller's next socket call then finds out what happened.
        if (n >= 0) return n > 0;
        if (errno != EINTR) return false;
    }
}

}  // namespace

RigctldKeyer::RigctldKeyer(QString address) : address_(std::move(address)) {}

RigctldKeyer::~RigctldKeyer() {
    close();
}

// Dropping the buffer with the socket keeps half a reply from the old connection from being read
// as the answer to a command on the next one. Calling it again is harmless.
void RigctldKeyer::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    received_.clear();
}

void RigctldKeyer::connectToDaemon() {
    QString host;
    std::uint16_t port = 0;
    if (!PttSettings::splitAddress(address_, &host, &port)) {
        throw PttError::setting(PttSettings::addressKey, address_,
                                QStringLiteral("ожидается адрес вида хост:порт"));
    }
    addrinfo hints{};
    // Asks for IPv6 and IPv4 addresses alike; the loop below tries them in turn.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(host.toUtf8().constData(),
                                     QByteArray::number(port).constData(), &hints, &found);
    if (lookup != 0) {
        throw PttError::connection(address_, QString::fromLocal8Bit(::gai_strerror(lookup)));
    }
    QString failure = QStringLiteral("адрес не найден");
    // Stops at the first address that connects, since that sets fd_. Otherwise `failure` holds the
    // error of the last one tried. connectTimeout applies to each address, so two silent ones take
    // about 6 s.
    for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
        // Non-blocking, so that connect() returns at once and the wait can be limited; later sends
        // and receives rely on it too.
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            failure = systemText(errno);
            continue;
        }
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                if (!waitFor(fd, POLLOUT, connectTimeout)) {
                    error = ETIMEDOUT;
                } else {
                    // A socket becomes writable when the connection attempt has ended, well or
                    // badly. SO_ERROR tells which: 0 means connected.
                    socklen_t length = sizeof error;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                }
            }
        }
        if (error != 0) {
            failure = systemText(error);
            ::close(fd);
            continue;
        }
        fd_ = fd;
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) throw PttError::connection(address_, failure);
}

QByteArray RigctldKeyer::exchangeOnce(const QByteArray& command, bool& gone) {
    gone = false;
    if (fd_ < 0) connectToDaemon();
    using Clock = std::chrono::steady_clock;
    // Taken after connecting, so a slow connection does not use up the time for the reply. Sending
    // and receiving share this one deadline.
    const Clock::time_point deadline = Clock::now() + replyTimeout;
    const auto remaining = [&] {
        // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with a zero time-out. The
        // lower bound of 0 matters as well: poll() takes a negative time-out as "wait for ever".
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    };
    const auto timedOut = [&] {
        return PttError::connection(address_, QStringLiteral("нет ответа на «%1» за %2 с")
                                                  .arg(QString::fromLatin1(command))
                                                  .arg(double(replyTimeout.count()) / 1000.0));
    };
    const QByteArray line = command + '\n';
    // send() may take only part of the line, so the loop goes on from the first unsent byte.
    qsizetype sent = 0;
    while (sent < line.size()) {
        if (!waitFor(fd_, POLLOUT, remaining())) throw timedOut();
        // MSG_NOSIGNAL: a daemon that has gone away must be an error here, not a SIGPIPE that
        // ends the process with the transmitter keyed.
        const ssize_t n =
            ::send(fd_, line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            // These two errors mean that the other end has closed the connection, the case in
            // which exchange() may try again.
            gone = errno == EPIPE || errno == ECONNRESET;
            throw PttError::connection(address_, systemText(errno));
        }
        sent += n;
    }
    for (;;) {
        const qsizetype end = received_.indexOf('\n');
        if (end >= 0) {
            QByteArray reply = received_.left(end).trimmed();
            received_.remove(0, end + 1);
            return reply;
        }
        if (received_.size() > replyLineLimit) {
            throw PttError::connection(address_, QStringLiteral("ответ на «%1» длиннее %2 байт")
                                                     .arg(QString::fromLatin1(command))
                                                     .arg(replyLineLimit));
        }
        if (!waitFor(fd_, POLLIN, remaining())) throw timedOut();
        // Never more than the line may still take, so the buffer stays within the limit.
        char buffer[256];
        // With 1000 bytes buffered and no newline yet, at most 1025 - 1000 = 25 more are read.
        // That reaches 1025, one over the limit, and the check above then throws.
        const qsizetype room =
            std::min<qsizetype>(sizeof buffer, replyLineLimit + 1 - received_.size());
        const ssize_t n = ::recv(fd_, buffer, size_t(room), 0);
        if (n == 0) {
            // Once part of a reply has come, the daemon was at work on this command, so it does
            // not count as a stale connection.
            gone = received_.isEmpty();
            throw PttError::connection(address_, QStringLiteral("соединение закрыто"));
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            gone = errno == ECONNRESET && received_.isEmpty();
            throw PttError::connection(address_, systemText(errno));
        }
        received_.append(buffer, n);
    }
}

QByteArray RigctldKeyer::exchange(const QByteArray& command) {
    // A kept connection may have been closed by a restarted daemon: one fresh attempt. A daemon
    // that is there but answers badly gets no second chance (nor a second wait).
    const bool fresh = fd_ < 0;
    bool gone = false;
    try {
        return exchangeOnce(command, gone);
    } catch (const PttError&) {
        // Closed after every failure: a reply that arrives late would otherwise be taken as the
        // answer to the next command.
        close();
        if (fresh || !gone) throw;
    }
    try {
        return exchangeOnce(command, gone);
    } catch (const PttError&) {
        close();
        throw;
    }
}

// Returns the error for the caller to throw and does not throw PttError itself when the release
// fails. mightBeKeyed_ is cleared only by "RPRT 0"; otherwise it stays true, and Transmitter goes
// on trying to release.
PttError RigctldKeyer::releaseAfterUnclearKey(const QString& failure) {
    close();  // whatever else arrives on that connection belongs to the unclear command
    QString outcome;
    try {
        const QByteArray reply = exchange(QByteArrayLiteral("T 0"));
        if (reply == "RPRT 0") {
            mightBeKeyed_ = false;
            outcome = QStringLiteral("передача выключена");
        } else {
            close();
            outcome = QStringLiteral(
                          "выключить передачу не удалось (ответ «%1»), радиостанция "
                          "может остаться на передаче")
                          .arg(QString::fromUtf8(reply.left(40)));
        }
    } catch (const PttError& e) {
        outcome = QStringLiteral(
                      "выключить передачу не удалось (%1), радиостанция может "
                      "остаться на передаче")
                      .arg(e.detail());
    }
    return PttError::connection(address_, failure + QStringLiteral("; ") + outcome);
}

// "RPRT 0" settles the state as asked. A failed release throws unkeyFailed and leaves
// mightBeKeyed_ as it was. A failed key command throws refused when the daemon gave a numbered
// error, and otherwise the connection error from releaseAfterUnclearKey().
void RigctldKeyer::setKeyed(bool on) {
    QByteArray reply;
    // Connecting sends nothing; from the first byte of a key command on, the state is unknown
    // until a release is confirmed.
    if (on && fd_ < 0) connectToDaemon();
    // Kept for the refusal below: a refused "T 1" on a radio that was already keyed must not mark
    // it as released.
    const bool wasKeyed = mightBeKeyed_;
    if (on) mightBeKeyed_ = true;
    try {
        reply = exchange(on ? QByteArrayLiteral("T 1") : QByteArrayLiteral("T 0"));
    } catch (const PttError& e) {
        if (!on) throw PttError::unkeyFailed(e.description());
        throw releaseAfterUnclearKey(e.detail());
    }
    if (reply == "RPRT 0") {
        mightBeKeyed_ = on;
        return;
    }
    bool numbered = false;
    // "RPRT -9" gives -9. A reply without that prefix, or with no number after it, leaves
    // `numbered` false and counts as unclear.
    const int code = reply.startsWith("RPRT ") ? reply.mid(5).toInt(&numbered) : 0;
    if (!numbered) {
        close();  // the replies are no longer in step with the commands
        const QString what =
            QStringLiteral("непонятный ответ «%1»").arg(QString::fromUtf8(reply.left(40)));
        if (!on) throw PttError::unkeyFailed(what);
        throw releaseAfterUnclearKey(what);
    }
    const QString reason = QString::fromUtf8(rigerror2(code)).trimmed();
    if (!on) throw PttError::unkeyFailed(reason);
    mightBeKeyed_ = wasKeyed;  // a refusal is an answer: nothing changed on the radio
    throw PttError::refused(reason);
}

// Answers what the daemon reports and leaves mightBeKeyed_ alone. An "RPRT" reply means the state
// could not be read and gives nullopt; a failed exchange or any other text throws.
std::optional<bool> RigctldKeyer::readBack() {
    const QByteArray reply = exchange(QByteArrayLiteral("t"));
    if (reply == "0") return false;
    if (reply == "1" || reply == "2" || reply == "3") return true;  // on, on (mic), on (data)
    // The next request then starts on a new connection with an empty buffer.
    close();
    if (reply.startsWith("RPRT ")) return std::nullopt;
    throw PttError::connection(
        address_, QStringLiteral("непонятный ответ «%1»").arg(QString::fromUtf8(reply.left(40))));
}

}  // namespace quorvane
