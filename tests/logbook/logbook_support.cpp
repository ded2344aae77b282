/*
 * Builds and prints the values that the logbook tests compare, and gives them a way into the file
 * from outside. The PrintTo overloads sit in the types' own namespace, where GoogleTest looks for
 * them. OtherConnection registers a named Qt connection, looks it up by that name for each
 * statement and removes it at the end.
 */
#include "logbook_support.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <thread>

namespace quorvane {

void PrintTo(const LogbookEntry& e, std::ostream* os) {
    *os << "{" << e.id << " " << e.time.toString(Qt::ISODateWithMs).toStdString() << " "
        << (e.direction == LogbookEntry::Direction::sent ? "sent" : "received") << " ["
        << e.language.toStdString() << "] \"" << e.original.toStdString() << "\" \""
        << e.translation.toStdString() << "\" \"" << e.backTranslation.toStdString() << "\" "
        << e.alertReasons.join(',').toStdString() << " ack "
        << (e.acknowledged ? e.acknowledged->toString(Qt::ISODateWithMs).toStdString() : "-")
        << (e.hasClip ? " clip" : "") << " words";
    for (float p : e.wordProbabilities) *os << " " << p;
    *os << "}";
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

OtherConnection::OtherConnection(const QString& path) {
    // The name is the same for each object, so two must not be alive at once.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name_);
    db.setDatabaseName(path);
    EXPECT_TRUE(db.open());
}

OtherConnection::~OtherConnection() {
    // The temporary handle is gone by the end of this statement; Qt wants none left when the
    // connection is removed.
    QSqlDatabase::database(name_).close();
    QSqlDatabase::removeDatabase(name_);
}

QString OtherConnection::exec(const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(name_));
    EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
    // A statement without rows, such as COMMIT, gives a null string.
    return q.next() ? q.value(0).toString() : QString();
}

// done() is tried before the clock is read, so it runs at least once even with a zero timeout, and
// again after the last sleep.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace quorvane::test
