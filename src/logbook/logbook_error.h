#pragma once

#include <QString>

#include "base/user_error.h"

namespace quorvane {

// Why the logbook could not be written or read. detail() is SQLite's or the system's own
// message.
class LogbookError : public UserError {
  public:
    enum class Kind {
        locked,        // another program holds the database file
        corrupt,       // the file is damaged or is not a logbook database
        diskFull,      // no room left for it
        cannotOpen,    // the file or its folder cannot be opened or created (rights, path)
        failed,        // any other failure of the database
        exportFailed,  // an export file could not be written
        noClip,        // the entry has no (readable) audio clip
    };

    static LogbookError locked(const QString& path, const QString& detail);
    static LogbookError corrupt(const QString& path, const QString& detail);
    static LogbookError diskFull(const QString& path, const QString& detail);
    static LogbookError cannotOpen(const QString& path, const QString& detail);
    static LogbookError failed(const QString& path, const QString& detail);
    static LogbookError exportFailed(const QString& path, const QString& detail);
    static LogbookError noClip(qint64 id);

    // The error for SQLite result code `code` (extended codes are reduced to their primary).
    static LogbookError fromSqlite(int code, const QString& path, const QString& detail);

    Kind kind() const { return kind_; }

  private:
    LogbookError(Kind kind, const QString& detail, const QString& description);
    Kind kind_;
};

}  // namespace quorvane
