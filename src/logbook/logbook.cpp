/*
 * Keeps log entries and their audio clips in a database without making callers wait for the disk.
 * append and acknowledge put a Write into incoming_ and post a job to writer_; the job moves
 * writes to pending_, encodes clips and stores them in batches, and a write leaves pending_ after
 * its transaction has committed. When the database fails it is closed, the writes stay in memory
 * and the timer starts another attempt. Searches, exports and flush go through the same queue.
 * mutex_ guards what callers share with the jobs, while pending_, rows_, retryAt_ and the open
 * database are used without it and so belong to the jobs and the timer.
 */
#include "logbook/logbook.h"

#include "logbook/clip_codec.h"
#include "logbook/logbook_database.h"
#include "logbook/logbook_export.h"

#include <QPromise>
#include <QSaveFile>

#include <algorithm>

namespace quorvane {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kBatch = 64;
constexpr auto kPurgeEvery = std::chrono::hours(1);

bool sameError(const std::optional<LogbookError>& a, const std::optional<LogbookError>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->kind() == b->kind() && a->detail() == b->detail());
}

}  // namespace

// An entry or an acknowledgement on its way to the file.
struct Logbook::Write {
    // Tells the two kinds apart: an acknowledgement uses key and when, while an entry uses the
    // remaining fields as well.
    bool acknowledgement = false;
    // The number given out by queue, not the row id, which does not exist until the entry is
    // inserted.
    qint64 key = 0;
    LogbookEntry entry;
    std::vector<float> samples;  // until encoded
    QByteArray flac;
    bool encoded = false;
    ClipKeeping keeping = ClipKeeping::withinBound;
    QDateTime when;  // acknowledgement
    // Null for an acknowledgement, so it has to be checked before use wherever both kinds can
    // occur.
    std::shared_ptr<QPromise<qint64>> written;
};

struct Logbook::Request {
    // Writes with the same epoch were queued with no other request between them and may be stored
    // together.
    std::uint64_t epoch;
    Write write;
};

template <typename Job>
auto Logbook::post(Job job) {
    // Raising the epoch and posting under one lock keeps both in the same order. After append,
    // append, search, append the first two writes share an epoch and the third has a later one, so
    // it cannot be stored ahead of the search.
    std::lock_guard lock(mutex_);
    ++epoch_;
    return writer_.post(std::move(job));
}

Logbook::Logbook(QString path) : Logbook(std::move(path), Options{}) {}

Logbook::Logbook(QString path, Options options)
    : path_(std::move(path)),
      database_(std::make_unique<LogbookDatabase>(path_)),
      retentionDays_(options.retentionDays),
      retryInterval_(options.retryInterval),
      pendingClipLimit_(options.pendingClipBytes) {
    // Opens the file, so that a problem with it is reported at once.
    post([this] { writePending(); });
}

Logbook::~Logbook() {
    // After every request still queued.
    post([this] {
        // One last attempt, made even if a retry was set for later.
        if (!pending_.empty()) writePending();
        for (Write& w : pending_) {
            if (w.written) {
                // Entries that still could not be stored have their futures cancelled and
                // finished, so that nobody waits on them for ever.
                w.written->future().cancel();
                w.written->finish();
            }
        }
        pending_.clear();
        database_->close();
    });
    writer_.stop();
}

void Logbook::queue(Write write, qint64* key) {
    // The key, the place in incoming_ and the job are settled under one lock. Keys therefore reach
    // pending_ in ascending order, which the binary search in writePending depends on.
    std::lock_guard lock(mutex_);
    if (key) *key = write.key = nextKey_++;
    ++pendingCount_;
    incoming_.push_back(Request{epoch_, std::move(write)});
    writer_.post([this, epoch = epoch_] { takeWrites(epoch); });
}

LogbookTicket Logbook::append(LogbookEntry entry, std::vector<float> clip, ClipKeeping keeping) {
    Write write;
    write.keeping = keeping;
    if (!entry.time.isValid()) entry.time = QDateTime::currentDateTimeUtc();
    // The row id is assigned on insertion, so an id brought along from an earlier entry is
    // cleared.
    entry.id = 0;
    write.entry = std::move(entry);
    write.samples = std::move(clip);
    write.written = std::make_shared<QPromise<qint64>>();
    write.written->start();
    // The key can be used at once, for instance to acknowledge an entry that has not been written
    // yet; the future delivers the row id later. It is taken here because the write is moved away
    // on the next line.
    LogbookTicket ticket;
    ticket.written = write.written->future();
    queue(std::move(write), &ticket.key);
    return ticket;
}

void Logbook::acknowledge(qint64 key, QDateTime when) {
    Write write;
    write.acknowledgement = true;
    write.key = key;
    write.when = std::move(when);
    queue(std::move(write), nullptr);
}

void Logbook::setStatusHandler(std::function<void(const std::optional<LogbookError>&)> handler) {
    std::lock_guard lock(mutex_);
    statusHandler_ = std::move(handler);
}

std::optional<LogbookError> Logbook::currentError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::size_t Logbook::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pendingCount_;
}

void Logbook::setError(const std::optional<LogbookError>& error) {
    std::function<void(const std::optional<LogbookError>&)> handler;
    {
        std::lock_guard lock(mutex_);
        // An unchanged error is not announced again, so a series of failed retries calls the
        // handler once.
        if (sameError(error_, error)) return;
        error_ = error;
        handler = statusHandler_;
    }
    // Called on a copy and outside the lock, so the handler can ask for currentError or
    // pendingCount, which take the same mutex.
    if (handler) handler(error);
}

void Logbook::takeWrites(std::uint64_t epoch) {
    // Everything queued together goes to the file together; the later requests of the same
    // group find nothing left.
    std::vector<Write> writes;
    {
        std::lock_guard lock(mutex_);
        while (!incoming_.empty() && incoming_.front().epoch == epoch) {
            writes.push_back(std::move(incoming_.front().write));
            incoming_.pop_front();
        }
    }
    if (writes.empty()) return;
    for (Write& w : writes) {
        // Encoding happens after the lock is released, so a long clip does not hold up callers of
        // append.
        encodeClip(w);
        pending_.push_back(std::move(w));
    }
    // While a retry is waiting, new writes just gather in pending_ and the retry stores them all.
    if (!retryAt_) writePending();
}

void Logbook::onTimer() {
    const SteadyClock::time_point now = SteadyClock::now();
    bool due = retryAt_ && now >= *retryAt_;
    if (!retryAt_ && lastPurge_) {
        std::lock_guard lock(mutex_);
        due = retentionDays_ > 0 && now >= *lastPurge_ + kPurgeEvery;
    }
    if (due) {
        writePending();  // purges when due
    } else {
        // Woken before anything was due, so the timer is set again.
        armTimer();
    }
}

void Logbook::armTimer() {
    // A retry goes before the hourly purge, since a successful write checks the purge itself.
    if (retryAt_) {
        writer_.wakeAt(*retryAt_);
    } else if (lastPurge_) {
        writer_.wakeAt(*lastPurge_ + kPurgeEvery);
    }
}

void Logbook::encodeClip(Write& write) {
    if (write.acknowledgement || write.encoded) return;
    write.encoded = true;
    if (write.samples.empty()) return;
    QByteArray flac = ClipCodec::encode(write.samples);
    // Frees the raw samples whether or not the clip is kept, as they take far more room than the
    // FLAC data.
    write.samples = {};
    // With a limit of 1000 bytes and 900 waiting, a clip of 100 still fits and one of 101 is
    // dropped, while its entry is stored all the same. Clips with another keeping are exempt from
    // the limit but still count towards the total.
    if (write.keeping == ClipKeeping::withinBound &&
        pendingClipBytes_ + flac.size() > pendingClipLimit_)
        return;  // kept without its clip
    pendingClipBytes_ += flac.size();
    write.flac = std::move(flac);
}

void Logbook::purgeIfDue(bool force) {
    int days;
    {
        std::lock_guard lock(mutex_);
        days = retentionDays_;
    }
    const SteadyClock::time_point now = SteadyClock::now();
    // force skips the hourly interval but not the check on days: zero or less means entries are
    // kept without limit.
    if (days <= 0 || (!force && lastPurge_ && now - *lastPurge_ < kPurgeEvery)) return;
    database_->begin();
    try {
        database_->purgeBefore(QDateTime::currentDateTimeUtc().addDays(-days));
        database_->commit();
    } catch (...) {
        database_->rollback();
        throw;
    }
    // Set after the commit, so a purge that failed is still due at the next attempt.
    lastPurge_ = now;
}

bool Logbook::writePending() {
    // The attempt is being made now; the failure branch below sets a new time.
    retryAt_.reset();
    try {
        // Must be read before open, which changes the answer. A newly opened database is purged
        // without regard to the interval.
        const bool opening = !database_->isOpen();
        database_->open();
        purgeIfDue(opening);
        while (!pending_.empty()) {
            // With 150 writes waiting the transactions hold 64, 64 and 22. If the second fails,
            // the first 64 stay stored and the other 86 remain in pending_ in their order.
            const std::size_t batch = std::min(pending_.size(), kBatch);
            std::vector<std::pair<qint64, qint64>> added;  // key, row id
            // An acknowledgement may refer to an entry of the same batch, whose row is not in
            // rows_ until the commit, so added is searched first. rows_ is sorted by key and
            // allows a binary search.
            const auto rowOf = [&](qint64 key) -> std::optional<qint64> {
                for (const auto& [k, row] : added) {
                    if (k == key) return row;
                }
                const auto it = std::lower_bound(
                    rows_.begin(), rows_.end(), key,
                    [](const std::pair<qint64, qint64>& p, qint64 k) { return p.first < k; });
                if (it != rows_.end() && it->first == key) return it->second;
                return std::nullopt;
            };
            database_->begin();
            try {
                for (std::size_t i = 0; i < batch; ++i) {
                    const Write& w = pending_[i];
                    if (!w.acknowledgement) {
                        added.emplace_back(w.key, database_->insert(w.entry, w.flac));
                    } else if (const std::optional<qint64> row = rowOf(w.key)) {
                        database_->setAcknowledged(*row, w.when);
                    }
                }
                database_->commit();
            } catch (...) {
                database_->rollback();
                throw;
            }
            // Runs through added, which has no element for acknowledgements. For entry,
            // acknowledgement, entry it goes 0, then stays, then 1. Futures are completed here,
            // after the commit, so a caller never receives the row id of a transaction that was
            // rolled back.
            std::size_t next = 0;
            for (std::size_t i = 0; i < batch; ++i) {
                Write& w = pending_.front();
                if (!w.acknowledgement) {
                    const auto [key, row] = added[next++];
                    rows_.emplace_back(key, row);
                    pendingClipBytes_ -= w.flac.size();
                    w.written->addResult(row);
                    w.written->finish();
                }
                pending_.pop_front();
            }
            std::lock_guard lock(mutex_);
            pendingCount_ -= batch;
        }
    } catch (const LogbookError& e) {
        // Closed so that the next attempt opens the file afresh rather than using a connection
        // that has failed.
        database_->close();
        retryAt_ = SteadyClock::now() + retryInterval_;
        armTimer();
        setError(e);
        return false;
    }
    armTimer();
    setError(std::nullopt);
    return true;
}

template <typename T>
QFuture<T> Logbook::read(std::function<T()> work) {
    // Going through post places the read behind the writes queued before it, so a search sees the
    // entries appended earlier, provided they could be stored.
    return post([this, work = std::move(work)] {
        try {
            database_->open();
            return work();
        } catch (const LogbookError& e) {
            // A file that cannot be read now is reopened by the next attempt.
            if (e.kind() != LogbookError::Kind::exportFailed &&
                e.kind() != LogbookError::Kind::noClip) {
                database_->close();
            }
            throw;
        }
    });
}

QFuture<QList<LogbookEntry>> Logbook::search(LogbookQuery query) {
    return read<QList<LogbookEntry>>([this, query] { return database_->search(query); });
}

QFuture<std::vector<float>> Logbook::clip(qint64 id) {
    return read<std::vector<float>>([this, id] {
        std::vector<float> samples = ClipCodec::decode(database_->clip(id));
        // Covers both a stored clip that is empty and one that cannot be decoded, since decode
        // returns no samples for either.
        if (samples.empty()) throw LogbookError::noClip(id);
        return samples;
    });
}

QFuture<int> Logbook::exportCsv(QString file, LogbookQuery range) {
    return read<int>([this, file, range] { return exportTo(file, range, true); });
}

QFuture<int> Logbook::exportHtml(QString file, LogbookQuery range) {
    return read<int>([this, file, range] { return exportTo(file, range, false); });
}

int Logbook::exportTo(const QString& file, const LogbookQuery& range, bool csv) {
    // QSaveFile writes to a temporary file and replaces the target at commit. An exception on the
    // way leaves an existing file as it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) throw LogbookError::exportFailed(file, out.errorString());
    int count = 0;
    const auto put = [&](const QByteArray& bytes) {
        if (out.write(bytes) != bytes.size()) {
            throw LogbookError::exportFailed(file, out.errorString());
        }
    };
    put(csv ? LogbookExport::csvHeader()
            : LogbookExport::htmlBegin(range.from, range.to, QDateTime::currentDateTimeUtc()));
    // Entries are written one at a time as the database delivers them, so the export is not built
    // up in memory first. The count is known just at the end, which is why htmlEnd receives it and
    // the header does not.
    database_->forEach(range, [&](const LogbookEntry& entry) {
        put(csv ? LogbookExport::csvRow(entry) : LogbookExport::htmlRow(entry));
        ++count;
    });
    if (!csv) put(LogbookExport::htmlEnd(count));
    if (!out.commit()) throw LogbookError::exportFailed(file, out.errorString());
    return count;
}

QFuture<void> Logbook::flush() {
    return post([this] {
        // While a retry is waiting, flush makes no attempt of its own and reports the present
        // error straight away.
        if (!pending_.empty() && !retryAt_) writePending();
        if (!pending_.empty()) {
            const std::optional<LogbookError> error = currentError();
            // The general message serves when writes are left over but no error is recorded.
            throw error ? *error : LogbookError::failed(path_, QStringLiteral("не записано"));
        }
    });
}

void Logbook::setRetentionDays(int days) {
    {
        std::lock_guard lock(mutex_);
        retentionDays_ = days;
    }
    post([this] {
        if (retryAt_) return;  // the next successful write purges
        try {
            database_->open();
            // Forced, so that a shorter period takes effect now and not at the next hourly purge.
            purgeIfDue(true);
        } catch (const LogbookError& e) {
            database_->close();
            retryAt_ = SteadyClock::now() + retryInterval_;
            setError(e);
        }
        armTimer();
    });
}

}  // namespace quorvane
