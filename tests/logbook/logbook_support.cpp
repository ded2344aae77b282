/*
 * Gives the logbook tests readable failure output, ready-made entries, fixed UTC times and a
 * polling wait. The printers live in the namespace of the types they print, because googletest
 * finds PrintTo by argument-dependent lookup.
 */
#include "logbook_support.h"

#include <thread>

namespace quorvane {

void PrintTo(const LogbookEntry& e, std::ostream* os) {
    *os << "{" << e.id << " " << e.time.toString(Qt::ISODateWithMs).toStdString() << " "
        << (e.direction == LogbookEntry::Direction::sent ? "sent" : "received") << " ["
        << e.language.toStdString() << "] \"" << e.original.toStdString() << "\" \""
        << e.translation.toStdString() << "\" \"" << e.backTranslation.toStdString() << "\" "
        << e.alertReasons.join(',').toStdString() << " ack "
        << (e.acknowledged ? e.acknowledged->toString(Qt::ISODateWithMs).toStdString() : "-")
        << (e.hasClip ? " clip" : "") << "}";
}

void PrintTo(const LogbookError& e, std::ostream* os) {
    *os << "LogbookError(" << int(e.kind()) << ": " << e.what() << ")";
}

}  // namespace quorvane

namespace quorvane::test {

LogbookEntry entryAt(const QDateTime& time, const QString& original, const QString& translation,
                     QStringList reasons) {
    LogbookEntry e;
    e.time = time;
    e.language = QStringLiteral("en");
    e.original = original;
    e.translation = translation;
    e.alertReasons = std::move(reasons);
    return e;
}

QDateTime utc(int year, int month, int day, int hour, int minute, int second) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout. It
// is called on the caller's thread about every 10 ms, and the timeout is only looked at between
// calls: a slow condition can overrun it.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace quorvane::test
