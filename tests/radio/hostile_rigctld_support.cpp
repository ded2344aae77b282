/*
 * Plays the broken daemon with plain sockets and threads of its own. The acceptor thread gives
 * each accepted socket to a new thread running serve(), which logs a command, asks the rule for an
 * answer, and then either replies and reads on or enters misbehave() and ends the connection.
 * Waits are short polls so that the loops notice stop_, which the destructor sets before joining.
 * The mutex guards the command log and the thread list, which tests and several connections touch
 * at once.
 */
#include "radio/hostile_rigctld_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>

namespace quorvane::test {

namespace {

using Clock = std::chrono::steady_clock;

// Whether the peer has closed `fd` (or it failed); waits up to `timeout` for news.
bool peerGone(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(timeout.count())) <= 0) return false;
    char byte = 0;
    // Peeking leaves anything the client sent in the queue. A result of 0 is an orderly close,
    // while "no data" and an interrupted call do not count as gone.
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

}  // namespace

HostileRigctld::HostileRigctld(Rule rule) : rule_(std::move(rule)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool listening =
        listener_ >= 0 &&
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener_, 8) == 0;
    // The bind asked for port 0, so the kernel chose a free one; it has to be read back before
    // address() can name it.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    EXPECT_TRUE(listening) << "the hostile daemon could not listen on 127.0.0.1";
    acceptor_ = std::thread([this] { accept(); });
}

HostileRigctld::~HostileRigctld() {
    stop_ = true;
    acceptor_.join();
    // The acceptor is joined first, so the list can no longer grow. The threads are then joined
    // without the lock, because serve() takes it to log a command and would otherwise deadlock
    // with this join.
    std::list<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (std::thread& t : connections) t.join();
    ::close(listener_);
}

QString HostileRigctld::address() const {
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

QList<QByteArray> HostileRigctld::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

void HostileRigctld::accept() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

void HostileRigctld::serve(int fd) {
    QByteArray pending;
    while (!stop_) {
        const qsizetype end = pending.indexOf('\n');
        if (end >= 0) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            {
                std::lock_guard lock(mutex_);
                commands_.append(command);
            }
            // Called without the lock and on the connection's thread, so with several clients the
            // rule may run concurrently.
            const Answer answer = rule_(command);
            if (answer == Answer::done) {
                ::send(fd, "RPRT 0\n", 7, MSG_NOSIGNAL);
                continue;
            }
            misbehave(fd, answer);
            return;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        pending.append(buffer, n);
    }
}

void HostileRigctld::misbehave(int fd, Answer answer) {
    const Clock::time_point end = Clock::now() + giveUpAfter;
    if (answer == Answer::silent) {
        while (!stop_ && Clock::now() < end && !peerGone(fd, std::chrono::milliseconds(50))) {
        }
        return;
    }
    if (answer == Answer::drip) {
        // A reply that starts like a real one and never ends.
        const QByteArray junk = QByteArrayLiteral("RPRT 0 and then some more");
        // One byte per 1.5 s for 15 s makes about ten bytes, "RPRT 0 and", for a client that just
        // waits.
        for (qsizetype i = 0; !stop_ && Clock::now() < end; ++i) {
            if (::send(fd, junk.constData() + i % junk.size(), 1, MSG_NOSIGNAL) != 1) return;
            ++junkSent_;
            if (peerGone(fd, dripEvery)) return;
        }
        return;
    }
    const QByteArray junk(4096, 'x');
    while (!stop_ && Clock::now() < end) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 50) <= 0) {
            if (peerGone(fd, std::chrono::milliseconds(0))) return;
            continue;
        }
        const ssize_t n =
            ::send(fd, junk.constData(), size_t(junk.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        if (n > 0) junkSent_ += n;
    }
}

}  // namespace quorvane::test
