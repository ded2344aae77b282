#pragma once

#include <chrono>
#include <functional>
#include <map>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;
struct pa_time_event;

namespace quorvane {

// The process's one connection to the sound server: a libpulse threaded main loop and its
// context, shared by the device catalogue, the captures, the speaker and the sound player.
// The context is (re)made on demand, so a restarted server is picked up by the next use, and
// while anybody listens for device changes it is also retried in the background.
//
// Every libpulse call on the context or its streams must hold a Lock. Callbacks run on the
// loop's thread with the lock held; code there must not wait.
class PulseConnection {
  public:
    static PulseConnection& shared();
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    class Lock {
      public:
        explicit Lock(PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        PulseConnection& connection_;
        bool locked_;
    };

    // A ready context, connecting first when needed; throws AudioError::noServer when the
    // server cannot be reached within a few seconds.
    pa_context* context(Lock& lock);
    // The same, answering nullptr instead of throwing.
    pa_context* tryContext(Lock& lock);

    // Waits (releasing the lock meanwhile) until done() holds or the timeout passes; answers
    // done(). On the loop's own thread it never waits.
    bool waitFor(Lock& lock, const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Waits for an operation to end and releases it; an operation still running at the
    // timeout is cancelled, so its callback never runs afterwards. True when it completed.
    bool finish(Lock& lock, pa_operation* operation,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Wakes every waiter; callbacks call this after changing what a waiter looks at.
    void signal();
    bool inLoopThread() const;

    // Called on the loop's thread for every sink, source or server event, when the server
    // goes away and when it comes back. Add and remove under no lock.
    using Listener = std::function<void()>;
    int addListener(Listener listener);
    void removeListener(int id);

  private:
    PulseConnection();
    void startConnect();
    void scheduleRetry();
    void notifyListeners();
    static void onState(pa_context* context, void* self);
    static void onEvent(pa_context* context, int type, unsigned index, void* self);
    static void onRetry(void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* retry_ = nullptr;
    bool lost_ = false;  // a ready context failed since the last successful connection
    std::map<int, Listener> listeners_;
    int nextListener_ = 1;
};

}  // namespace quorvane
