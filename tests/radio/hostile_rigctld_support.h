#pragma once

// A daemon on 127.0.0.1 that speaks rigctld's line protocol badly, for the keying tests: it reads
// command lines and answers each as its rule says, among them the answers no real rigctld gives
// (a reply dripped a byte at a time, a reply line that never ends).

#include <QByteArray>
#include <QList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace quorvane::test {

class HostileRigctld {
  public:
    enum class Answer {
        done,    // "RPRT 0", at once
        drip,    // one byte every `dripEvery`, never a newline
        stream,  // bytes as fast as the connection takes them, never a newline
        silent,  // nothing at all, the connection left open
    };
    using Rule = std::function<Answer(const QByteArray& command)>;

    static constexpr std::chrono::milliseconds dripEvery{1500};
    // A misbehaving answer ends by closing the connection after this long, so that a client
    // without limits of its own ends too (with a wrong outcome) instead of hanging the test.
    static constexpr std::chrono::seconds giveUpAfter{15};

    explicit HostileRigctld(Rule rule);
    ~HostileRigctld();
    HostileRigctld(const HostileRigctld&) = delete;
    HostileRigctld& operator=(const HostileRigctld&) = delete;

    QString address() const;
    // Every command line received so far, in order, over all connections.
    QList<QByteArray> commands() const;
    // Bytes sent in misbehaving answers so far.
    std::int64_t junkSent() const { return junkSent_.load(); }

  private:
    void accept();
    void serve(int fd);
    // Sends junk on `fd` as `answer` says until the client goes, the time is up or we stop.
    void misbehave(int fd, Answer answer);

    Rule rule_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> junkSent_{0};
    mutable std::mutex mutex_;
    QList<QByteArray> commands_;
    std::list<std::thread> connections_;  // guarded by mutex_
    std::thread acceptor_;
};

}  // namespace quorvane::test
