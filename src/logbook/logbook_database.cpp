#include "logbook/logbook_database.h"

#include "logbook/logbook_error.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>

namespace quorvane {

namespace {

// Long enough to ride out another reader's checkpoint, short enough that a file held by
// another program is reported quickly instead of stalling the writer.
constexpr int kBusyTimeoutMs = 250;

constexpr const char* kSchema[] = {
    "CREATE TABLE entries ("
    " id INTEGER PRIMARY KEY,"
    " time_ms INTEGER NOT NULL,"  // UTC, milliseconds since 1970
    " direction TEXT NOT NULL,"   // 'received' or 'sent'
    " language TEXT NOT NULL,"
    " original TEXT NOT NULL,"
    " translation TEXT NOT NULL,"
    " back_translation TEXT NOT NULL,"
    " alert_reasons TEXT NOT NULL,"                  // one per line, empty: no alert
    " acknowledged_ms INTEGER,"                      // UTC; NULL while unacknowledged
    " folded TEXT NOT NULL,"                         // the texts as searched (fold())
    " word_probabilities TEXT NOT NULL DEFAULT '',"  // see probabilitiesText()
    " stems TEXT NOT NULL DEFAULT '')",              // WordStems::stemLine() of `folded`
    "CREATE INDEX entries_by_time ON entries(time_ms)",
    // Clips apart from the entries, so that a search never reads audio pages.
    "CREATE TABLE clips (entry_id INTEGER PRIMARY KEY, flac BLOB NOT NULL)",
};

// What brings a file of each older version to the next one; kUpgrades[v - 1] upgrades version v.
// Each runs in one transaction with the new version number, so a file is either upgraded or
// left as it was.
constexpr const char* kUpgrades[] = {
    // 1 -> 2: how sure the recogniser was of each word; entries logged before have no figures.
    "ALTER TABLE entries ADD COLUMN word_probabilities TEXT NOT NULL DEFAULT ''",
    // 2 -> 3: the stems of the words, for a search that finds other forms of a word; the
    // entries logged before get theirs in the same transaction (fillStems()).
    "ALTER TABLE entries ADD COLUMN stems TEXT NOT NULL DEFAULT ''",
};
constexpr int kStemsVersion = 3;
static_assert(std::size(kUpgrades) == LogbookDatabase::schemaVersion - 1);

constexpr const char* kColumns =
    "id, time_ms, direction, language, original, translation, back_translation, alert_reasons,"
    " acknowledged_ms, EXISTS(SELECT 1 FROM clips WHERE entry_id = entries.id),"
    " word_probabilities";

// Qt keeps connections by name for the whole process, so two open logbooks need different names.
// The counter is atomic because they may be created on different threads.
QString connectionName() {
    static std::atomic<int> next{0};
    return QStringLiteral("quorvane-logbook-%1").arg(next.fetch_add(1));
}

// Qt binds a null QString as SQL NULL; the text columns hold "" for no text.
QString text(const QString& s) {
    return s.isNull() ? QStringLiteral("") : s;
}

QString reasonsText(const QStringList& reasons) {
    QStringList clean;
    // A line break separates reasons in the column, so one inside a reason becomes a space: "a\nb"
    // and "c" are stored as "a b\nc" and read back as two reasons, not three.
    for (QString r : reasons) clean << r.replace(u'\n', u' ');
    return clean.join(u'\n');
}

// The word probabilities as stored: one decimal number a word, separated by single spaces
// ("0.982 0.41 1"); written with a dot whatever the locale.
QString probabilitiesText(const std::vector<float>& probabilities) {
    QStringList numbers;
    numbers.reserve(qsizetype(probabilities.size()));
    for (float p : probabilities) numbers << QString::number(double(p), 'g', 3);
    return numbers.join(u' ');
}

// Read back only when they still fit the text: one number in [0, 1] per word of `original`.
// Anything else (a file changed by hand, a damaged value) reads as no figures.
std::vector<float> probabilitiesFrom(const QString& stored, const QString& original) {
    std::vector<float> out;
    if (stored.isEmpty()) return out;
    const QStringList numbers = stored.split(u' ');
    if (numbers.size() != original.split(u' ', Qt::SkipEmptyParts).size()) return {};
    out.reserve(std::size_t(numbers.size()));
    for (const QString& n : numbers) {
        bool ok = false;
        const float p = n.toFloat(&ok);
        if (!ok || !(p >= 0.0f && p <= 1.0f)) return {};
        out.push_back(p);
    }
    return out;
}

LogbookEntry entryFrom(const QSqlQuery& q) {
    LogbookEntry e;
    e.id = q.value(0).toLongLong();
    e.time = QDateTime::fromMSecsSinceEpoch(q.value(1).toLongLong(), Qt::UTC);
    e.direction = q.value(2).toString() == QLatin1String("sent")
                      ? LogbookEntry::Direction::sent
                      : LogbookEntry::Direction::received;
    e.language = q.value(3).toString();
    e.original = q.value(4).toString();
    e.translation = q.value(5).toString();
    e.backTranslation = q.value(6).toString();
    const QString reasons = q.value(7).toString();
    if (!reasons.isEmpty()) e.alertReasons = reasons.split(u'\n');
    if (!q.value(8).isNull()) {
        e.acknowledged = QDateTime::fromMSecsSinceEpoch(q.value(8).toLongLong(), Qt::UTC);
    }
    e.hasClip = q.value(9).toBool();
    e.wordProbabilities = probabilitiesFrom(q.value(10).toString(), e.original);
    return e;
}

}  // namespace

// What exists while the file is open; destroyed before the connection is removed, as Qt
// requires of every query on it.
struct LogbookDatabase::Open {
    // Declared first, so it is built before the queries made from it and destroyed after them.
    QSqlDatabase db;
    QSqlQuery insertEntry;
    QSqlQuery insertClip;
    QSqlQuery acknowledge;
    QSqlQuery select;
    explicit Open(const QSqlDatabase& database)
        : db(database), insertEntry(db), insertClip(db), acknowledge(db), select(db) {}
};

LogbookDatabase::LogbookDatabase(QString path)
    : path_(std::move(path)), connection_(connectionName()) {}

LogbookDatabase::~LogbookDatabase() {
    close();
}

QString LogbookDatabase::foldedTexts(const QString& original, const QString& translation,
                                     const QString& backTranslation, const QString& reasons) {
    return fold(original + u'\n' + translation + u'\n' + backTranslation + u'\n' + reasons);
}

void LogbookDatabase::fillStems() {
    QSqlQuery read(open_->db);
    read.setForwardOnly(true);
    if (!read.exec(QStringLiteral("SELECT id, folded FROM entries"))) fail(read.lastError());
    QList<std::pair<qint64, QString>> rows;
    while (read.next()) rows.append({read.value(0).toLongLong(), read.value(1).toString()});
    if (read.lastError().isValid()) fail(read.lastError());
    read.finish();
    QSqlQuery write(open_->db);
    if (!write.prepare(QStringLiteral("UPDATE entries SET stems = ? WHERE id = ?")))
        fail(write.lastError());
    for (const auto& [id, folded] : rows) {
        write.bindValue(0, stems_.stemLine(folded));
        write.bindValue(1, id);
        if (!write.exec()) fail(write.lastError());
    }
}

// Case folding comes first, so a capital Ё also ends as е: "Ёлка" becomes "елка". Rows keep the
// folded text they were inserted with, so after a change here, old rows would no longer match new
// searches.
QString LogbookDatabase::fold(const QString& text) {
    QString folded = text.toCaseFolded();
    folded.replace(u'ё', u'е');
    return folded;
}

void LogbookDatabase::fail(const QSqlError& error) const {
    // Prefers SQLite's own message and falls back to Qt's text when the driver gave none.
    const QString detail = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    throw LogbookError::fromSqlite(error.nativeErrorCode().toInt(), path_, detail);
}

void LogbookDatabase::open() {
    if (open_) return;
    const QFileInfo file(path_);
    if (!QDir().mkpath(file.absolutePath())) {
        throw LogbookError::cannotOpen(path_, QStringLiteral("не удалось создать папку"));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        if (!db.isValid()) {
            QSqlDatabase::removeDatabase(connection_);
            throw LogbookError::cannotOpen(
                path_, QStringLiteral("нет драйвера SQLite для Qt (пакет libqt6sql6-sqlite)"));
        }
        db.setDatabaseName(path_);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
        if (!db.open()) {
            const QSqlError error = db.lastError();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connection_);
            fail(error);
        }
        open_ = std::make_unique<Open>(db);
    }
    try {
        QSqlQuery q(open_->db);
        const auto run = [&](const QString& sql) {
            if (!q.exec(sql)) fail(q.lastError());
        };
        run(QStringLiteral("PRAGMA journal_mode=WAL"));
        run(QStringLiteral("PRAGMA synchronous=FULL"));
        run(QStringLiteral("PRAGMA user_version"));
        const int version = q.next() ? q.value(0).toInt() : 0;
        if (version > schemaVersion) {
            throw LogbookError::cannotOpen(
                path_, QStringLiteral("журнал записан более новой версией программы"));
        }
        if (version == 0) {
            run(QStringLiteral("BEGIN IMMEDIATE"));
            for (const char* statement : kSchema) run(QString::fromLatin1(statement));
            run(QStringLiteral("PRAGMA user_version=%1").arg(schemaVersion));
            run(QStringLiteral("COMMIT"));
        }
        for (int from = version; from > 0 && from < schemaVersion; ++from) {
            run(QStringLiteral("BEGIN IMMEDIATE"));
            try {
                run(QString::fromLatin1(kUpgrades[from - 1]));
                if (from + 1 == kStemsVersion) fillStems();
                run(QStringLiteral("PRAGMA user_version=%1").arg(from + 1));
                run(QStringLiteral("COMMIT"));
            } catch (...) {
                q.exec(QStringLiteral("ROLLBACK"));
                throw;
            }
        }
        // Reads a page of each table: a damaged file shows here rather than mid-write.
        run(QStringLiteral(
            "SELECT (SELECT max(id) FROM entries), (SELECT max(entry_id) FROM clips)"));
        q.finish();
        const auto prepare = [&](QSqlQuery& query, const char* sql) {
            if (!query.prepare(QString::fromLatin1(sql))) fail(query.lastError());
        };
        prepare(open_->insertEntry,
                "INSERT INTO entries (time_ms, direction, language, original, translation,"
                " back_translation, alert_reasons, acknowledged_ms, folded, word_probabilities,"
                " stems) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        prepare(open_->insertClip, "INSERT INTO clips (entry_id, flac) VALUES (?, ?)");
        prepare(open_->acknowledge, "UPDATE entries SET acknowledged_ms = ? WHERE id = ?");
    } catch (...) {
        close();
        throw;
    }
}

void LogbookDatabase::close() {
    if (!open_) return;
    open_->db.close();
    // Destroys the queries and the last handle; the connection may be removed only after that.
    open_.reset();
    QSqlDatabase::removeDatabase(connection_);
}

void LogbookDatabase::begin() {
    // IMMEDIATE: the write lock is taken now, so a busy file fails here and not half-way.
    QSqlQuery q(open_->db);
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) fail(q.lastError());
}

void LogbookDatabase::commit() {
    QSqlQuery q(open_->db);
    if (!q.exec(QStringLiteral("COMMIT"))) fail(q.lastError());
}

void LogbookDatabase::rollback() {
    // A failure may already have closed the file, and then there is no transaction left to undo.
    if (!open_) return;
    QSqlQuery q(open_->db);
    // The result is ignored: another error is already on its way to the caller, and SQLite may
    // have rolled back by itself.
    q.exec(QStringLiteral("ROLLBACK"));
}

qint64 LogbookDatabase::insert(const LogbookEntry& entry, const QByteArray& flac) {
    QSqlQuery& q = open_->insertEntry;
    q.bindValue(0, entry.time.toMSecsSinceEpoch());
    q.bindValue(1, entry.direction == LogbookEntry::Direction::sent ? QStringLiteral("sent")
                                                                    : QStringLiteral("received"));
    q.bindValue(2, text(entry.language));
    q.bindValue(3, text(entry.original));
    q.bindValue(4, text(entry.translation));
    q.bindValue(5, text(entry.backTranslation));
    const QString reasons = text(reasonsText(entry.alertReasons));
    q.bindValue(6, reasons);
    q.bindValue(7, entry.acknowledged ? QVariant(entry.acknowledged->toMSecsSinceEpoch())
                                      : QVariant(QMetaType(QMetaType::LongLong)));
    const QString folded =
        foldedTexts(entry.original, entry.translation, entry.backTranslation, reasons);
    q.bindValue(8, folded);
    q.bindValue(9, text(probabilitiesText(entry.wordProbabilities)));
    q.bindValue(10, stems_.stemLine(folded));
    if (!q.exec()) fail(q.lastError());
    const qint64 id = q.lastInsertId().toLongLong();
    q.finish();
    if (!flac.isEmpty()) {
        QSqlQuery& c = open_->insertClip;
        c.bindValue(0, id);
        c.bindValue(1, flac);
        if (!c.exec()) fail(c.lastError());
        c.finish();
    }
    return id;
}

// A repeated acknowledgement overwrites the earlier time. An id no longer in the table changes
// nothing and is no error.
void LogbookDatabase::setAcknowledged(qint64 id, const QDateTime& when) {
    QSqlQuery& q = open_->acknowledge;
    q.bindValue(0, when.toMSecsSinceEpoch());
    q.bindValue(1, id);
    if (!q.exec()) fail(q.lastError());
    q.finish();
}

// Clips go first because they are found through their entries; the other order would leave clips
// without an owner. An entry exactly at the limit stays, and the result counts entries, not clips.
int LogbookDatabase::purgeBefore(const QDateTime& before) {
    const qint64 limit = before.toMSecsSinceEpoch();
    QSqlQuery q(open_->db);
    if (!q.prepare(QStringLiteral(
            "DELETE FROM clips WHERE entry_id IN (SELECT id FROM entries WHERE time_ms < ?)"))) {
        fail(q.lastError());
    }
    q.addBindValue(limit);
    if (!q.exec()) fail(q.lastError());
    if (!q.prepare(QStringLiteral("DELETE FROM entries WHERE time_ms < ?"))) fail(q.lastError());
    q.addBindValue(limit);
    if (!q.exec()) fail(q.lastError());
    return q.numRowsAffected();
}

void LogbookDatabase::prepareSearch(const LogbookQuery& query, bool newestFirst, bool limited) {
    QSqlQuery& q = open_->select;
    q.finish();
    q.setForwardOnly(true);
    // Every word of the search must be in the entry: as typed, inside its texts, or as one of
    // the entry's word stems (another form of the same word).
    const QStringList pieces = fold(query.text).split(u' ', Qt::SkipEmptyParts);
    QString conditions;
    for (qsizetype i = 0; i < pieces.size(); ++i)
        conditions += QStringLiteral(" AND (instr(folded, ?) > 0 OR instr(stems, ?) > 0)");
    const QString sql = QStringLiteral(
                            "SELECT %1 FROM entries WHERE time_ms >= ? AND time_ms < ?"
                            "%4 ORDER BY time_ms %2, id %2%3")
                            .arg(QLatin1String(kColumns),
                                 newestFirst ? QStringLiteral("DESC") : QStringLiteral("ASC"),
                                 limited ? QStringLiteral(" LIMIT ?") : QString(), conditions);
    if (!q.prepare(sql)) fail(q.lastError());
    q.addBindValue(query.from ? query.from->toMSecsSinceEpoch()
                              : std::numeric_limits<qint64>::min());
    q.addBindValue(query.to ? query.to->toMSecsSinceEpoch() : std::numeric_limits<qint64>::max());
    for (const QString& piece : pieces) {
        q.addBindValue(piece);
        // A piece of one word is also looked for by its stem; a piece with punctuation inside
        // ("b2,", "14:30") only as typed (a stem line holds letters, digits and spaces only).
        const QStringList words = WordStems::words(piece);
        q.addBindValue(words.size() == 1 ? u' ' + stems_.stem(words.first()) + u' '
                                         : u' ' + piece + u' ');
    }
    if (limited) q.addBindValue(std::max(query.limit, 0));
    if (!q.exec()) fail(q.lastError());
}

QList<LogbookEntry> LogbookDatabase::search(const LogbookQuery& query) {
    prepareSearch(query, true, true);
    QSqlQuery& q = open_->select;
    QList<LogbookEntry> entries;
    while (q.next()) entries.append(entryFrom(q));
    // next() returns false at the end and on an error alike; without this check, a list cut short
    // would pass for a complete one.
    if (q.lastError().isValid()) fail(q.lastError());
    q.finish();
    return entries;
}

// Rows come oldest first. The callback runs while the shared query is active, so it must not start
// another search() or forEach() on this object.
void LogbookDatabase::forEach(const LogbookQuery& query,
                              const std::function<void(const LogbookEntry&)>& row) {
    prepareSearch(query, false, false);
    QSqlQuery& q = open_->select;
    while (q.next()) row(entryFrom(q));
    if (q.lastError().isValid()) fail(q.lastError());
    q.finish();
}

QByteArray LogbookDatabase::clip(qint64 id) {
    QSqlQuery q(open_->db);
    if (!q.prepare(QStringLiteral("SELECT flac FROM clips WHERE entry_id = ?")))
        fail(q.lastError());
    q.addBindValue(id);
    if (!q.exec()) fail(q.lastError());
    return q.next() ? q.value(0).toByteArray() : QByteArray();
}

}  // namespace quorvane
