/*
 * Logs received entries and holds each in a queue until its commit, a writing failure or its
 * deadline lets it be shown. received() fills the queue; showReady() alone empties it, called from
 * there, from the ticket's continuation, from a failure report and from the timer. Searches,
 * exports and clip reads run as futures whose results or exceptions come back as signals or
 * playback. Without an open logbook, calls return at once.
 */
#include "core/logbook_pipeline.h"

#include <QDir>
#include <QPointer>

#include "audio/sound_player.h"
#include "core/error_text.h"

namespace quorvane {

namespace {
using SteadyClock = std::chrono::steady_clock;
}  // namespace

// Keeps only a reference to the player, which must outlive this object. One single-shot timer is
// enough, as it is always set for the head of the queue.
LogbookPipeline::LogbookPipeline(SoundPlayer& sounds) : sounds_(sounds) {
    due_.setSingleShot(true);
    due_.setTimerType(Qt::PreciseTimer);
    connect(&due_, &QTimer::timeout, this, &LogbookPipeline::showReady);
}

// Left to member destruction, the logbook would go only after the queue and the timer, which are
// declared later.
LogbookPipeline::~LogbookPipeline() {
    // The writer thread ends first (after one last attempt at what is pending): nothing it
    // reports can reach this object afterwards.
    logbook_.reset();
}

void LogbookPipeline::open(const QString& path, int retentionDays) {
    // The old logbook is gone before the new one is constructed, so the two never hold the same
    // file together.
    logbook_.reset();
    Logbook::Options options;
    options.retentionDays = retentionDays;
    logbook_ = std::make_unique<Logbook>(path, options);
    logbook_->setStatusHandler([this](const std::optional<LogbookError>& error) {
        QMetaObject::invokeMethod(
            this, [this, error] { writingChanged(error); }, Qt::QueuedConnection);
    });
}

void LogbookPipeline::writingChanged(const std::optional<LogbookError>& error) {
    const bool wasFailing = failing_;
    // Set before showReady(), which reads it to release entries that are not written.
    failing_ = error.has_value();
    emit problemChanged(error ? error->description() : QString());
    if (error) {
        emit statusChanged(error->description());
        showReady();  // what waits for the file is shown now
    } else if (wasFailing) {
        emit statusChanged(QStringLiteral("Журнал снова записывается"));
    }
}

void LogbookPipeline::received(Entry entry, const QString& languageCode,
                               const std::vector<float>& clip,
                               std::function<void(const Entry&)> show,
                               Logbook::ClipKeeping keeping) {
    if (!logbook_) {
        show(entry);
        return;
    }
    LogbookEntry logged;
    logged.time = entry.time.toUTC();
    logged.direction = LogbookEntry::Direction::received;
    logged.language = languageCode;
    logged.original = entry.original;
    logged.wordProbabilities = entry.wordProbabilities;
    logged.translation = entry.translated.value_or(QString());
    logged.alertReasons = entry.reasons;
    LogbookTicket ticket = logbook_->append(std::move(logged), clip, keeping);
    // Set before the entry is copied into the queue, so that the shown entry carries the key
    // acknowledge() needs.
    entry.logbookKey = ticket.key;
    waiting_.push_back({entry, std::move(show), SteadyClock::now() + showAnywayAfter, false});
    const QUuid id = entry.id;
    ticket.written.then(this, [this, id](qint64 row) {
        // Looked up by id because the entry may have moved up or been shown already; the row is
        // reported in either case.
        for (Waiting& w : waiting_) {
            if (w.entry.id == id) w.written = true;
        }
        showReady();
        emit written(id, row);
    });
    showReady();
}

void LogbookPipeline::showReady() {
    const SteadyClock::time_point now = SteadyClock::now();
    while (!waiting_.empty()) {
        Waiting& head = waiting_.front();
        // Only the head is tested: if B is written at 150 ms but A, ahead of it, at 300 ms, both
        // are shown at 300 ms.
        if (!head.written && !failing_ && now < head.due) break;
        // Taken off the queue before the call, so that a show function that leads back here finds
        // the queue consistent.
        Waiting ready = std::move(head);
        waiting_.pop_front();
        ready.show(ready.entry);
    }
    if (waiting_.empty()) {
        due_.stop();
    } else {
        // Rounded up, 499.2 ms becomes 500, so the timer does not fire early and find the head
        // still held.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(waiting_.front().due - now);
        due_.start(std::max<int>(1, int(left.count())));
    }
}

void LogbookPipeline::sent(LogbookEntry entry) {
    if (!logbook_) return;
    entry.direction = LogbookEntry::Direction::sent;
    logbook_->append(std::move(entry));
}

void LogbookPipeline::acknowledge(const Entry& entry, const QDateTime& when) {
    if (logbook_ && entry.logbookKey > 0) logbook_->acknowledge(entry.logbookKey, when.toUTC());
}

void LogbookPipeline::setRetentionDays(int days) {
    if (logbook_) logbook_->setRetentionDays(days);
}

void LogbookPipeline::search(const LogbookQuery& query) {
    if (!logbook_) {
        emit resultsChanged({});
        return;
    }
    const quint64 generation = ++searchGeneration_;
    // Taking the future instead of its value lets this run after a failure too; result() then
    // rethrows.
    logbook_->search(query).then(this, [this, generation](QFuture<QList<LogbookEntry>> done) {
        // With searches 1 and 2 started, a late answer to 1 is dropped, its error included.
        if (generation != searchGeneration_) return;  // a newer search is on its way
        try {
            emit resultsChanged(done.result());
        } catch (...) {
            emit resultsChanged({});
            emit statusChanged(errorText(std::current_exception()));
        }
    });
}

QFuture<int> LogbookPipeline::exportTo(const QString& file, const LogbookQuery& range, bool html) {
    if (!logbook_) {
        return QtFuture::makeExceptionalFuture<int>(std::make_exception_ptr(
            LogbookError::cannotOpen(file, QStringLiteral("журнал не ведётся"))));
    }
    // A failure reaches both the status text and the caller, through the returned future.
    QFuture<int> done = html ? logbook_->exportHtml(file, range) : logbook_->exportCsv(file, range);
    done.then(this, [this, file](QFuture<int> f) {
        try {
            emit statusChanged(QStringLiteral("Выгружено записей журнала: %1 — %2")
                                   .arg(f.result())
                                   .arg(QDir::toNativeSeparators(file)));
        } catch (...) {
            emit statusChanged(errorText(std::current_exception()));
        }
    });
    return done;
}

void LogbookPipeline::playClip(qint64 id) {
    if (!logbook_) return;
    logbook_->clip(id).then(this, [this](QFuture<std::vector<float>> done) {
        try {
            sounds_.playClip(done.result(), Entry::clipRate);
        } catch (...) {
            emit statusChanged(errorText(std::current_exception()));
        }
    });
}

}  // namespace quorvane
