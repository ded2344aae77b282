/*
 * Runs a rigctld child process on a loopback port, sends it one-line commands and polls its PTT
 * state from a second thread. The constructor and restart() both go through start(), which reports
 * success once the port accepts a connection. command() opens a connection for each question,
 * while PttWatch keeps one open and replaces it after a failure. The watching thread and the test
 * share state_ and changes_ under mutex_.
 */
#include "support/rigctld_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace quorvane::test {

namespace {

// A blocking connection to 127.0.0.1:port with a receive time-out; -1 when refused.
int connectLocal(std::uint16_t port) {
    // Close-on-exec keeps this socket from being inherited by child processes started meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval timeout{10, 0};  // generous: a loaded CI machine can stall rigctld for seconds
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

}  // namespace

std::uint16_t unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 here, so bind lets the kernel choose a free one and getsockname reads back
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

RigctldDaemon::RigctldDaemon(QStringList extra) : extra_(std::move(extra)) {
    // A port picked free may be taken by a parallel test before rigctld binds it: try again.
    for (int attempt = 0; attempt < 5 && !running(); ++attempt) start(unusedPort());
    EXPECT_TRUE(running()) << "rigctld (Debian package libhamlib-utils) could not be started";
}

RigctldDaemon::~RigctldDaemon() {
    stop();
}

bool RigctldDaemon::running() const {
    return process_ && process_->state() == QProcess::Running;
}

QString RigctldDaemon::address() const {
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

bool RigctldDaemon::start(std::uint16_t port) {
    // A daemon still running would hold the port that restart() is about to reuse.
    stop();
    port_ = port;
    process_ = std::make_unique<QProcess>();
    process_->setProgram(QStringLiteral("rigctld"));
    process_->setArguments(QStringList{"-m", "1", "-T", "127.0.0.1", "-t", QString::number(port)} +
                           extra_);
    // Errors appear in the test's own output; standard output is discarded.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->start();
    if (!process_->waitForStarted(5000)) {
        process_.reset();
        return false;
    }
    // A started process may not listen yet, so the port is tried up to 200 times, 25 ms apart:
    // about 5 s when each connection is refused at once.
    for (int i = 0; i < 200; ++i) {
        if (process_->state() != QProcess::Running) break;
        const int fd = connectLocal(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    stop();
    return false;
}

void RigctldDaemon::stop() {
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning) {
        // SIGTERM first, and SIGKILL only after 3 s without an exit. port_ is left alone for
        // restart().
        process_->terminate();
        if (!process_->waitForFinished(3000)) {
            process_->kill();
            process_->waitForFinished(3000);
        }
    }
    process_.reset();
}

bool RigctldDaemon::restart() {
    return start(port_);
}

std::optional<QByteArray> RigctldDaemon::command(const QByteArray& line) const {
    const int fd = connectLocal(port_);
    if (fd < 0) return std::nullopt;
    const QByteArray out = line + '\n';
    // Without MSG_NOSIGNAL, writing to a connection the daemon has closed would raise SIGPIPE and
    // end the test binary.
    if (::send(fd, out.constData(), size_t(out.size()), MSG_NOSIGNAL) != out.size()) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray reply;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') reply.append(c);
    ::close(fd);
    // c still holds the last byte read, so anything but a newline means the connection ended or
    // timed out mid-line, and the partial reply is dropped.
    if (c != '\n') return std::nullopt;
    return reply.trimmed();
}

std::optional<bool> RigctldDaemon::ptt() const {
    // rigctld sometimes drops a connection made just as another client hangs up; ask again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<QByteArray> reply = command("t");
        if (!reply) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // Only a missing reply is retried; any other answer, such as an error line, ends the query
        // at once.
        if (*reply != "0" && *reply != "1") return std::nullopt;
        return *reply == "1";
    }
    return std::nullopt;
}

// thread_ is the last member declared, so the mutex, the state and the stop flag exist before
// run() uses them. The wait below gives up after about 2 s.
PttWatch::PttWatch(const RigctldDaemon& daemon)
    : thread_([this, port = daemon.port()] { run(port); }) {
    // The first answer is in before the test goes on.
    for (int i = 0; i < 400 && !state(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

PttWatch::~PttWatch() {
    // run() checks the flag only between questions, so the join can last as long as a pending
    // receive.
    stop_ = true;
    thread_.join();
}

void PttWatch::run(std::uint16_t port) {
    int fd = -1;
    Clock::time_point lastAnswer{};
    while (!stop_) {
        if (fd < 0) fd = connectLocal(port);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        QByteArray reply;
        char c = 0;
        bool ok = ::send(fd, "t\n", 2, MSG_NOSIGNAL) == 2;
        while (ok && (ok = ::recv(fd, &c, 1, 0) == 1) && c != '\n') reply.append(c);
        // lastAnswer survives a reconnect, so a change during the gap is dated to the last answer
        // before it.
        if (!ok) {
            ::close(fd);
            fd = -1;
            continue;
        }
        const Clock::time_point now = Clock::now();
        reply = reply.trimmed();
        if (reply == "0" || reply == "1") {
            const bool on = reply == "1";
            std::lock_guard lock(mutex_);
            // The first answer is recorded as a change too, dated to its own arrival. After that,
            // an off answer at 100 ms followed by an on answer at 104 ms gives a change to on at
            // 100 ms.
            if (!state_ || *state_ != on) changes_.push_back({state_ ? lastAnswer : now, on});
            state_ = on;
            lastAnswer = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    if (fd >= 0) ::close(fd);
}

std::vector<PttWatch::Change> PttWatch::changes() const {
    // Returns a copy, so the test can walk through it while the thread goes on appending.
    std::lock_guard lock(mutex_);
    return changes_;
}

std::optional<bool> PttWatch::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<PttWatch::Clock::time_point> PttWatch::first(bool on, Clock::time_point after) const {
    std::lock_guard lock(mutex_);
    for (const Change& c : changes_) {
        // The comparison is strict: a change dated exactly `after` is passed over.
        if (c.on == on && c.at > after) return c.at;
    }
    return std::nullopt;
}

}  // namespace quorvane::test
