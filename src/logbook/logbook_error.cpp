/*
 * Builds the Russian message a user sees for each way the logbook can fail, and keeps the raw
 * technical detail beside it. The constructor is private, so an error is made through the named
 * factories, which tie each kind to its wording. fromSqlite() chooses among them from a result
 * code; the export and missing-clip errors do not come from SQLite and are made directly.
 */
#include "logbook/logbook_error.h"

namespace quorvane {

namespace {

// While writing is held back, the entries wait in memory and stay on screen.
const QString kKept = QStringLiteral("записи пока хранятся в памяти");

}  // namespace

// UserError takes the description first and the detail second, the reverse of this constructor.
// Both are QString, so swapped arguments would still compile.
LogbookError::LogbookError(Kind kind, const QString& detail, const QString& description)
    : UserError(description, detail), kind_(kind) {}

LogbookError LogbookError::locked(const QString& path, const QString& detail) {
    // The two-argument arg() fills both markers in one pass, so a "%2" inside the path is not
    // replaced.
    return LogbookError(Kind::locked, detail,
                        QStringLiteral("Журнал %1 занят другой программой; %2 и будут записаны, "
                                       "когда файл освободится")
                            .arg(path, kKept));
}

LogbookError LogbookError::corrupt(const QString& path, const QString& detail) {
    return LogbookError(Kind::corrupt, detail,
                        QStringLiteral("Файл журнала %1 повреждён (%2); %3. Переименуйте или "
                                       "удалите его, чтобы начать новый журнал")
                            .arg(path, detail, kKept));
}

LogbookError LogbookError::diskFull(const QString& path, const QString& detail) {
    return LogbookError(Kind::diskFull, detail,
                        QStringLiteral("Нет места на диске для журнала %1; %2").arg(path, kKept));
}

LogbookError LogbookError::cannotOpen(const QString& path, const QString& detail) {
    return LogbookError(
        Kind::cannotOpen, detail,
        QStringLiteral("Не удалось открыть журнал %1 (%2); %3").arg(path, detail, kKept));
}

LogbookError LogbookError::failed(const QString& path, const QString& detail) {
    return LogbookError(Kind::failed, detail,
                        QStringLiteral("Ошибка журнала %1: %2; %3").arg(path, detail, kKept));
}

LogbookError LogbookError::exportFailed(const QString& path, const QString& detail) {
    return LogbookError(
        Kind::exportFailed, detail,
        QStringLiteral("Не удалось сохранить выгрузку журнала в %1: %2").arg(path, detail));
}

LogbookError LogbookError::noClip(qint64 id) {
    // There is no system message here, so the entry's id serves as the detail.
    return LogbookError(Kind::noClip, QString::number(id),
                        QStringLiteral("Для этой записи журнала нет звука"));
}

LogbookError LogbookError::fromSqlite(int code, const QString& path, const QString& detail) {
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5 and
    // is reported as locked.
    switch (code & 0xff) {
        case 5:  // SQLITE_BUSY
        case 6:  // SQLITE_LOCKED
            return locked(path, detail);
        case 11:  // SQLITE_CORRUPT
        case 26:  // SQLITE_NOTADB
            return corrupt(path, detail);
        case 13:  // SQLITE_FULL
            return diskFull(path, detail);
        case 3:   // SQLITE_PERM
        case 8:   // SQLITE_READONLY
        case 14:  // SQLITE_CANTOPEN
        case 23:  // SQLITE_AUTH
            return cannotOpen(path, detail);
        // Any other code, such as SQLITE_IOERR (10), ends here with SQLite's message shown in the
        // text.
        default:
            return failed(path, detail);
    }
}

}  // namespace quorvane
