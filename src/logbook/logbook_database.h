#pragma once

#include "logbook/logbook_entry.h"
#include "logbook/word_stems.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QSqlError;

namespace quorvane {

// The logbook's SQLite file through Qt SQL: schema, writes, searches. Synchronous and not
// synchronised: a Qt SQL connection belongs to the thread that opened it, so one thread (the
// Logbook's writer) makes every call, from open() to destruction. Every failure throws
// LogbookError; after one, close() and open() again to start afresh.
//
// The file is in WAL mode with full synchronisation: a commit is on disk when it returns, and
// a killed process loses nothing that was committed. Values are always bound, never written
// into the statements.
class LogbookDatabase {
  public:
    // The file's user_version. A file of an older version is upgraded when it is opened; one of
    // a newer version is refused (an older program would lose what it does not know).
    static constexpr int schemaVersion = 3;

    explicit LogbookDatabase(QString path);
    ~LogbookDatabase();
    LogbookDatabase(const LogbookDatabase&) = delete;
    LogbookDatabase& operator=(const LogbookDatabase&) = delete;

    // Creates the folder and the file as needed, switches to WAL, creates, upgrades or checks
    // the schema.
    void open();
    void close();
    bool isOpen() const { return open_ != nullptr; }
    const QString& path() const { return path_; }

    void begin();
    void commit();
    void rollback();  // never throws

    // Answers the new row's id. `flac` may be empty (no clip).
    qint64 insert(const LogbookEntry& entry, const QByteArray& flac);
    void setAcknowledged(qint64 id, const QDateTime& when);
    // Removes the entries (and their clips) older than `before`; answers how many.
    int purgeBefore(const QDateTime& before);

    // The newest matching entries first, at most query.limit.
    QList<LogbookEntry> search(const LogbookQuery& query);
    // Every matching entry in time order, oldest first (query.limit is ignored).
    void forEach(const LogbookQuery& query, const std::function<void(const LogbookEntry&)>& row);
    // The clip's FLAC bytes; empty when the entry has none.
    QByteArray clip(qint64 id);

    // The form texts are searched in: case-folded, ё as е.
    static QString fold(const QString& text);
    // An entry's texts as searched, one a line.
    static QString foldedTexts(const QString& original, const QString& translation,
                               const QString& backTranslation, const QString& reasons);

  private:
    struct Open;
    [[noreturn]] void fail(const QSqlError& error) const;
    void prepareSearch(const LogbookQuery& query, bool newestFirst, bool limited);
    // Gives every entry its word stems (the upgrade to the version that has them).
    void fillStems();

    QString path_;
    QString connection_;
    std::unique_ptr<Open> open_;
    WordStems stems_;
};

}  // namespace quorvane
