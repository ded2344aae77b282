#pragma once

#include "base/serial_worker.h"
#include "radio/keyer.h"
#include "radio/ptt_error.h"
#include "radio/ptt_settings.h"

#include <QFuture>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvane {

// Keys the transmitter for one reply at a time and makes sure it is released again.
//
// Threads. Every call of the keyer (serial lines, USB, the network: all may block for seconds)
// runs on the transmitter's own worker thread (a SerialWorker), in the order the requests were
// made; the time limit and the release retries run there too, as its timer. The public
// functions may be called from any thread, never block, and answer futures that finish on the
// worker thread (attach continuations with a context object, `.then(this, ...)`, to come back
// to the main thread). The exceptions are the destructor and releaseForExit(), which wait.
//
// The transmitter is released on every way out of a transmission:
//  - release() after the speech, following the tail; cut() at once (stop, a speech error);
//  - a Guard that goes out of scope (held by the continuations of a reply, it releases however
//    the chain ends, including when its context object is destroyed and the chain is dropped);
//  - the time limit: `txLimit` seconds after keying the worker cuts the transmission itself and
//    reports it through the time-limit handler;
//  - destruction, which releases and waits for it;
//  - a termination signal, through TerminationSignals, which calls releaseForExit().
// A release that fails is retried in the background until one succeeds (the radio must not be
// left on the air because a USB cable wobbled once), and its future carries the error.
//
// With the "vox" method nothing is keyed and key() finishes at once; the time limit still runs,
// so a stuck speech is still cut.
class Transmitter {
  public:
    using Clock = std::chrono::steady_clock;

    // Uses `keyer` when given (tests), otherwise Keyer::make(settings). Opens nothing yet.
    explicit Transmitter(PttSettings settings, std::unique_ptr<Keyer> keyer = {});
    ~Transmitter();
    Transmitter(const Transmitter&) = delete;
    Transmitter& operator=(const Transmitter&) = delete;

    // Keys the transmitter, then waits the lead-in (from the radio's confirmation of the key):
    // when the future finishes, speech may start.
    // It fails with PttError when keying failed (then nothing stays keyed and nothing should be
    // spoken), or with kind `interrupted` when cut() or destruction came first. Keying an
    // already keyed transmitter finishes at once and keeps the running time limit.
    QFuture<void> key();
    // Waits the tail, then releases. Finishes at once when nothing is keyed. Fails with
    // PttError (kind unkeyFailed) when the radio did not release; retries continue.
    QFuture<void> release();
    // Releases now, ending a lead-in or tail wait in progress.
    QFuture<void> cut();
    // The radio's own idea of its transmit state where it can tell (see Keyer::readBack).
    QFuture<std::optional<bool>> readBack();

    // Called on the worker thread after the time limit has cut a transmission (the transmitter
    // is released, or its release is being retried). Set it before the first key().
    void setTimeLimitHandler(std::function<void(const PttError&)> handler);

    // True from the moment a key command may have reached the radio until a release was
    // confirmed. Any thread.
    bool mightBeKeyed() const { return mightBeKeyed_.load(); }
    // True between a successful key() and the release, cut or time limit that ends it.
    bool transmitting() const { return transmitting_.load(); }

    // For the end of the process: cuts, and waits up to `wait` for the release to be
    // confirmed. Answers whether the transmitter is known to be released. Any thread.
    bool releaseForExit(std::chrono::milliseconds wait);

    const PttSettings& settings() const { return settings_; }

    // Releases its transmitter (after the tail) when destroyed, unless dismissed. Movable; must
    // not outlive the transmitter.
    class Guard {
      public:
        explicit Guard(Transmitter& transmitter) : transmitter_(&transmitter) {}
        ~Guard() { reset(); }
        Guard(Guard&& other) noexcept : transmitter_(std::exchange(other.transmitter_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                reset();
                transmitter_ = std::exchange(other.transmitter_, nullptr);
            }
            return *this;
        }
        void dismiss() { transmitter_ = nullptr; }
        void reset() {
            if (transmitter_) transmitter_->release();
            transmitter_ = nullptr;
        }

      private:
        Transmitter* transmitter_;
    };

  private:
    // The worker's timer: the time limit and the retry of a failed release, when due.
    void onTimer();
    // Asks the worker for its timer at the earliest of the limit and the retry. Lock held.
    void armTimer();
    // Waits until `until`, or less when a cut, the end or the time limit comes first. Answers
    // false when it was ended early. Called on the worker with the lock not held.
    bool pause(Clock::time_point until);
    bool cutPending();
    // The steps of the worker; they throw PttError into the caller's future.
    void doKey();
    void doRelease(bool withTail);
    // Releases the radio; answers the error when it did not. Worker thread only.
    std::optional<PttError> unkey();
    void endTransmission();
    void publishKeyState();

    const PttSettings settings_;
    std::unique_ptr<Keyer> keyer_;  // worker thread only
    std::function<void(const PttError&)> timeLimitHandler_;

    std::mutex mutex_;
    std::condition_variable wake_;          // cut, stop, a new time limit
    std::condition_variable stateChanged_;  // mightBeKeyed_ changed
    int cutsPending_ = 0;
    bool stopping_ = false;
    std::optional<Clock::time_point> limitAt_;  // when the running transmission is cut
    std::optional<Clock::time_point> retryAt_;  // when a failed release is tried again
    std::chrono::milliseconds retryDelay_{500};

    std::atomic<bool> mightBeKeyed_{false};
    std::atomic<bool> transmitting_{false};
    SerialWorker worker_{[this] { onTimer(); }};  // last: it runs on everything above
};

}  // namespace quorvane
