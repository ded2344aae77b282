#pragma once

// Waiting in tests without blocking the thread's event loop: queued calls, timers and future
// continuations that target this thread keep running while a test waits.

#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QSignalSpy>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>

namespace quorvane::test {

// Runs the event loop until `done` holds or the timeout passes; answers done().
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs the event loop for this long (to let something that should not happen have its chance).
void runEventLoopFor(std::chrono::milliseconds time);

// Runs the event loop until the future has finished; false at the timeout.
template <class T>
bool waitFor(const QFuture<T>& future,
             std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    if (future.isFinished()) return true;
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished()) loop.exec();
    return future.isFinished();
}

// The future's result after waiting for it; rethrows the error it ended with.
template <class T>
T resultOf(const QFuture<T>& future) {
    waitFor(future);
    return future.result();
}

// Waits until `spy` has recorded at least `count` signals; false at the timeout.
bool waitForSignals(QSignalSpy& spy, int count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The description tests compare error texts by: the program's own errors' Russian text, or
// what() of anything else; "no error" when `run` does not throw.
QString errorOf(const std::function<void()>& run);

}  // namespace quorvane::test
