/*
 * Takes the logbook window through one long session: entries are appended to the application's
 * logbook, the window is opened from the main window, searched through its own fields, exported as
 * CSV and as a printable report, and closed with Escape. The fixture switches the process to a
 * fixed time zone before the application starts and restores the old one after teardown. Searches
 * go through searchFor(), which waits for the application's results signal, after which shown()
 * reads the rows back from the table model. The steps share one logbook and one window, so later
 * ones rely on what earlier ones left behind.
 */
#include "ui/logbook_view.h"

#include <gtest/gtest.h>

#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

#include "logbook/logbook.h"
#include "support/shown_state.h"
#include "ui/control_panel.h"
#include "ui/logbook_table_model.h"
#include "ui/main_window.h"
#include "ui/widgets/tint_button.h"
#include "widget_support.h"

using namespace quorvane;
using quorvane::test::showState;
using namespace std::chrono_literals;

namespace {

// Days are the skipper's local days: the logbook's UTC times are taken in a zone ten hours
// ahead, so that a range cut on UTC days would take the wrong entries.
class LogbookWindow : public test::WidgetTest {
  protected:
    void SetUp() override {
        previousZone_ = qgetenv("TZ");
        qputenv("TZ", "Asia/Vladivostok");
        // The C library keeps the zone it last read, so a changed TZ counts only after tzset().
        tzset();
    }
    void TearDown() override {
        // The main window was built on a pointer to app(), so it has to go before the base
        // fixture's teardown.
        main_.reset();  // the logbook window with it
        WidgetTest::TearDown();
        // qgetenv() gives an empty array for a variable that is not set, so empty means there was
        // none, and the variable is removed instead of being set to an empty string.
        if (previousZone_.isEmpty()) {
            qunsetenv("TZ");
        } else {
            qputenv("TZ", previousZone_);
        }
        tzset();
    }
    static LogbookEntry logged(const QDateTime& local, LogbookEntry::Direction direction,
                               const QString& original, const QString& translation) {
        LogbookEntry e;
        // Local 2024-05-01 00:10 is stored as 2024-04-30 14:10 UTC, which falls on another
        // calendar day.
        e.time = local.toUTC();
        e.direction = direction;
        e.language = QStringLiteral("en");
        e.original = original;
        e.translation = translation;
        return e;
    }
    // The originals the window's table shows, top to bottom.
    QStringList shown() const {
        QStringList originals;
        const LogbookTableModel* model = window_->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            originals << model->index(row, LogbookTableModel::original).data().toString();
        }
        return originals;
    }
    // Fills in the fields and presses the search button as a user would. The spy is made before
    // the click so that a quick answer is not missed, and the loop then runs a little longer so
    // that the window has taken the results in before it is read.
    void searchFor(const QString& text, QDate from, QDate to) {
        window_->textField()->setText(text);
        window_->fromDate()->setDate(from);
        window_->toDate()->setDate(to);
        QSignalSpy done(&app(), &AppState::logbookResultsChanged);
        QTest::mouseClick(window_->searchButton(), Qt::LeftButton);
        ASSERT_TRUE(test::waitForSignals(done));
        test::runEventLoopFor(20ms);
    }

    QByteArray previousZone_;
    // Turns null by itself when the window is destroyed, since the main window owns it and not the
    // fixture.
    QPointer<LogbookView> window_;
    std::unique_ptr<MainWindow> main_;
};

}  // namespace

TEST_F(LogbookWindow, SearchesByTextAndLocalDaysAndExportsWhatItCovers) {
    start();
    app().settings().set(Setting::logbookRetention, 0);  // the sample days of 2024 stay
    Logbook* logbook = app().logbook();
    ASSERT_NE(logbook, nullptr);
    const QDate day(2024, 5, 1);
    // In UTC these are 30 April 14:10 and 1 May 13:50, while the reply at 00:10 on 2 May is 1 May
    // 14:10. A search cut on UTC days would lose the first entry from 1 May and add the reply to
    // it.
    const QDateTime early(day, QTime(0, 10)), late(day, QTime(23, 50));
    // With a zero offset local and UTC days would be the same, and the range checks below would
    // prove nothing.
    ASSERT_NE(early.offsetFromUtc(), 0) << "the test zone did not take effect";
    LogbookEntry mayday = logged(late, LogbookEntry::Direction::received,
                                 QStringLiteral("Mayday, Mayday, Kaldera Star taking on water"),
                                 QStringLiteral("Мэйдэй, мэйдэй, «Калдера Стар» набирает воду"));
    mayday.alertReasons = {QStringLiteral("mayday")};
    // One value for each of the seven words of the original. The third, 0.2, belongs to "Kaldera"
    // and gives the 20 % in the tooltip checked further down.
    mayday.wordProbabilities = {0.99f, 0.98f, 0.2f, 0.9f, 0.95f, 0.97f, 0.99f};
    LogbookEntry reply =
        logged(day.addDays(1).startOfDay().addSecs(600), LogbookEntry::Direction::sent,
               QStringLiteral("Идём к вам"), QStringLiteral("We are coming to you"));
    reply.backTranslation = QStringLiteral("Мы идём к вам");
    logbook->append(logged(early, LogbookEntry::Direction::received,
                           QStringLiteral("Marina Kaldera, berth B14"),
                           QStringLiteral("Марина Калдера, место B14")));
    // The only entry appended with sound, which is why only its row can be played at the end.
    logbook->append(mayday, std::vector<float>(16000, 0.1f));
    logbook->append(reply);
    logbook->append(logged(QDateTime::currentDateTime(), LogbookEntry::Direction::received,
                           QStringLiteral("Radio check"), QStringLiteral("Проверка связи")));
    ASSERT_TRUE(test::waitFor(logbook->flush()));

    // Opened from the main window, it shows the last week at once.
    main_ = std::make_unique<MainWindow>(&app());
    main_->show();
    // The spy has to exist before the click, because opening the window starts a search without
    // any further action.
    QSignalSpy first(&app(), &AppState::logbookResultsChanged);
    QTest::mouseClick(main_->controlPanel()->logbookButton(), Qt::LeftButton);
    window_ = main_->logbookView();
    ASSERT_TRUE(window_);
    ASSERT_TRUE(test::waitForSignals(first));
    test::runEventLoopFor(20ms);
    // The other entries are dated 2024, so only the one stamped with the current time falls in the
    // last week.
    EXPECT_EQ(shown(), QStringList{QStringLiteral("Radio check")});
    EXPECT_EQ(window_->countText()->text(), QStringLiteral("Найдено записей: 1"));

    struct Case {
        const char* name;
        QString text;
        QDate from, to;
        QStringList originals;  // newest first
    };
    // An empty text puts no limit on the words. The Cyrillic search word occurs only in
    // translations, so that case finds nothing if the originals alone are searched or if letter
    // case is compared.
    const Case cases[] = {
        {"one local day, from its first minute to its last",
         {},
         day,
         day,
         {mayday.original, QStringLiteral("Marina Kaldera, berth B14")}},
        {"the dates the wrong way round",
         {},
         day.addDays(1),
         day,
         {reply.original, mayday.original, QStringLiteral("Marina Kaldera, berth B14")}},
        {"a word in either text, case aside",
         QStringLiteral("КАЛДЕРА"),
         day,
         day.addDays(1),
         {mayday.original, QStringLiteral("Marina Kaldera, berth B14")}},
        {"the next day only", {}, day.addDays(1), day.addDays(1), {reply.original}},
        {"a day without entries", {}, day.addDays(-1), day.addDays(-1), {}},
    };
    QTemporaryDir out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        searchFor(c.text, c.from, c.to);
        EXPECT_EQ(shown(), c.originals);
        EXPECT_EQ(window_->countText()->text(),
                  c.originals.isEmpty()
                      ? QStringLiteral("Записей не найдено")
                      : QStringLiteral("Найдено записей: %1").arg(c.originals.size()));
        // The export covers the same rows.
        const QString csv = out.filePath(QStringLiteral("%1.csv").arg(c.name));
        window_->exportTo(csv, false);
        // The export reports its end through the status line, so the file is read only after that
        // message appears. An empty result is exported too, with a count of 0.
        ASSERT_TRUE(test::waitUntil(
            [&] { return app().working().status.startsWith(QStringLiteral("Выгружено")); }, 5s));
        EXPECT_EQ(
            app().working().status,
            QStringLiteral("Выгружено записей журнала: %1 — %2").arg(c.originals.size()).arg(csv));
        EXPECT_EQ(window_->statusText()->text(), app().working().status)
            << "said in the window's own status line too";
        // What the rest of the program says stays in the main window's line.
        showState(app(), [&](WorkingState& s) { s.status = QStringLiteral("Слушаю эфир…"); });
        EXPECT_EQ(
            window_->statusText()->text(),
            QStringLiteral("Выгружено записей журнала: %1 — %2").arg(c.originals.size()).arg(csv));
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // Checked both ways: an original must be in the file exactly when the case lists it.
        // "Radio check" is in no case, so it must be missing from every file.
        for (const QString& original :
             {QStringLiteral("Marina Kaldera, berth B14"), mayday.original, reply.original,
              QStringLiteral("Radio check")}) {
            EXPECT_EQ(text.contains(original), c.originals.contains(original))
                << original.toStdString();
        }
        // Cleared so that the next round waits for its own message and does not take this one for
        // it.
        showState(app(), [&](WorkingState& s) { s.status = {}; });
    }

    // The rows as the table shows them: local times, the direction in words, the alert, and
    // the back-translation of a reply under its translation.
    searchFor({}, day, day.addDays(1));
    LogbookTableModel* model = window_->model();
    // Newest first: row 0 is the reply, row 1 the Mayday, row 2 the berth call.
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(0, LogbookTableModel::time).data().toString(),
              QStringLiteral("2024-05-02 00:10"));
    EXPECT_EQ(model->index(0, LogbookTableModel::direction).data().toString(),
              QStringLiteral("передача"));
    EXPECT_EQ(model->index(0, LogbookTableModel::translation).data(Qt::ToolTipRole).toString(),
              QStringLiteral("Обратный перевод: Мы идём к вам"));
    EXPECT_EQ(model->index(1, LogbookTableModel::time).data().toString(),
              QStringLiteral("2024-05-01 23:50"));
    EXPECT_EQ(model->index(1, LogbookTableModel::direction).data().toString(),
              QStringLiteral("приём"));
    EXPECT_EQ(model->index(1, LogbookTableModel::alert).data().toString(),
              QStringLiteral("Мэйдэй"));
    EXPECT_EQ(model->index(1, LogbookTableModel::language).data().toString(),
              QStringLiteral("Английский"));
    EXPECT_EQ(model->index(1, LogbookTableModel::acknowledged).data().toString(), QString());
    // The logbook kept how sure the recogniser was: the unsure word is the original's tooltip.
    EXPECT_EQ(model->index(1, LogbookTableModel::original).data(Qt::ToolTipRole).toString(),
              QStringLiteral("Распознано неуверенно: Kaldera (20\u00A0%)"));
    // The berth call was logged without word probabilities, so it has no tooltip at all.
    EXPECT_FALSE(model->index(2, LogbookTableModel::original).data(Qt::ToolTipRole).isValid());

    // A report for printing of the same days; then playing follows the selected row's clip.
    const QString html = out.filePath(QStringLiteral("report.html"));
    window_->exportTo(html, true);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return app().working().status.startsWith(
                QStringLiteral("Выгружено записей журнала: 3"));
        },
        5s));
    QFile page(html);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(page.readAll());
    EXPECT_TRUE(report.contains(QStringLiteral("Идём к вам")));
    EXPECT_FALSE(report.contains(QStringLiteral("Radio check")));
    // Nothing is selected yet, so there is no clip to play.
    EXPECT_FALSE(window_->playButton()->isEnabled());
    window_->table()->selectRow(1);
    EXPECT_TRUE(window_->playButton()->isEnabled()) << "the Mayday has its clip";
    window_->table()->selectRow(0);
    EXPECT_FALSE(window_->playButton()->isEnabled());

    // Closed, the window is gone and the flag follows.
    QTest::keyClick(window_, Qt::Key_Escape);
    test::runEventLoopFor(20ms);
    EXPECT_FALSE(main_->showLogbook());
    EXPECT_EQ(main_->logbookView(), nullptr);
}
