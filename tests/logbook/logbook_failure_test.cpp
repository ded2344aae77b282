// A logbook whose file is locked, damaged or out of reach, and one whose process is killed.

#include "logbook/logbook.h"

#include "logbook_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <csignal>
#include <mutex>

using quorvane::Logbook;
using quorvane::LogbookEntry;
using quorvane::LogbookError;
using quorvane::LogbookQuery;
using quorvane::test::entryAt;
using quorvane::test::eventually;
using quorvane::test::failure;
using quorvane::test::OtherConnection;
using Kind = LogbookError::Kind;
using namespace std::chrono_literals;

namespace {

// What the status handler heard, in order.
struct Statuses {
    // Guards heard, which the handler appends to while the test polls it through last() and
    // lastIsResumed().
    std::mutex mutex;
    std::vector<std::optional<LogbookError>> heard;
    explicit Statuses(Logbook& logbook) {
        logbook.setStatusHandler([this](const std::optional<LogbookError>& e) {
            std::lock_guard lock(mutex);
            heard.push_back(e);
        });
    }
    // An empty optional in heard means that writing resumed, so nullopt here stands for a resumed
    // logbook as well as for nothing heard yet; lastIsResumed() tells the two apart.
    std::optional<Kind> last() {
        std::lock_guard lock(mutex);
        if (heard.empty() || !heard.back()) return std::nullopt;
        return heard.back()->kind();
    }
    bool lastIsResumed() {
        std::lock_guard lock(mutex);
        return !heard.empty() && !heard.back().has_value();
    }
};

// Stamped with the current time, so that the default retention of 90 days leaves the entry alone.
LogbookEntry recent(const QString& text) {
    return entryAt(QDateTime::currentDateTimeUtc(), text, "перевод");
}

// A retry every 50 ms lets writing resume well within the ten seconds that eventually() waits by
// default.
Logbook::Options quickRetry() {
    Logbook::Options options;
    options.retryInterval = 50ms;
    return options;
}

}  // namespace

TEST(LogbookFailures, ALockedFileKeepsTheEntriesAndWritesThemOnceFree) {
    QTemporaryDir dir;
    const QString path = dir.filePath("logbook.sqlite");
    Logbook::Options options = quickRetry();
    options.pendingClipBytes = 1;  // no room for clips while they wait
    Logbook logbook(path, options);
    // A clean flush first, so that the failure seen later comes from the lock and not from opening
    // the file.
    ASSERT_EQ(failure(logbook.flush()), std::nullopt);
    Statuses statuses(logbook);
    const QDateTime ackAt = QDateTime::currentDateTimeUtc();
    quorvane::LogbookTicket first, second, distress;
    {
        OtherConnection other(path);
        // Takes SQLite's write lock at once, where a plain BEGIN would wait for the first write,
        // and holds it until COMMIT.
        other.exec("BEGIN EXCLUSIVE");
        first = logbook.append(recent("heard while locked"), std::vector<float>(16000, 0.25f));
        // The entry has no row id yet, so the acknowledgement names it by the ticket's key and
        // queues behind it.
        logbook.acknowledge(first.key, ackAt);
        second = logbook.append(recent("also heard while locked"));
        distress = logbook.append(recent("mayday while locked"), std::vector<float>(8000, 0.25f),
                                  Logbook::ClipKeeping::always);
        ASSERT_TRUE(eventually([&] { return statuses.last() == Kind::locked; }));
        // Three entries and one acknowledgement, each waiting as an item of its own.
        EXPECT_EQ(logbook.pendingCount(), 4u);
        EXPECT_FALSE(first.written.isFinished());
        // While the file is locked, flush() ends with the error instead of waiting for the lock to
        // go.
        const std::optional<LogbookError> e = failure(logbook.flush());
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->kind(), Kind::locked);
        EXPECT_TRUE(e->description().contains(path));
        EXPECT_TRUE(e->description().contains("занят другой программой"));
        EXPECT_EQ(logbook.currentError()->kind(), Kind::locked);
        // Reading goes on meanwhile (WAL lets readers past a writer).
        EXPECT_EQ(logbook.search(LogbookQuery{}).result().size(), 0);
        other.exec("COMMIT");
    }
    // A retry after the COMMIT writes the queue; waiting for it keeps the checks below from
    // running too early.
    ASSERT_TRUE(eventually([&] {
        return first.written.isFinished() && second.written.isFinished() &&
               distress.written.isFinished();
    }));
    EXPECT_TRUE(eventually([&] { return statuses.lastIsResumed(); }));
    EXPECT_EQ(logbook.pendingCount(), 0u);
    EXPECT_EQ(logbook.currentError(), std::nullopt);
    const QList<LogbookEntry> entries = logbook.search(LogbookQuery{}).result();
    ASSERT_EQ(entries.size(), 3);
    // Newest first turns the order of appending round: index 2 is the first entry and index 0 the
    // mayday.
    EXPECT_EQ(entries[2].original, "heard while locked");
    EXPECT_EQ(entries[2].acknowledged, ackAt) << "the acknowledgement waited with its entry";
    EXPECT_FALSE(entries[2].hasClip) << "over the memory bound, the clip was let go";
    EXPECT_EQ(entries[2].id, first.written.result());
    ASSERT_EQ(entries[0].original, "mayday while locked");
    ASSERT_TRUE(entries[0].hasClip) << "a clip that must be kept passes the bound";
    EXPECT_EQ(logbook.clip(entries[0].id).result().size(), 8000u);
}

TEST(LogbookFailures, ADamagedFileIsReportedAndWritingResumesOnceItIsMovedAside) {
    QTemporaryDir dir;
    const QString path = dir.filePath("logbook.sqlite");
    {
        QFile garbage(path);
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        // These bytes carry no SQLite header, so SQLite does not take the file for a database.
        garbage.write(QByteArray(16384, 'x'));
    }
    Logbook logbook(path, quickRetry());
    Statuses statuses(logbook);
    // Nothing has been appended yet: the logbook must find the damage by opening the file on its
    // own.
    ASSERT_TRUE(eventually([&] { return logbook.currentError().has_value(); }));
    EXPECT_EQ(logbook.currentError()->kind(), Kind::corrupt);
    EXPECT_TRUE(
        logbook.currentError()->description().startsWith("Файл журнала " + path + " повреждён"));
    const quorvane::LogbookTicket ticket = logbook.append(recent("kept in memory"));
    const std::optional<LogbookError> search = failure(logbook.search(LogbookQuery{}));
    ASSERT_TRUE(search.has_value());
    EXPECT_EQ(search->kind(), Kind::corrupt);
    EXPECT_EQ(logbook.pendingCount(), 1u);

    // With the path free again, the next retry can make a new file there and write the waiting
    // entry into it.
    ASSERT_TRUE(QFile::rename(path, path + ".damaged"));  // what the message asks of the skipper
    ASSERT_TRUE(eventually([&] { return ticket.written.isFinished(); }));
    EXPECT_TRUE(eventually([&] { return statuses.lastIsResumed(); }));
    EXPECT_EQ(logbook.search(LogbookQuery{}).result().value(0).original, "kept in memory");
}

TEST(LogbookFailures, DamagedPagesInsideTheFileAreReportedBySearch) {
    QTemporaryDir dir;
    const QString path = dir.filePath("logbook.sqlite");
    {
        Logbook logbook(path);
        // 400 texts of 300 letters take at least 120000 bytes, well over the 64 KiB asserted
        // below.
        for (int i = 0; i < 400; ++i) logbook.append(recent(QString(300, QChar(u'a' + i % 26))));
        ASSERT_EQ(failure(logbook.flush()), std::nullopt);
    }
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_GT(file.size(), 64 * 1024);
        // Overwrites bytes 16384 to 49151, which lie inside the 64 KiB just checked.
        file.seek(4096 * 4);  // past the header and the schema pages
        file.write(QByteArray(4096 * 8, '\xA5'));
    }
    Logbook logbook(path, quickRetry());
    LogbookQuery anything;
    anything.text = "zzz";
    const std::optional<LogbookError> e = failure(logbook.search(anything));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind(), Kind::corrupt) << e->what();
}

TEST(LogbookFailures, AFolderThatCannotExistIsReported) {
    // /dev/null is a device and not a folder, so nothing can be created beneath it, even by root.
    Logbook logbook("/dev/null/Quorvane/logbook.sqlite", quickRetry());
    ASSERT_TRUE(eventually([&] { return logbook.currentError().has_value(); }));
    EXPECT_EQ(logbook.currentError()->kind(), Kind::cannotOpen);
    EXPECT_TRUE(logbook.currentError()->description().startsWith(
        "Не удалось открыть журнал /dev/null/Quorvane/logbook.sqlite"));
    logbook.append(recent("nowhere to go"));
    EXPECT_EQ(logbook.pendingCount(), 1u);
}

TEST(LogbookFailures, EntriesSurviveAKillRightAfterTheyAreWritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath("logbook.sqlite");
    QProcess writer;
    writer.start(QStringLiteral(LOGBOOK_WRITER_HELPER), {path});
    ASSERT_TRUE(writer.waitForStarted());
    int reported = 0;
    // Stops at 40 entries, or when ten seconds pass without output; the ASSERT_GE below tells the
    // two apart.
    while (reported < 40 && writer.waitForReadyRead(10000)) {
        while (writer.canReadLine()) {
            const QByteArray line = writer.readLine().trimmed();
            ASSERT_TRUE(line.startsWith("written ")) << line.toStdString();
            // The number starts after the eight characters of "written ", so "written 40" gives
            // 40.
            reported = line.mid(8).toInt();
        }
    }
    ::kill(pid_t(writer.processId()), SIGKILL);  // mid-way through the next entry
    writer.waitForFinished();
    ASSERT_GE(reported, 40);

    Logbook logbook(path);
    QList<LogbookEntry> entries = logbook.search(LogbookQuery{"", {}, {}, 100000}).result();
    // Oldest first again, so that entry n stands at index n - 1.
    std::reverse(entries.begin(), entries.end());
    // Only a lower bound: an entry can reach the file before its line is read here.
    ASSERT_GE(entries.size(), reported);
    for (int n = 1; n <= reported; ++n) {
        SCOPED_TRACE(n);
        const LogbookEntry& e = entries[n - 1];
        EXPECT_EQ(e.original, QStringLiteral("entry %1").arg(n));
        EXPECT_EQ(e.translation, QStringLiteral("запись %1").arg(n));
        EXPECT_EQ(e.hasClip, n % 5 == 0);
    }
    EXPECT_EQ(logbook.clip(entries[4].id).result().size(), 8000u);
    OtherConnection check(path);
    EXPECT_EQ(check.exec("PRAGMA integrity_check"), "ok");
}
