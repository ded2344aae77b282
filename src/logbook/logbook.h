#pragma once

#include "base/serial_worker.h"
#include "logbook/logbook_entry.h"
#include "logbook/logbook_error.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvane {

class LogbookDatabase;

// A new entry's handle: `key` names it for acknowledge() in this session, `written` finishes
// with its row id once it is committed to the file (at once normally, later when the file was
// failing; cancelled when the logbook is destroyed before it could be written).
struct LogbookTicket {
    qint64 key = 0;
    QFuture<qint64> written;
};

// The radio logbook: every received and sent message, kept in an SQLite file across sessions.
//
// Threads. All database work runs on the logbook's own writer thread (a SerialWorker), in the
// order it was asked for; retries and purges run there too, as its timer. append() and
// acknowledge() only queue (a lock held for a push), so the main thread
// never waits for the disk; an entry is committed within a few milliseconds of its append()
// (WAL, fully synchronised: once `written` has finished, neither a killed process nor a power
// cut loses it). Entries queued together are written in short transactions of at most 64.
// The other calls answer futures that finish on the writer thread. Every call may come from
// any thread; the handler runs on the writer thread.
//
// Failures. When the file is locked by another program, damaged, on a full disk or cannot be
// opened, the entries stay queued in memory, in order, with their acknowledgements, and
// writing is tried again every `retryInterval`; the status handler hears the error once (and
// again when it changes) and hears `nullopt` when everything pending has been written. The
// program goes on listening meanwhile. Searches and exports fail with the error instead.
// Clip audio waiting in memory is bounded by `pendingClipBytes`; beyond it, new entries wait
// without their clip, except those appended with ClipKeeping::always (a distress call's).
class Logbook {
  public:
    enum class ClipKeeping { withinBound, always };

    struct Options {
        int retentionDays = 90;  // entries older than this are removed; 0 keeps everything
        std::chrono::milliseconds retryInterval{2000};
        qint64 pendingClipBytes = qint64(64) << 20;
    };

    // Opens (or creates) the file at once, on the writer thread.
    explicit Logbook(QString path);
    Logbook(QString path, Options options);
    // Makes one last attempt to write what is pending, then closes the file.
    ~Logbook();
    Logbook(const Logbook&) = delete;
    Logbook& operator=(const Logbook&) = delete;

    // Queues `entry` (its id is ignored) with its audio clip, 16 kHz mono (may be empty).
    LogbookTicket append(LogbookEntry entry, std::vector<float> clip = {},
                         ClipKeeping keeping = ClipKeeping::withinBound);
    // Records when the entry of `key` was acknowledged (in order with the appends).
    void acknowledge(qint64 key, QDateTime when);

    QFuture<QList<LogbookEntry>> search(LogbookQuery query);
    // The clip of the entry with row id `id`, 16 kHz mono; fails with LogbookError (noClip).
    QFuture<std::vector<float>> clip(qint64 id);
    // Writes the entries of `range` (text and dates; no limit) to `file`, replacing it only
    // when complete; answers how many were written.
    QFuture<int> exportCsv(QString file, LogbookQuery range);
    QFuture<int> exportHtml(QString file, LogbookQuery range);

    // Finishes when everything appended before it is written; fails with the current error
    // when writing is held back (the entries stay queued).
    QFuture<void> flush();
    // Changes the retention and removes what is now too old.
    void setRetentionDays(int days);

    void setStatusHandler(std::function<void(const std::optional<LogbookError>&)> handler);
    std::optional<LogbookError> currentError() const;
    std::size_t pendingCount() const;  // entries and acknowledgements not yet written
    const QString& path() const { return path_; }

  private:
    struct Write;
    struct Request;

    // Queues a write; writes queued with no other request between them are taken together.
    void queue(Write write, qint64* key);
    // Queues any other request; the future carries what it answers or throws.
    template <typename Job>
    auto post(Job job);
    // Moves the writes queued in `epoch` to pending_ and writes them. Writer thread.
    void takeWrites(std::uint64_t epoch);
    // The worker's timer: the retry and the hourly purge, when due. Writer thread.
    void onTimer();
    void armTimer();
    // Writes what is pending; answers whether everything is written.
    bool writePending();
    void purgeIfDue(bool force);
    void setError(const std::optional<LogbookError>& error);
    void encodeClip(Write& write);
    template <typename T>
    QFuture<T> read(std::function<T()> work);
    int exportTo(const QString& file, const LogbookQuery& range, bool csv);

    const QString path_;
    std::unique_ptr<LogbookDatabase> database_;  // writer thread only

    mutable std::mutex mutex_;
    std::deque<Request> incoming_;  // writes not yet taken by the writer thread
    std::uint64_t epoch_ = 0;       // counts the other requests queued between writes
    qint64 nextKey_ = 1;
    int retentionDays_;
    std::optional<LogbookError> error_;
    std::size_t pendingCount_ = 0;
    std::function<void(const std::optional<LogbookError>&)> statusHandler_;
    const std::chrono::milliseconds retryInterval_;
    const qint64 pendingClipLimit_;

    // Writer thread only.
    std::deque<Write> pending_;
    qint64 pendingClipBytes_ = 0;
    std::vector<std::pair<qint64, qint64>> rows_;  // key → row id of entries written, by key
    std::optional<std::chrono::steady_clock::time_point> retryAt_;
    std::optional<std::chrono::steady_clock::time_point> lastPurge_;

    SerialWorker writer_{[this] { onTimer(); }};  // last: it runs on everything above
};

}  // namespace quorvane
