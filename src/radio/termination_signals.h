#pragma once

#include <signal.h>

#include <array>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "base/serial_worker.h"

namespace quorvane {

class Transmitter;

// Makes SIGTERM, SIGINT and SIGHUP release the transmitter before the process ends. While an
// instance lives, those signals are caught: the handler only writes the signal number into a
// pipe (all a signal handler may safely do), and a dedicated thread (a SerialWorker whose one
// job reads the pipe until the instance is destroyed) runs every registered action in turn,
// then restores the default action and raises the signal again, so the process ends as it
// would have without us (same signal, same exit status). An action that could not make its
// part safe (a release the radio never confirmed) answers a warning: then the warnings go to
// standard error and the process exits with unreleasedStatus instead, so that whoever ended it
// learns that the transmitter may still be on the air. The actions run on that thread while the
// rest of the program goes on, so they work even when the main thread is busy or stuck. A
// second signal during the actions ends the process at once.
//
// Only one instance may exist at a time (signal dispositions belong to the whole process);
// main or the application core creates it before the first transmitter and keeps it to the
// end. Construction and destruction on one thread; add() and the registrations' destruction
// from any thread.
class TerminationSignals {
  public:
    // Answers nothing when all is well, otherwise a warning for standard error.
    using Action = std::function<std::string()>;

    // The exit status after a termination signal when an action answered a warning.
    static constexpr int unreleasedStatus = 3;

    TerminationSignals();
    ~TerminationSignals();  // restores the previous handlers
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Removes its action when destroyed (waiting if the action is running). Movable.
    class Registration {
      public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        ~Registration();

      private:
        friend class TerminationSignals;
        Registration(TerminationSignals* owner, std::list<Action>::iterator it)
            : owner_(owner), it_(it) {}
        void reset();
        TerminationSignals* owner_ = nullptr;
        std::list<Action>::iterator it_;
    };

    // `action` runs on the signal thread when a termination signal arrives.
    [[nodiscard]] Registration add(Action action);
    // Releases `transmitter` on a termination signal, waiting for the release up to `wait`;
    // warns, with the command that releases it by hand, when the release was not confirmed.
    [[nodiscard]] Registration add(Transmitter& transmitter,
                                   std::chrono::milliseconds wait = std::chrono::seconds(3));

  private:
    void watch();

    int pipe_[2] = {-1, -1};
    std::array<struct sigaction, 3> previous_{};
    std::mutex mutex_;  // guards actions_; held while they run
    std::list<Action> actions_;
    SerialWorker thread_;
};

}  // namespace quorvane
