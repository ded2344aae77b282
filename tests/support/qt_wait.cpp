/*
 * Lets tests wait by polling a condition or running a local event loop, so that this thread's
 * events are handled meanwhile, and turns exceptions into text.
 */
#include "support/qt_wait.h"

#include <QThread>

#include <stdexcept>

namespace quorvane::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before the deadline, so even a zero timeout gives it one try.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

void runEventLoopFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitForSignals(QSignalSpy& spy, int count, std::chrono::milliseconds timeout) {
    // Signals the spy recorded before this call count too.
    return waitUntil([&] { return spy.count() >= count; }, timeout);
}

QString errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
    return QStringLiteral("no error");
}

}  // namespace quorvane::test
