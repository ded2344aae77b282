#include "radio/transmitter.h"

#include <algorithm>

namespace quorvane {

namespace {

using Seconds = std::chrono::duration<double>;

// Fractions of a tick are dropped: 0.25 s becomes 250 000 000 ticks where the clock counts
// nanoseconds.
Transmitter::Clock::duration length(double seconds) {
    return std::chrono::duration_cast<Transmitter::Clock::duration>(Seconds(seconds));
}

// Repeated failures wait 500, 1000, 2000, 4000 and then 5000 ms each. The first value is also the
// initial retryDelay_ in the header, so change both together.
constexpr std::chrono::milliseconds kFirstRetry{500};
constexpr std::chrono::milliseconds kLongestRetry{5000};
constexpr int kReleaseAttemptsAtEnd = 3;

}  // namespace

Transmitter::Transmitter(PttSettings settings, std::unique_ptr<Keyer> keyer)
    : settings_(std::move(settings)), keyer_(keyer ? std::move(keyer) : Keyer::make(settings_)) {}

Transmitter::~Transmitter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // After every request still queued (they see the stop and end at once).
    worker_.post([this] {
        endTransmission();
        for (int attempt = 0; attempt < kReleaseAttemptsAtEnd && keyer_->mightBeKeyed();
             ++attempt) {
            unkey();
        }
    });
    worker_.stop();
}

void Transmitter::setTimeLimitHandler(std::function<void(const PttError&)> handler) {
    std::lock_guard lock(mutex_);
    timeLimitHandler_ = std::move(handler);
}

QFuture<void> Transmitter::key() {
    return worker_.post([this] { doKey(); });
}

QFuture<void> Transmitter::release() {
    return worker_.post([this] { doRelease(true); });
}

QFuture<void> Transmitter::cut() {
    // Counted at once, so that a lead-in or tail already being waited out ends now; queued in
    // the same step, so that a request made after the cut comes after it.
    std::lock_guard lock(mutex_);
    ++cutsPending_;
    QFuture<void> future = worker_.post([this] {
        {
            std::lock_guard inner(mutex_);
            --cutsPending_;
        }
        doRelease(false);
    });
    wake_.notify_all();
    return future;
}

QFuture<std::optional<bool>> Transmitter::readBack() {
    return worker_.post([this] { return keyer_->readBack(); });
}

bool Transmitter::releaseForExit(std::chrono::milliseconds wait) {
    cut();
    std::unique_lock lock(mutex_);
    return stateChanged_.wait_for(lock, wait, [this] { return !mightBeKeyed_.load(); });
}

void Transmitter::onTimer() {
    std::unique_lock lock(mutex_);
    if (limitAt_ && Clock::now() >= *limitAt_) {
        limitAt_.reset();
        const auto handler = timeLimitHandler_;
        lock.unlock();
        if (transmitting_) {
            endTransmission();
            unkey();
            if (handler) handler(PttError::timeLimit(settings_.txLimit));
        }
        lock.lock();
    }
    if (retryAt_ && Clock::now() >= *retryAt_) {
        retryAt_.reset();
        lock.unlock();
        unkey();
        lock.lock();
    }
    armTimer();
}

void Transmitter::armTimer() {
    std::optional<Clock::time_point> next = limitAt_;
    if (retryAt_ && (!next || *retryAt_ < *next)) next = retryAt_;
    if (next) worker_.wakeAt(*next);
}

bool Transmitter::cutPending() {
    std::lock_guard lock(mutex_);
    return stopping_ || cutsPending_ > 0;
}

bool Transmitter::pause(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Interruption is tested before `until`, so a cut that arrives as the wait ends still
        // counts. A new job also wakes this wait, and the loop then sleeps on.
        if (stopping_ || cutsPending_ > 0 || (limitAt_ && now >= *limitAt_)) return false;
        if (now >= until) return true;
        wake_.wait_until(lock, limitAt_ ? std::min(until, *limitAt_) : until);
    }
}

void Transmitter::doKey() {
    if (cutPending()) throw PttError::interrupted();
    if (transmitting_) return;
    const bool vox = !settings_.programKeys();
    const Clock::time_point keyedAt = Clock::now();
    if (!vox) {
        // Before the command goes out: a termination now must wait for its release.
        std::lock_guard lock(mutex_);
        mightBeKeyed_ = true;
    }
    try {
        keyer_->setKeyed(true);
    } catch (const PttError& e) {
        if (keyer_->mightBeKeyed()) unkey();  // retried in the background when it fails
        publishKeyState();
        throw;
    }
    publishKeyState();
    transmitting_ = true;
    {
        std::lock_guard lock(mutex_);
        limitAt_ = keyedAt + length(settings_.txLimit);
        armTimer();
    }
    wake_.notify_all();
    // The lead-in counts from the radio's confirmation: opening a CAT port or a slow command
    // must not eat into it. The time limit counts from the command, which is never later.
    if (!vox && !pause(Clock::now() + length(settings_.leadIn))) {
        endTransmission();
        unkey();
        throw PttError::interrupted();
    }
}

void Transmitter::doRelease(bool withTail) {
    const bool vox = !settings_.programKeys();
    if (withTail && transmitting_ && !vox) {
        // Ended early by a cut, the end or the time limit: released at once then.
        pause(Clock::now() + length(settings_.tail));
    }
    endTransmission();
    if (std::optional<PttError> error = unkey()) throw *error;
}

std::optional<PttError> Transmitter::unkey() {
    if (!keyer_->mightBeKeyed()) {
        {
            std::lock_guard lock(mutex_);
            retryAt_.reset();
        }
        publishKeyState();
        return std::nullopt;
    }
    std::optional<PttError> failure;
    try {
        keyer_->setKeyed(false);
    } catch (const PttError& e) {
        failure =
            e.kind() == PttError::Kind::unkeyFailed ? e : PttError::unkeyFailed(e.description());
    }
    {
        std::lock_guard lock(mutex_);
        if (failure) {
            retryAt_ = Clock::now() + retryDelay_;
            retryDelay_ = std::min(retryDelay_ * 2, kLongestRetry);
            armTimer();
        } else {
            retryAt_.reset();
            retryDelay_ = kFirstRetry;
        }
    }
    publishKeyState();
    return failure;
}

void Transmitter::endTransmission() {
    transmitting_ = false;
    std::lock_guard lock(mutex_);
    limitAt_.reset();
}

void Transmitter::publishKeyState() {
    {
        // Written under the lock although atomic: otherwise releaseForExit() could test the old
        // value, miss the notification and sleep out its whole wait.
        std::lock_guard lock(mutex_);
        mightBeKeyed_ = keyer_->mightBeKeyed();
    }
    stateChanged_.notify_all();
}

}  // namespace quorvane
