#pragma once

// Shared pieces of the logbook tests: entries, waiting for futures, a test's own connection.

#include "logbook/logbook.h"
#include "logbook/logbook_entry.h"
#include "logbook/logbook_error.h"
#include "support/qt_printers.h"

#include <QDateTime>
#include <QFuture>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>

namespace quorvane {
void PrintTo(const LogbookEntry& e, std::ostream* os);
void PrintTo(const LogbookError& e, std::ostream* os);
}  // namespace quorvane

namespace quorvane::test {

// An entry at `time` (UTC) with the given texts.
LogbookEntry entryAt(const QDateTime& time, const QString& original,
                     const QString& translation = {}, QStringList reasons = {});

QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// The error a future finished with, if any.
template <typename T>
std::optional<LogbookError> failure(QFuture<T> future) {
    try {
        future.waitForFinished();
    } catch (const LogbookError& e) {
        return e;
    }
    return std::nullopt;
}

// Another program's connection to the same file, for reading and changing it behind the
// logbook's back.
class OtherConnection {
  public:
    explicit OtherConnection(const QString& path);
    ~OtherConnection();
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;
    // Runs `sql`; answers the first column of the first row, if any.
    QString exec(const QString& sql);

  private:
    QString name_ = QStringLiteral("other-program");
};

bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quorvane::test
