// The radio logbook as the state keeps it, on real SQLite files in the private data folder:
// received entries with their clips and acknowledgements, searches and exports through the
// state, a damaged or locked file (listening goes on, writing resumes), and entries that
// survive a kill right after they appear.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <csignal>

#include "core/app_state.h"
#include "core/core_fixture.h"
#include "logbook/logbook.h"
#include "support/qt_printers.h"
#include "support/qt_wait.h"
#include "support/steered_whisper_model.h"

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

// The tests run an AppState on a steered model that recognises one fixed phrase, feed it tone
// bursts as radio traffic, and compare the entries on screen with what the logbook file gives
// back. A test first calls listening(), then heardBurst() for each entry it wants, then search(),
// which goes through the state and its result signal. The phrase below is shared: it steers the
// model and is the text expected of a burst's entry. The later tests work on the same file from
// outside, through a second SQLite connection or by reopening it after a separate process was
// killed.
const std::string heard = "Mayday, Mayday, we are sinking.";

class StateLogbook : public AppStateTest {
  protected:
    // Both settings must be stored before listening() builds the state, which picks up its model
    // and language as it starts.
    void SetUp() override {
        storeSetting("modelFolder", steeredWhisperModel(heard));
        storeSetting("airLang", "ru");  // nothing to translate: entries come quickly
    }
    // This has to be the path the state itself uses, because the tests spoil, lock and reopen the
    // file through it.
    QString logbookFile() const {
        return QDir(home.dataHome()).filePath("Quorvane/logbook.sqlite");
    }
    // The flag is checked right after the toggle, without a wait. That holds because makeApp()
    // returns with the remembered model already loaded; without a ready model the toggle would be
    // refused.
    std::unique_ptr<AppState> listening() {
        AppState::Options options = isolatedOptions();
        options.externalRadioFeed = true;
        auto app = makeApp(options);
        app->toggleListening();
        EXPECT_TRUE(app->working().isListening);
        return app;
    }
    // The spy is connected before the search starts, so a quick answer cannot slip past it. The
    // default query has neither text nor dates and matches the whole logbook.
    static QList<LogbookEntry> search(AppState& app, LogbookQuery query = {}) {
        QSignalSpy results(&app, &AppState::logbookResultsChanged);
        app.searchLogbook(query);
        EXPECT_TRUE(waitForSignals(results));
        return app.working().logbookResults;
    }
    // The number is the total expected on the list, not how many to add: calls in a row pass 1, 2,
    // 3. Waiting for equality also fails when one burst is split into two entries. A failed ASSERT
    // here leaves this helper but not the test that called it.
    static void heardBurst(AppState& app, int entries) {
        feed(app, toneBurst(0.8));
        ASSERT_TRUE(waitUntil([&] { return app.entries().size() == entries; }));
    }
};

// Another program's connection to the same file.
class OtherProgram {
  public:
    // A named connection stays apart from Qt's default one. The name is fixed, so two of these
    // objects must not exist at once: adding a connection under a name in use replaces the old
    // one. The local handle is gone before the destructor removes the connection.
    explicit OtherProgram(const QString& path) {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name_);
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
    }
    // The handle used for closing is a temporary that dies with its statement. Qt wants no
    // QSqlDatabase or query left on a connection when it is removed.
    ~OtherProgram() {
        QSqlDatabase::database(name_).close();
        QSqlDatabase::removeDatabase(name_);
    }
    // Every call looks up the same named connection, so a transaction begun in one call stays open
    // until a later call ends it. The query object dies on return and does not hold the
    // connection.
    void exec(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(name_));
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
    }

  private:
    QString name_ = QStringLiteral("other-program");
};

TEST_F(StateLogbook, HeardEntriesAreLoggedWithTheirClipsAndAcknowledgements) {
    const auto app = listening();
    heardBurst(*app, 1);
    // A copy, so the expected values stay put when the entry is acknowledged further down.
    const Entry shown = app->entries().first();
    ASSERT_TRUE(shown.isAlert());
    EXPECT_GT(shown.logbookKey, 0);
    // On screen means on disk.
    QList<LogbookEntry> logged = search(*app);
    ASSERT_EQ(logged.size(), 1);
    const LogbookEntry& e = logged.first();
    EXPECT_EQ(e.direction, LogbookEntry::Direction::received);
    EXPECT_EQ(e.language, "ru");
    EXPECT_EQ(e.original, QString::fromStdString(heard));
    // How sure the model was of each word, kept to three digits (the steered model is sure).
    ASSERT_EQ(shown.wordProbabilities.size(), 5u);
    // Five is the number of words in the phrase: Mayday, Mayday, we, are, sinking.
    ASSERT_EQ(e.wordProbabilities.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_GT(shown.wordProbabilities[i], 0.5f);
        // Rounding to three digits moves a probability by at most 0.0005, so the tolerance of
        // 0.005 leaves ample room.
        EXPECT_NEAR(e.wordProbabilities[i], shown.wordProbabilities[i], 5e-3);
    }
    EXPECT_EQ(e.translation, QString());
    EXPECT_EQ(e.alertReasons, shown.reasons);
    EXPECT_EQ(e.time.timeSpec(), Qt::UTC);
    // msecsTo compares instants, so it does not matter that the logged time is in UTC while the
    // shown one may be in another zone.
    EXPECT_LE(std::abs(e.time.msecsTo(shown.time)), 1);
    EXPECT_FALSE(e.acknowledged);
    ASSERT_TRUE(e.hasClip);
    // The search result says just that a clip exists; the samples are fetched separately by the
    // row's id. The length is compared exactly, so one lost or added sample would fail the check.
    const std::vector<float> clip = resultOf(app->logbook()->clip(e.id));
    EXPECT_EQ(double(clip.size()) / Entry::clipRate, shown.clipSeconds)
        << "the utterance as it was heard";

    app->acknowledgeAlert(shown.id);
    // The acknowledgement reaches the file some time after the call, so the search is repeated
    // until it shows. value(0) gives a default entry on an empty list, which counts as not
    // acknowledged yet.
    ASSERT_TRUE(waitUntil([&] { return search(*app).value(0).acknowledged.has_value(); }, 5s));
    EXPECT_LE(
        std::abs(search(*app).first().acknowledged->msecsTo(*app->alerts().first().acknowledged)),
        1);
}

TEST_F(StateLogbook, SearchesAndExportsGiveTheRightRows) {
    const auto app = listening();
    heardBurst(*app, 1);  // today, the Mayday
    const auto entry = [](const QDateTime& at, LogbookEntry::Direction d, const QString& original,
                          const QString& translation) {
        LogbookEntry e;
        e.time = at;
        e.direction = d;
        e.language = "en";
        e.original = original;
        e.translation = translation;
        return e;
    };
    app->settings().set(Setting::logbookRetention, 0);  // the old sample days stay
    // The samples lie exactly 24 hours apart, at 09:30 UTC on 1 and 2 May 2024. The query bounds
    // below use these same instants to test the edges.
    const QDateTime may1 = QDateTime(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);
    const QDateTime may2 = may1.addDays(1);
    app->logbook()->append(entry(may1, LogbookEntry::Direction::received,
                                 "Marina Kaldera, <berth> B14", "Марина Калдера, место B14"));
    app->logbook()->append(entry(may2, LogbookEntry::Direction::sent, "Прошу место у причала",
                                 "=1+1, request a berth"));
    // These rows went straight to the logbook, past the state, so nothing on screen tells when
    // they are written. The flush makes sure they can be found before the first search.
    ASSERT_TRUE(waitFor(app->logbook()->flush()));

    const auto query = [](const QString& text, std::optional<QDateTime> from = {},
                          std::optional<QDateTime> to = {}) {
        LogbookQuery q;
        q.text = text;
        q.from = from;
        q.to = to;
        return q;
    };
    struct Case {
        const char* name;
        LogbookQuery query;
        QStringList originals;  // newest first
    };
    const QString mayday = QString::fromStdString(heard);
    // A range includes its start and excludes its end. Ending at may2 leaves out the row stamped
    // exactly may2, while starting there includes it; "text and dates" therefore ends one second
    // after may2 to get both rows. Text is looked for in the original and in the translation:
    // "berth" is in one row's original and the other's translation. МЕСТО must match место, which
    // SQLite's own LIKE would not do, as it folds case for ASCII letters alone.
    const Case cases[] = {
        {"everything", query(""), {mayday, "Прошу место у причала", "Marina Kaldera, <berth> B14"}},
        {"a word of the original", query("kaldera"), {"Marina Kaldera, <berth> B14"}},
        {"a word of the translation, case aside",
         query("МЕСТО"),
         {"Прошу место у причала", "Marina Kaldera, <berth> B14"}},
        {"one day", query("", may2, may2.addDays(1)), {"Прошу место у причала"}},
        {"from a day on", query("", may2), {mayday, "Прошу место у причала"}},
        {"up to a day", query("", std::nullopt, may2), {"Marina Kaldera, <berth> B14"}},
        {"text and dates",
         query("berth", may1, may2.addSecs(1)),
         {"Прошу место у причала", "Marina Kaldera, <berth> B14"}},
        {"nothing", query("shark"), {}},
    };
    QTemporaryDir out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList originals;
        for (const LogbookEntry& e : search(*app, c.query)) originals << e.original;
        EXPECT_EQ(originals, c.originals);
        // The export of the same range holds the same rows, oldest first.
        const QString csv = out.filePath(QString("%1.csv").arg(c.name));
        // The last argument chooses the format: false writes CSV, true the HTML page. The result
        // is the number of rows written, so a row too many shows here even though the text check
        // below looks just for the expected ones. An empty result still makes a file.
        EXPECT_EQ(resultOf(app->exportLogbook(csv, c.query, false)), c.originals.size());
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (const QString& original : c.originals) EXPECT_TRUE(text.contains(original));
        // The sentence holds the path of this case's file, so a status left over from the case
        // before cannot satisfy the wait.
        const QString said =
            QStringLiteral("Выгружено записей журнала: %1 — %2").arg(c.originals.size()).arg(csv);
        EXPECT_TRUE(waitUntil([&] { return app->working().status == said; }, 5s))
            << app->working().status.toStdString();
    }
    // A text that looks like a formula stays text in the spreadsheet; the page escapes what
    // it shows.
    QFile csv(out.filePath("everything.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // The apostrophe before the equals sign marks the cell as text, and the quotes keep its comma
    // from splitting the field.
    EXPECT_TRUE(QString::fromUtf8(csv.readAll()).contains("\"'=1+1, request a berth\""));
    const QString html = out.filePath("all.html");
    // Three rows: the Mayday heard today and the two samples from May.
    EXPECT_EQ(resultOf(app->exportLogbook(html, {}, true)), 3);
    QFile page(html);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(page.readAll());
    EXPECT_TRUE(content.contains("<td>передача</td>"));
    EXPECT_TRUE(content.contains("Marina Kaldera, &lt;berth&gt; B14"));
    EXPECT_FALSE(content.contains("<berth>"));
}

TEST_F(StateLogbook, ADamagedOrLockedFileIsSaidAndListeningGoesOn) {
    // spoil runs before the state exists, mend while it is listening, and says is a part of the
    // problem text expected in between.
    struct Case {
        const char* name;
        std::function<void(const QString& file)> spoil;
        std::function<void(const QString& file)> mend;
        QString says;
    };
    // Declared outside the table because one lambda takes the lock and another releases it; the
    // connection has to live from one to the other.
    std::unique_ptr<OtherProgram> other;
    const Case cases[] = {
        {"damaged",
         [](const QString& file) {
             QDir().mkpath(QFileInfo(file).path());
             QFile garbage(file);
             ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
             // SQLite knows its files by a fixed header, which a run of x does not have, so the
             // file is rejected as no database. Mending moves it aside, and a new logbook can then
             // start under the old name.
             garbage.write(QByteArray(16384, 'x'));
         },
         [](const QString& file) { ASSERT_TRUE(QFile::rename(file, file + ".damaged")); },
         "повреждён"},
        {"locked by another program",
         [&](const QString& file) {
             {
                 Logbook made(file);  // a good file, which another program then holds
                 ASSERT_TRUE(waitFor(made.flush()));
             }
             other = std::make_unique<OtherProgram>(file);
             // An exclusive transaction keeps other connections from writing until the COMMIT in
             // mend.
             other->exec("BEGIN EXCLUSIVE");
         },
         [&](const QString&) {
             other->exec("COMMIT");
             other.reset();
         },
         "занят другой программой"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the case before left, so the counts of 2 and 3 below start from an empty
        // logbook.
        QDir(QFileInfo(logbookFile()).path()).removeRecursively();
        c.spoil(logbookFile());
        // An ASSERT inside a lambda leaves just the lambda, so the test has to ask whether spoil
        // failed and stop by itself.
        if (HasFatalFailure()) return;
        const auto app = listening();
        heardBurst(*app, 1);  // shown although the file cannot take it
        ASSERT_TRUE(waitUntil([&] { return !app->working().logbookProblem.isEmpty(); }, 10s));
        EXPECT_TRUE(app->working().logbookProblem.contains(c.says))
            << app->working().logbookProblem.toStdString();
        EXPECT_TRUE(app->working().logbookProblem.contains(logbookFile()));
        heardBurst(*app, 2);
        EXPECT_TRUE(app->working().isListening);
        EXPECT_EQ(app->entries().size(), 2);

        c.mend(logbookFile());
        // Nothing prods the state here: it has to notice by itself, within ten seconds, that the
        // file can be written again.
        ASSERT_TRUE(waitUntil([&] { return app->working().logbookProblem.isEmpty(); }, 10s));
        EXPECT_EQ(app->working().status, QStringLiteral("Журнал снова записывается"));
        EXPECT_EQ(search(*app).size(), 2) << "what waited in memory is written";
        heardBurst(*app, 3);
        EXPECT_EQ(search(*app).size(), 3);
    }
}

TEST_F(StateLogbook, EntriesOnScreenSurviveAKillRightAfterTheyAppear) {
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Splits at the first equals sign alone, so a value may hold more of them: "A=b=c" becomes A
    // with the value "b=c". Sharing the test's home makes the helper write to the file that is
    // opened below.
    for (const QString& line : home.environment()) {
        environment.insert(line.section('=', 0, 0), line.section('=', 1));
    }
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    helper.setProcessEnvironment(environment);
    helper.start(QStringLiteral(SHOWN_ENTRIES_HELPER), {});
    ASSERT_TRUE(helper.waitForStarted());
    constexpr int wanted = 3;
    int shown = 0;
    // One wake-up may bring several lines, so the inner loop empties the buffer before waiting
    // again. If the helper ends or stays silent for 30 seconds, the loop stops with too small a
    // number and the ASSERT_GE below fails.
    while (shown < wanted && helper.waitForReadyRead(30000)) {
        while (helper.canReadLine()) {
            const QByteArray line = helper.readLine().trimmed();
            ASSERT_TRUE(line.startsWith("shown ")) << line.toStdString();
            // The prefix "shown " is six characters long, so "shown 3" gives 3.
            shown = line.mid(6).toInt();
            if (shown >= wanted) break;
        }
    }
    ::kill(pid_t(helper.processId()), SIGKILL);  // the moment the entry is on the list
    // Waits until the killed process is really gone, so that it no longer has the file open when
    // it is read here.
    helper.waitForFinished();
    ASSERT_GE(shown, wanted);

    Logbook logbook(logbookFile());
    const QList<LogbookEntry> logged = resultOf(logbook.search({}));
    // At least, not exactly: the helper may log one more entry between printing its line and being
    // killed.
    EXPECT_GE(logged.size(), shown);
    for (const LogbookEntry& e : logged) EXPECT_EQ(e.original, QString::fromStdString(heard));
}

}  // namespace
