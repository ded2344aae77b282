/*
 * Carries a termination signal from the handler through a pipe to a thread that runs the
 * registered actions and then ends the process. The constructor sets up pipe, thread and handlers
 * in that order, and the destructor takes the handlers away first. The action list is shared
 * between watch(), add() and the registrations under one mutex, which watch() holds while the
 * actions run.
 */
#include "radio/termination_signals.h"

#include "radio/transmitter.h"

#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace quorvane {

namespace {

// The index of a signal here is also its index in previous_, so the two must keep the same length.
constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// A signal handler can reach nothing but globals. These two are the only process-wide state of
// the class: the pipe's end is set by the constructor and cleared by the destructor, the count
// tells the handler whether a signal is already being handled.
std::atomic<int> gSignalPipe{-1};
std::atomic<int> gSignalsSeen{0};

// Calls only functions allowed in a signal handler, and restores errno because the interrupted
// code may be about to read it. On a second signal, raise() stays pending while this handler runs,
// so the default action strikes when it returns.
void onSignal(int number) {
    const int saved = errno;
    if (gSignalsSeen.fetch_add(1) > 0) {
        // Second signal: the releases already had their chance.
        ::signal(number, SIG_DFL);
        ::raise(number);
    }
    const unsigned char byte = static_cast<unsigned char>(number);
    const int fd = gSignalPipe.load();
    if (fd >= 0 && ::write(fd, &byte, 1) != 1) {
        // Nothing to do: a full pipe already holds a signal for the thread.
    }
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals() {
    if (gSignalPipe.load() >= 0) {
        throw std::logic_error("only one TerminationSignals may exist at a time");
    }
    if (::pipe2(pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    gSignalsSeen = 0;
    gSignalPipe = pipe_[1];
    // The reader and the pipe are ready before the first handler is installed, so an early signal
    // is not lost.
    thread_.post([this] { watch(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets many interrupted system calls resume by themselves; poll() is not among them, so its
    // callers must handle EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &action, &previous_[i]);
    }
}

TerminationSignals::~TerminationSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &previous_[i], nullptr);
    gSignalPipe = -1;
    // No signal has the number 0, so this byte can only mean "stop" to watch(). The pipe stays
    // open until the thread has been stopped.
    const unsigned char stop = 0;
    while (::write(pipe_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.stop();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

// The actions run one after another, so their waits add up: two transmitters at 3 s each can take
// 6 s. An action must not call add() or destroy a registration, as the mutex is already held here.
void TerminationSignals::watch() {
    for (;;) {
        unsigned char number = 0;
        const ssize_t n = ::read(pipe_[0], &number, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || number == 0) return;
        std::string warnings;
        {
            std::lock_guard lock(mutex_);
            for (const Action& action : actions_) {
                if (std::string warning = action(); !warning.empty()) warnings += warning + '\n';
            }
        }
        if (!warnings.empty()) {
            for (std::size_t done = 0; done < warnings.size();) {
                const ssize_t n =
                    ::write(STDERR_FILENO, warnings.data() + done, warnings.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += std::size_t(n);
            }
            // Skips static destructors and exit handlers, which could block or race with threads
            // still running. Buffered streams are not flushed either, hence the direct write()
            // above.
            std::_Exit(unreleasedStatus);
        }
        ::signal(number, SIG_DFL);
        ::raise(number);
        // Only reached when the signal's default action is not to end the process.
        gSignalsSeen = 0;
    }
}

TerminationSignals::Registration TerminationSignals::add(Action action) {
    std::lock_guard lock(mutex_);
    actions_.push_back(std::move(action));
    // A list iterator stays valid while other actions are added or removed, so the registration
    // can keep it.
    return Registration(this, std::prev(actions_.end()));
}

TerminationSignals::Registration TerminationSignals::add(Transmitter& transmitter,
                                                         std::chrono::milliseconds wait) {
    // Holds the transmitter by reference: its registration must be destroyed before it.
    return add([&transmitter, wait]() -> std::string {
        if (transmitter.releaseForExit(wait)) return {};
        return QStringLiteral(
                   "WARNING: выключение передачи не подтверждено, радиостанция может "
                   "оставаться на передаче. Выключите её: %1")
            .arg(transmitter.settings().releaseCommand())
            .toStdString();
    });
}

TerminationSignals::Registration::Registration(Registration&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), it_(other.it_) {}

TerminationSignals::Registration& TerminationSignals::Registration::operator=(
    Registration&& other) noexcept {
    if (this != &other) {
        // Removes the action held so far; without this it would stay in the list with nothing left
        // to remove it.
        reset();
        owner_ = std::exchange(other.owner_, nullptr);
        it_ = other.it_;
    }
    return *this;
}

TerminationSignals::Registration::~Registration() {
    reset();
}

// Uses the owner's mutex and list, so a registration must not outlive its TerminationSignals. A
// moved-from or empty one has no owner and does nothing.
void TerminationSignals::Registration::reset() {
    if (!owner_) return;
    std::lock_guard lock(owner_->mutex_);
    owner_->actions_.erase(it_);
    owner_ = nullptr;
}

}  // namespace quorvane
