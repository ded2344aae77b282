/*
 * Keeps one PulseAudio context alive on a threaded main loop and lets other threads wait for its
 * results. Callers take a Lock, get a ready context from context or tryContext, start operations
 * on it and pass them to finish, which sleeps in waitFor until a callback signals or a timer
 * fires. State changes arrive in onState, which subscribes to device changes, tells listeners
 * about loss and recovery, and schedules retries while anyone is listening. The context, the retry
 * timer and the listener table are all guarded by the loop's lock.
 */
#include "audio/pulse_connection.h"

#include "audio/audio_error.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <stdexcept>

namespace quorvane {

namespace {

constexpr auto connectTimeout = std::chrono::seconds(3);
constexpr pa_usec_t retryInterval = 1000 * PA_USEC_PER_MSEC;

bool isFinal(pa_context_state_t state) {
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

// One-shot wake-up of waiters at a deadline.
struct Alarm {
    PulseConnection* connection;
    bool fired = false;
};

// libpulse timers take an absolute time, so the delay is added to the current one.
void timeval_after(timeval& tv, pa_usec_t usec) {
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, usec);
}

}  // namespace

PulseConnection& PulseConnection::shared() {
    static PulseConnection connection;
    return connection;
}

PulseConnection::PulseConnection() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) throw std::runtime_error("libpulse: cannot make the threaded main loop");
    pa_threaded_mainloop_set_name(loop_, "pulse-loop");
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        throw std::runtime_error("libpulse: cannot start the threaded main loop");
    }
}

PulseConnection::~PulseConnection() {
    pa_threaded_mainloop_lock(loop_);
    if (retry_) pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    // The lock has to be released before stopping, because stop waits for the loop thread to exit
    // and that thread may need the lock to get there.
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

// Callbacks on the loop thread already run with the lock held, and libpulse forbids that thread to
// take it again, so there the Lock does nothing.
PulseConnection::Lock::Lock(PulseConnection& connection)
    : connection_(connection), locked_(!connection.inLoopThread()) {
    if (locked_) pa_threaded_mainloop_lock(connection_.loop_);
}

PulseConnection::Lock::~Lock() {
    if (locked_) pa_threaded_mainloop_unlock(connection_.loop_);
}

bool PulseConnection::inLoopThread() const {
    return pa_threaded_mainloop_in_thread(loop_) != 0;
}

void PulseConnection::signal() {
    pa_threaded_mainloop_signal(loop_, 0);
}

// A context that failed or terminated cannot be connected again, so each attempt builds a new one.
// The old one loses its callbacks first; otherwise its disconnect would reach onState and count as
// another loss.
void PulseConnection::startConnect() {
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quorvane");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "quorvane");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Quorvane", props);
    pa_proplist_free(props);
    if (!context_) return;
    pa_context_set_state_callback(context_, &PulseConnection::onState, this);
    // No autospawn: a desktop has its server running, and starting one behind the user's back
    // (or hanging while trying) helps nobody.
    pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
}

pa_context* PulseConnection::tryContext(Lock& lock) {
    // Reads context_ afresh on every call, because waiting releases the lock and a retry may
    // replace the context meanwhile.
    auto state = [this] { return context_ ? pa_context_get_state(context_) : PA_CONTEXT_FAILED; };
    if (state() == PA_CONTEXT_READY) return context_;
    // A context that is still connecting is left alone and simply waited for.
    if (isFinal(state())) startConnect();
    if (!context_) return nullptr;
    waitFor(
        lock, [&] { return state() == PA_CONTEXT_READY || isFinal(state()); }, connectTimeout);
    return state() == PA_CONTEXT_READY ? context_ : nullptr;
}

pa_context* PulseConnection::context(Lock& lock) {
    pa_context* context = tryContext(lock);
    if (!context) throw AudioError::noServer();
    return context;
}

bool PulseConnection::waitFor(Lock&, const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
    if (done()) return true;
    // The loop thread delivers the events being waited for, so sleeping here would block it
    // forever. On that thread the answer is just whether the condition already holds.
    if (inLoopThread()) return false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    Alarm alarm{this};
    timeval tv;
    timeval_after(tv, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
    pa_time_event* event = api->time_new(
        api, &tv,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto* a = static_cast<Alarm*>(data);
            a->fired = true;
            a->connection->signal();
        },
        &alarm);
    while (!done() && !alarm.fired) pa_threaded_mainloop_wait(loop_);
    // The timer points at alarm on this stack, so it must be freed before returning.
    api->time_free(event);
    return done();
}

// Takes over the caller's reference to the operation and drops it on every path that has one. An
// operation still running at the timeout is cancelled; on the loop thread, where waitFor does not
// sleep, that happens at once. Only DONE counts as success, so an operation cancelled by a lost
// connection answers false.
bool PulseConnection::finish(Lock& lock, pa_operation* operation,
                             std::chrono::milliseconds timeout) {
    if (!operation) return false;
    const bool ended = waitFor(
        lock, [&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
    if (!ended) pa_operation_cancel(operation);
    const bool completed = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return completed;
}

void PulseConnection::onState(pa_context* context, void* self) {
    auto* c = static_cast<PulseConnection*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        // Subscriptions belong to a context, so every new one has to subscribe again once it is
        // ready.
        pa_context_set_subscribe_callback(
            context,
            [](pa_context* ctx, pa_subscription_event_type_t type, uint32_t index, void* data) {
                onEvent(ctx, static_cast<int>(type), index, data);
            },
            c);
        pa_operation* op =
            pa_context_subscribe(context,
                                 static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                     PA_SUBSCRIPTION_MASK_SOURCE |
                                                                     PA_SUBSCRIPTION_MASK_SERVER),
                                 nullptr, nullptr);
        if (op) pa_operation_unref(op);
        if (c->lost_) {
            c->lost_ = false;
            c->notifyListeners();
        }
    } else if (isFinal(state)) {
        // Only the loss of a working connection is news; failed retries are not.
        if (!c->lost_) {
            c->lost_ = true;
            c->notifyListeners();
        }
        c->scheduleRetry();
    }
    // Wakes tryContext, which may be waiting for this state.
    c->signal();
}

// Listeners are not told what changed, so they have to query the server for the details they need.
void PulseConnection::onEvent(pa_context*, int, unsigned, void* self) {
    static_cast<PulseConnection*>(self)->notifyListeners();
}

void PulseConnection::notifyListeners() {
    for (auto& [id, listener] : listeners_) listener();
}

void PulseConnection::scheduleRetry() {
    // At most one retry is pending, and none without listeners; tryContext then reconnects on
    // demand.
    if (listeners_.empty() || retry_) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval tv;
    timeval_after(tv, retryInterval);
    retry_ = api->time_new(
        api, &tv,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) { onRetry(data); }, this);
}

void PulseConnection::onRetry(void* self) {
    auto* c = static_cast<PulseConnection*>(self);
    pa_threaded_mainloop_get_api(c->loop_)->time_free(c->retry_);
    // Cleared before reconnecting, so that a new failure can schedule the next retry.
    c->retry_ = nullptr;
    if (c->listeners_.empty()) return;
    // A caller of tryContext may have reconnected during the interval; that context is kept.
    if (!c->context_ || isFinal(pa_context_get_state(c->context_))) c->startConnect();
}

int PulseConnection::addListener(Listener listener) {
    Lock lock(*this);
    const int id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    // Listening needs a live subscription: connect in the background without waiting.
    if (!context_ || isFinal(pa_context_get_state(context_))) {
        startConnect();
    }
    return id;
}

// Listeners run under the lock, so when this returns on another thread, the listener is not
// running and will not be called again.
void PulseConnection::removeListener(int id) {
    Lock lock(*this);
    listeners_.erase(id);
}

}  // namespace quorvane
