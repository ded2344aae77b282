/*
 * Checks the main window from both sides: what it shows when the application's state changes, and
 * what the application does when the user clicks or types. The fixture starts the application,
 * builds a window on it and destroys that window before the base teardown. Tests push state in
 * with showState(), setEntries() or setAlerts(), or simulate mouse and keys, then call settle() so
 * that the event loop can carry the change through before widgets and state are compared. They
 * cover layout at the default and minimum sizes, the status bar, the alert and transcript panes,
 * the banner, the settings sheet, keyboard use and the reply box.
 */
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "support/shown_state.h"
#include "support/steered_whisper_model.h"
#include "ui/alert_banner.h"
#include "ui/alert_pane.h"
#include "ui/control_panel.h"
#include "ui/demo_notice.h"
#include "ui/device_picker.h"
#include "ui/devices_box.h"
#include "ui/entry_list_view.h"
#include "ui/entry_row.h"
#include "ui/entry_row_delegate.h"
#include "ui/model_indicator.h"
#include "ui/reply_box.h"
#include "ui/settings_view.h"
#include "ui/status_bar.h"
#include "ui/transcript_pane.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/spinner.h"
#include "ui/widgets/symbol_label.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tint_button.h"
#include "widget_support.h"

using namespace quorvane;
using quorvane::test::showState;
using namespace std::chrono_literals;

namespace {

// The entry comes with a translation already set, so tests that need one without a translation
// reset it. With no reasons given it is an ordinary call and not an alert.
Entry entry(const QString& text, QStringList reasons = {}) {
    return test::heardEntry(text, std::move(reasons), QStringLiteral("Английский"));
}

class MainWindowTest : public test::WidgetTest {
  protected:
    // The application has to be started first, because the window takes a pointer to it. A size
    // below the window's minimum is raised to that minimum, which is how several tests get the
    // smallest window with QSize(1, 1).
    void open(QSize size = MainWindow::defaultSize) {
        start();
        window_ = std::make_unique<MainWindow>(&app());
        window_->resize(size);
        window_->show();
        settle();
    }
    void TearDown() override {
        window_.reset();
        WidgetTest::TearDown();
    }
    // Layout changes, queued signals and deferred deletions happen in the event loop, so this
    // belongs between a change and the check of its effect.
    void settle() { test::runEventLoopFor(40ms); }

    std::unique_ptr<MainWindow> window_;
};

}  // namespace

TEST_F(MainWindowTest, FrameSizesAndRegions) {
    open();
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Quorvane"));
    // Written out in numbers, so a change to MainWindow::defaultSize shows up here.
    EXPECT_EQ(window_->size(), QSize(1240, 780));
    // The alert pane starts at its ideal height.
    EXPECT_EQ(window_->alertPane()->height(), MainWindow::alertsIdealHeight);
    // The column is about 400 wide at the desktop's 9-point font.
    const int column = window_->controlPanel()->width();
    EXPECT_EQ(column, window_->controlPanel()->columnWidth());
    // The width follows the font, so a few pixels either way are allowed.
    EXPECT_NEAR(column, 400, 10);

    // At the minimum size the column keeps its width and the split takes the rest but the
    // one-pixel divider line.
    const QSize minimum = window_->minimumSize();
    EXPECT_LT(minimum.width(), 1040);
    EXPECT_LT(minimum.height(), 640);
    window_->resize(minimum);
    settle();
    EXPECT_EQ(window_->size(), minimum);
    EXPECT_EQ(window_->controlPanel()->width(), column);
    // Split, divider line and column fill the width exactly: a window 1000 wide with a column of
    // 400 would leave 599 for the split.
    EXPECT_EQ(window_->splitter()->width(), minimum.width() - column - 1);
    // QRect::right() and bottom() name the last pixel inside the rectangle, hence the minus one
    // here and the plus one where the split meets the status bar.
    EXPECT_EQ(window_->controlPanel()->geometry().right(), minimum.width() - 1);
    EXPECT_EQ(window_->statusBar()->width(), minimum.width());
    EXPECT_EQ(window_->statusBar()->geometry().bottom(), minimum.height() - 1);
    EXPECT_EQ(window_->splitter()->geometry().bottom() + 1, window_->statusBar()->y());

    // Dragging the divider never makes a pane shorter than its minimum.
    QSplitter* split = window_->splitter();
    // Each pair asks for far too little for one pane and far too much for the other, so both
    // minimum heights are put to the test.
    for (const QList<int>& sizes : {QList<int>{10, 2000}, QList<int>{2000, 10}}) {
        split->setSizes(sizes);
        settle();
        EXPECT_GE(window_->transcriptPane()->height(), MainWindow::transcriptMinimumHeight);
        EXPECT_GE(window_->alertPane()->height(), MainWindow::alertsMinimumHeight);
    }
}

TEST_F(MainWindowTest, StatusLineIsCutOnOneLineAtTheMinimumWidth) {
    open(QSize(1, 1));  // held at its minimum size
    StatusBar* bar = window_->statusBar();
    const QString longText = QStringLiteral(
        "Загружаю модель Whisper large-v3-turbo-q5_0… (первый "
        "запуск может занять несколько минут), а потом ещё "
        "раз проверяю всё остальное очень подробно");
    showState(app(), [&](WorkingState& s) { s.status = longText; });
    settle();
    ElidedLabel* status = bar->statusLabel();
    EXPECT_EQ(status->text(), longText);  // stored as it is
    EXPECT_TRUE(status->displayedText().endsWith(QStringLiteral("…")));
    EXPECT_LT(status->displayedText().size(), longText.size());
    // The last character shown is the ellipsis. Without it the rest must be the unchanged
    // beginning of the full text.
    EXPECT_TRUE(longText.startsWith(status->displayedText().chopped(1)));
    // One line: the bar is as tall as with a short text, and the offline note is whole.
    const int height = bar->height();
    showState(app(), [&](WorkingState& s) { s.status = QStringLiteral("Слушаю эфир…"); });
    settle();
    EXPECT_EQ(bar->height(), height);
    EXPECT_EQ(status->displayedText(), QStringLiteral("Слушаю эфир…"));
    EXPECT_GE(bar->offlineNote()->width(), bar->offlineNote()->sizeHint().width());
    EXPECT_EQ(bar->offlineNote()->text(),
              QStringLiteral("Офлайн-режим: всё распознаётся и переводится на этом компьютере"));
}

TEST_F(MainWindowTest, ModelIndicatorFollowsTheModelState) {
    open();
    ModelIndicator* indicator = window_->statusBar()->indicator();
    // The expected colours are worked out from the indicator's own palette, because a tone depends
    // on the palette it is drawn with.
    const QPalette& pal = indicator->palette();
    // The symbol and tone are compared only when no spinner is expected, so those of the loading
    // case are mere fillers.
    struct Case {
        ModelState state;
        bool spinner;
        Symbol symbol;
        Theme::Tone tone;
        QString caption;  // beside the indicator
    };
    // A ready model is named in the caption, while a failed one gets a general phrase and its
    // reason stays out of the bar.
    const QList<Case> cases = {
        {ModelState::loading(QStringLiteral("Whisper small")),
         true,
         Symbol::noticeCircle,
         {},
         QStringLiteral("Модель загружается")},
        {ModelState::ready(QStringLiteral("Whisper small")), false, Symbol::okCircle,
         Theme::Tone::green, QStringLiteral("Whisper small")},
        {ModelState::failed(QStringLiteral("файл повреждён")), false, Symbol::errorOctagon,
         Theme::Tone::red, QStringLiteral("Модель не загрузилась")},
        {ModelState::none(), false, Symbol::noticeCircle, Theme::Tone::orange,
         QStringLiteral("Нет модели")},
    };
    // The indicator belongs to the model, not to the status line: it sits after the status
    // text, beside its own caption.
    StatusBar* bar = window_->statusBar();
    // From left to right: status text, indicator, caption, with no overlap.
    EXPECT_GT(indicator->geometry().left(), bar->statusLabel()->geometry().right());
    EXPECT_LT(indicator->geometry().right(), bar->modelCaption()->geometry().left());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.text.toStdString());
        showState(app(), [&](WorkingState& s) { s.modelState = c.state; });
        settle();
        EXPECT_EQ(indicator->showsSpinner(), c.spinner);
        EXPECT_EQ(bar->modelCaption()->text(), c.caption);
        if (!c.spinner) {
            EXPECT_EQ(indicator->symbolLabel()->symbol(), c.symbol);
            EXPECT_EQ(indicator->symbolLabel()->color(), Theme::tone(c.tone, pal));
        }
        // The payload is not shown in the bar (only read out to screen readers).
        if (!c.state.text.isEmpty()) {
            EXPECT_FALSE(window_->statusBar()->statusLabel()->text().contains(c.state.text));
        }
    }
}

TEST_F(MainWindowTest, TranscriptHeaderFollowsListeningAndPending) {
    open();
    TranscriptPane* pane = window_->transcriptPane();
    EXPECT_FALSE(pane->listeningDot()->isVisible());
    EXPECT_FALSE(pane->pendingLabel()->isVisible());
    // Listening and the pending count are set and checked separately, since either can change
    // while the other stays.
    showState(app(), [&](WorkingState& s) { s.isListening = true; });
    showState(app(), [&](WorkingState& s) { s.pending = 1; });
    settle();
    EXPECT_TRUE(pane->listeningDot()->isVisible());
    EXPECT_EQ(pane->listeningDot()->size(), QSize(8, 8));
    EXPECT_TRUE(pane->pendingSpinner()->isVisible());
    EXPECT_TRUE(pane->pendingSpinner()->isTurning());
    EXPECT_EQ(pane->pendingLabel()->text(), QStringLiteral("в обработке: 1"));
    // Listening stops while utterances are still being processed: the dot goes at once.
    showState(app(), [&](WorkingState& s) { s.isListening = false; });
    showState(app(), [&](WorkingState& s) { s.pending = 12; });
    settle();
    EXPECT_FALSE(pane->listeningDot()->isVisible());
    EXPECT_EQ(pane->pendingLabel()->text(), QStringLiteral("в обработке: 12"));
    showState(app(), [&](WorkingState& s) { s.pending = 0; });
    settle();
    EXPECT_FALSE(pane->pendingSpinner()->isVisible());
    EXPECT_FALSE(pane->pendingLabel()->isVisible());
    // Hiding the spinner is not enough: it must also stop turning, or its animation would go on
    // unseen.
    EXPECT_FALSE(pane->pendingSpinner()->isTurning());
}

TEST_F(MainWindowTest, ClearButtonsAndTheAlertWash) {
    open();
    TranscriptPane* transcript = window_->transcriptPane();
    AlertPane* alerts = window_->alertPane();
    EXPECT_FALSE(transcript->clearButton()->isEnabled());
    EXPECT_FALSE(alerts->clearButton()->isEnabled());
    EXPECT_DOUBLE_EQ(alerts->washOpacity(), 0.04);
    // A small patch near the bottom left corner, taken while the list is empty and again from the
    // same place once it is filled, so that only the wash differs.
    const QColor emptyWash =
        alerts->grab(QRect(2, alerts->height() - 4, 2, 2)).toImage().pixelColor(0, 0);

    const Entry mayday =
        entry(QStringLiteral("Mayday, Mayday, Mayday"), {QStringLiteral("mayday")});
    // The same Mayday goes into both lists, so clearing one list can be seen to leave its copy in
    // the other.
    app().setEntries({entry(QStringLiteral("Radio check")), mayday});
    app().setAlerts({mayday});
    settle();
    EXPECT_TRUE(transcript->clearButton()->isEnabled());
    EXPECT_TRUE(alerts->clearButton()->isEnabled());
    EXPECT_DOUBLE_EQ(alerts->washOpacity(), 0.1);
    // The deeper wash is visibly redder than the light one.
    const QColor fullWash =
        alerts->grab(QRect(2, alerts->height() - 4, 2, 2)).toImage().pixelColor(0, 0);
    // A red wash takes green out of the background. For pure red on white, green would be about
    // 245 at an opacity of 0.04 and about 230 at 0.1.
    EXPECT_LT(fullWash.green(), emptyWash.green());

    // Clearing the alerts keeps the transcript, and the other way round.
    QTest::mouseClick(alerts->clearButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(app().alerts().isEmpty());
    EXPECT_EQ(app().entries().size(), 2);
    EXPECT_DOUBLE_EQ(alerts->washOpacity(), 0.04);
    EXPECT_FALSE(alerts->clearButton()->isEnabled());
    // The alerts are filled again so that clearing the transcript has something it must leave
    // alone.
    app().setAlerts({mayday});
    QTest::mouseClick(transcript->clearButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(app().entries().isEmpty());
    EXPECT_EQ(app().alerts().size(), 1);
    EXPECT_FALSE(transcript->clearButton()->isEnabled());
}

TEST_F(MainWindowTest, TheAlertHeaderCountsWhatWaitsAndTheShortcutAnswersIt) {
    open();
    AlertPane* alerts = window_->alertPane();
    EXPECT_FALSE(alerts->waitingLabel()->isVisible());
    EXPECT_FALSE(alerts->acknowledgeAllButton()->isVisible());
    Entry answered = entry(QStringLiteral("Pan-pan, engine failure"), {QStringLiteral("pan-pan")});
    // Already answered and placed between two waiting alerts. It must not be counted, which makes
    // two out of three, and must keep its own time when the rest are answered together.
    answered.acknowledged = QDateTime::currentDateTime();
    const QList<Entry> listed = {
        entry(QStringLiteral("Mayday, Mayday"), {QStringLiteral("mayday")}), answered,
        entry(QStringLiteral("Man overboard"), {QStringLiteral("man overboard")})};
    app().setEntries(listed);
    app().setAlerts(listed);
    settle();
    EXPECT_TRUE(alerts->waitingLabel()->isVisible());
    EXPECT_EQ(alerts->waitingLabel()->text(), QStringLiteral("не принято: 2"));
    EXPECT_TRUE(alerts->acknowledgeAllButton()->isVisible());

    window_->activateWindow();
    // Shortcuts are matched against the active window, so the key is sent only once the window is
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(window_.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(app().unacknowledgedAlerts(), 0);
    EXPECT_FALSE(alerts->waitingLabel()->isVisible());
    EXPECT_FALSE(alerts->acknowledgeAllButton()->isVisible());
    // The alerts are also in the transcript, and an answer has to reach both copies.
    for (const QList<Entry>* list : {&app().alerts(), &app().entries()}) {
        ASSERT_EQ(list->size(), 3);
        for (const Entry& e : *list) EXPECT_TRUE(e.acknowledged) << e.original.toStdString();
        EXPECT_EQ(list->at(1).acknowledged, answered.acknowledged) << "an earlier answer stays";
    }
}

TEST_F(MainWindowTest, TheBannerShowsTheNewestWaitingAlertUntilEveryOneIsAnswered) {
    open();
    AlertBanner* banner = window_->alertBanner();
    // Set up before any alert arrives. The count runs through the whole test: one for the first
    // list, still one after an answer, two after the gale warning.
    QSignalSpy attention(banner, &AlertBanner::attentionNeeded);
    EXPECT_FALSE(banner->isVisible());

    // Four reasons that become two in Russian: "mayday" and "may day" share one word, and so do
    // "on fire" and "fire".
    Entry mayday = entry(QStringLiteral("Mayday, Mayday, Mayday, this is Blue Heron, on fire"),
                         {QStringLiteral("mayday"), QStringLiteral("may day"),
                          QStringLiteral("on fire"), QStringLiteral("fire")});
    mayday.time = QDateTime(QDate(2026, 7, 1), QTime(14, 32));
    // The clip length decides whether the banner offers to play. The overboard alert has none, so
    // its button stays hidden.
    mayday.clipSeconds = 0.5;
    Entry answered = entry(QStringLiteral("Pan-pan, engine failure"), {QStringLiteral("pan-pan")});
    answered.acknowledged = QDateTime::currentDateTime();
    Entry overboard =
        entry(QStringLiteral("Человек за бортом!"), {QStringLiteral("человек за бортом")});
    overboard.translated.reset();
    // Later than the Mayday both by the clock and in the list, so it is the newest of the waiting
    // ones by either measure.
    overboard.time = QDateTime(QDate(2026, 7, 1), QTime(14, 40));
    app().setEntries({mayday, answered, overboard});
    app().setAlerts({mayday, answered, overboard});
    settle();

    // The newest waiting alert, across the top of the window, above everything else.
    ASSERT_TRUE(banner->isVisible());
    // Two waiting alerts arrived in one list, yet attention is asked for once.
    EXPECT_EQ(attention.count(), 1);
    EXPECT_EQ(banner->shownAlert(), overboard.id);
    EXPECT_EQ(banner->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(banner->width(), window_->width());
    EXPECT_LE(banner->geometry().bottom(), window_->splitter()->y());
    EXPECT_LE(banner->geometry().bottom(), window_->controlPanel()->y());
    EXPECT_EQ(banner->reasonsLabel()->text(), QStringLiteral("человек за бортом"));
    EXPECT_EQ(banner->timeLabel()->text(), EntryRow::timeText(overboard.time));
    EXPECT_EQ(banner->textLabel()->text(), overboard.original);  // nothing to translate
    // Counts the waiting alerts besides the one shown: only the Mayday, as the pan-pan is already
    // answered.
    EXPECT_EQ(banner->moreLabel()->text(), QStringLiteral("ещё не принято: 1"));
    EXPECT_FALSE(banner->playButton()->isVisible()) << "no clip kept";
    EXPECT_GT(banner->textLabel()->font().pointSizeF(), QApplication::font().pointSizeF());

    // Answered in the banner: the next one that waits takes its place, with its Russian
    // reasons once each and its translation.
    QTest::mouseClick(banner->acknowledgeButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(app().alerts().at(2).acknowledged);
    ASSERT_TRUE(banner->isVisible());
    // The answered pan-pan lies between the two in the list and is passed over.
    EXPECT_EQ(banner->shownAlert(), mayday.id);
    EXPECT_EQ(banner->reasonsLabel()->text(), QStringLiteral("Мэйдэй, пожар"));
    EXPECT_EQ(banner->timeLabel()->text(), EntryRow::timeText(mayday.time));
    EXPECT_EQ(banner->textLabel()->text(), *mayday.translated);
    EXPECT_FALSE(banner->moreLabel()->isVisible());
    EXPECT_TRUE(banner->playButton()->isVisible());
    EXPECT_EQ(attention.count(), 1) << "nothing new arrived";

    // Answered elsewhere (the row, the shortcut): the banner goes.
    app().acknowledgeAlert(mayday.id);
    settle();
    EXPECT_FALSE(banner->isVisible());
    // With nothing waiting the banner holds no alert, and its id is null.
    EXPECT_TRUE(banner->shownAlert().isNull());

    // A new alert, whoever lists it, brings it back and asks for attention again; so does an
    // alert that waits in a list set anew.
    const Entry storm = entry(QStringLiteral("Gale warning"), {QStringLiteral("gale warning")});
    // The list is taken from the application with its answers in place, so only the alert added to
    // it is waiting.
    QList<Entry> alerts = app().alerts();
    alerts.append(storm);
    app().setAlerts(alerts);
    settle();
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->shownAlert(), storm.id);
    EXPECT_EQ(banner->reasonsLabel()->text(), QStringLiteral("шторм"));
    EXPECT_EQ(attention.count(), 2);
    // Raised from a call still being spoken: marked so.
    Entry live = entry(QStringLiteral("Mayday, Mayday"), {QStringLiteral("mayday")});
    // No translation exists yet, so the banner has to show the original words.
    live.translated.reset();
    live.inProgress = true;
    alerts.append(live);
    app().setAlerts(alerts);
    settle();
    // The gale warning is still unanswered, but the newer alert takes its place in the banner.
    EXPECT_EQ(banner->shownAlert(), live.id);
    EXPECT_EQ(banner->timeLabel()->text(),
              EntryRow::timeText(live.time) + QStringLiteral(" · идёт приём…"));
    EXPECT_EQ(banner->textLabel()->text(), live.original);
    // Two alerts are still waiting here. Emptying the list hides the banner without either being
    // answered.
    app().clearAlerts();
    settle();
    EXPECT_FALSE(banner->isVisible());
}

TEST_F(MainWindowTest, TheAlertListAnswersEnterAndPlaysOnSpace) {
    open();
    Entry older = entry(QStringLiteral("Mayday, sinking"), {QStringLiteral("mayday")});
    older.clipSeconds = 0.5;
    Entry answered = entry(QStringLiteral("Pan-pan"), {QStringLiteral("pan-pan")});
    answered.acknowledged = QDateTime::currentDateTime();
    Entry newer = entry(QStringLiteral("Fire on board"), {QStringLiteral("fire on board")});
    // The answered alert is put last, so simply choosing the bottom row would be wrong. The newest
    // waiting one is in row 1.
    app().setAlerts({older, newer, answered});
    settle();
    EntryListView* list = window_->alertPane()->list();
    // Listens to the request the row sends, which carries the alert's id, so the test does not
    // depend on sound being played.
    QSignalSpy plays(list->rowDelegate(), &EntryRowDelegate::clipRequested);

    // Tabbing into the list lands on the newest alert that waits (not the answered one below).
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    list->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_TRUE(list->currentIndex().isValid());
    EXPECT_EQ(list->currentIndex().row(), 1);
    // Space on an alert without a clip plays nothing; Enter answers it.
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(plays.count(), 0);
    QTest::keyClick(list, Qt::Key_Return);
    settle();
    EXPECT_TRUE(app().alerts().at(1).acknowledged);
    EXPECT_FALSE(app().alerts().at(0).acknowledged);

    // Up to the older one: Space plays its clip, Enter (the keypad's too) answers it.
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(list->currentIndex().row(), 0);
    QTest::keyClick(list, Qt::Key_Space);
    ASSERT_EQ(plays.count(), 1);
    EXPECT_EQ(plays.at(0).at(0).value<QUuid>(), older.id);
    // The keypad's key has a code of its own, Key_Enter instead of Key_Return, so the list has to
    // handle both.
    QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
    settle();
    EXPECT_EQ(app().unacknowledgedAlerts(), 0);
    // Enter on an answered alert keeps the time of its answer.
    const QDateTime first = *app().alerts().at(0).acknowledged;
    // A second answer must not replace the first: the time recorded is when the alert was first
    // acknowledged.
    QTest::keyClick(list, Qt::Key_Return);
    settle();
    EXPECT_EQ(*app().alerts().at(0).acknowledged, first);
    EXPECT_FALSE(window_->alertBanner()->isVisible());
}

TEST_F(MainWindowTest, SheetOpensWindowModalAndReturnClosesIt) {
    open();
    // Opening and closing each change the flag once, which makes the two signals expected below.
    QSignalSpy changes(window_.get(), &MainWindow::showSettingsChanged);
    QTest::mouseClick(window_->controlPanel()->settingsButton(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(window_->showSettings());
    SettingsView* sheet = window_->settingsView();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->width(), SettingsView::sheetWidth);
    EXPECT_TRUE(sheet->doneButton()->isDefault());

    // Return closes it wherever the focus is inside it (here: a slider).
    sheet->sensitivitySlider()->setFocus();
    // A slider has no use for Return, so the key passes up to the sheet, where it sets off the
    // default button.
    QTest::keyClick(sheet->sensitivitySlider(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(window_->showSettings());
    EXPECT_EQ(window_->settingsView(), nullptr);
    EXPECT_EQ(changes.count(), 2);

    // The shortcut opens it again; closing by the flag works too.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(window_.get(), Qt::Key_Comma, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(window_->showSettings());
    // Sets the flag from the program, with no button or key involved. The sheet has to follow it.
    window_->setShowSettings(false);
    settle();
    EXPECT_EQ(window_->settingsView(), nullptr);
}

TEST_F(MainWindowTest, KeyboardReachesEveryControlAndEachHasAName) {
    open();
    // Tab order: the control column first, starting at the first device picker.
    ControlPanel* column = window_->controlPanel();
    QWidget* first = column->devicesBox()->radioInputPicker()->comboBox();
    first->setFocus();
    QList<QWidget*> visited;
    QWidget* w = first;
    // Qt's focus chain also holds hidden, disabled and click-only widgets, so the inner loop skips
    // these as the Tab key would. The walk ends back at the first picker, and the limit of 100
    // stops it if the chain never returns there.
    do {
        visited << w;
        w = w->nextInFocusChain();
        while (w && (!w->isVisibleTo(window_.get()) || !w->isEnabled() ||
                     !(w->focusPolicy() & Qt::TabFocus))) {
            w = w->nextInFocusChain();
        }
    } while (w && w != first && visited.size() < 100);
    EXPECT_EQ(visited.at(1), column->devicesBox()->myMicPicker()->comboBox());
    EXPECT_TRUE(visited.contains(column->replyBox()->outgoingEditor()));
    EXPECT_TRUE(visited.contains(window_->transcriptPane()->list()));
    EXPECT_TRUE(visited.contains(column->settingsButton()));
    // Down the column the devices come before the reply box, and the whole column comes before the
    // transcript.
    EXPECT_LT(visited.indexOf(column->devicesBox()->listenButton()),
              visited.indexOf(column->replyBox()->composeButton()));
    EXPECT_LT(visited.indexOf(column->settingsButton()),
              visited.indexOf(window_->transcriptPane()->list()));

    // Every control a keyboard reaches has a name a screen reader can say.
    for (QWidget* control : visited) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(iface, nullptr);
        // Trimmed first, so a name made of blanks counts as no name.
        EXPECT_FALSE(iface->text(QAccessible::Name).trimmed().isEmpty())
            << control->metaObject()->className() << " " << control->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, ShortcutsListenAndTransmit) {
    open();
    // Without a model the listen action leaves the button as it is and says why.
    QTest::keyClick(window_.get(), Qt::Key_L, Qt::ControlModifier);
    settle();
    EXPECT_FALSE(app().working().isListening);
    EXPECT_EQ(app().working().status,
              QStringLiteral("Сначала загрузите модель распознавания («Модели и языки»)"));

    // Transmit from inside the editor: a text with a placeholder is refused with its warning.
    ReplyBox* reply = window_->controlPanel()->replyBox();
    reply->outgoingEditor()->setFocus();
    QTest::keyClicks(reply->outgoingEditor(), QStringLiteral("Position [POSITION]"));
    // Sent to the editor, which has the focus, so Ctrl+Return must work there as the transmit key.
    // The text checked below has no line break added to it.
    QTest::keyClick(reply->outgoingEditor(), Qt::Key_Return, Qt::ControlModifier);
    settle();
    EXPECT_EQ(app().working().outgoingText, QStringLiteral("Position [POSITION]"));
    EXPECT_EQ(app().working().status,
              QStringLiteral("В тексте остались поля в [скобках] — заполните их перед отправкой"));
    // The refusal comes before any speech starts, and the text stays in the box for the user to
    // finish.
    EXPECT_FALSE(app().working().isSpeaking);
}

TEST_F(MainWindowTest, NothingIsClippedAtTheMinimumSize) {
    open(QSize(1, 1));  // held at its minimum size
    // Texts that do not wrap must get at least the width they ask for.
    int checked = 0;
    for (QWidget* w : window_->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window_.get()) || w->width() <= 0) continue;
        // Labels that wrap are left out because they can grow in height instead, and empty labels
        // have nothing to cut.
        const bool textual = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                             (qobject_cast<QLabel*>(w) && !static_cast<QLabel*>(w)->wordWrap() &&
                              !static_cast<QLabel*>(w)->text().isEmpty());
        if (!textual) continue;
        // Device pickers may shorten a long device name; their entries are all visible.
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            if (combo->sizeAdjustPolicy() == QComboBox::AdjustToMinimumContentsLengthWithIcon)
                continue;
        }
        ++checked;
        EXPECT_GE(w->width(), w->minimumSizeHint().width())
            << w->metaObject()->className() << " " << w->accessibleName().toStdString();
        // One pixel of tolerance is allowed for the preferred width, but none for the minimum
        // above.
        EXPECT_GE(w->width() + 1, w->sizeHint().width())
            << w->metaObject()->className() << " " << w->accessibleName().toStdString();
    }
    // Guards the test itself: if the filters let almost nothing through, the loop would pass
    // without having looked at much.
    EXPECT_GT(checked, 20);
}

// One and the same model file serves as the demo and as the real model, so only its folder and
// file name can make the difference to the notice.
TEST_F(MainWindowTest, TheDemoModelInUseIsSaidAboveTheStatusLineUntilARealOneLoads) {
    QTemporaryDir shipped;
    // QFile::copy() does not create folders, so the target folder is made first.
    QDir().mkpath(shipped.filePath("whisper-demo"));
    const QString model = test::steeredWhisperModel("radio check") + "/ggml-tiny.bin";
    ASSERT_TRUE(QFile::copy(model, shipped.filePath("whisper-demo/ggml-demo.bin")));
    AppState::Options options;
    options.bundledModelsRoot = shipped.path();
    // The folder of shipped models has to be known when the application starts, so this test
    // builds its window by hand instead of calling open().
    start(options);
    ASSERT_TRUE(test::waitUntil([&] { return app().working().modelState.isReady(); }, 60s));
    window_ = std::make_unique<MainWindow>(&app());
    window_->show();
    settle();
    DemoNotice* notice = window_->demoNotice();
    ASSERT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->textLabel()->text(), QString::fromUtf8(DemoNotice::text));
    EXPECT_EQ(notice->downloadButton()->text(), QStringLiteral("Скачать Whisper small"));
    EXPECT_FALSE(notice->progressBar()->isVisible());
    EXPECT_LE(notice->geometry().bottom(), window_->statusBar()->geometry().top());

    // This copy goes under the user's own models folder, outside the shipped one.
    const QString real = QDir(app().settings().text(Setting::modelsRoot)).filePath("whisper-real");
    QDir().mkpath(real);
    ASSERT_TRUE(QFile::copy(model, real + "/ggml-tiny.bin"));
    app().loadModel(real);
    ASSERT_TRUE(test::waitUntil([&] { return app().working().modelState.isReady(); }, 60s));
    settle();
    EXPECT_FALSE(notice->isVisible());
}

TEST_F(MainWindowTest, AFilledReplyBoxKeepsItsTransmitButtonInSight) {
    open(QSize(1, 1));  // held at its minimum size: the column scrolls
    ControlPanel* column = window_->controlPanel();
    ReplyBox* reply = column->replyBox();
    // The column must be taller than its visible part, or there would be nothing to scroll and the
    // test would pass without meaning anything.
    ASSERT_GT(column->widget()->height(), column->viewport()->height());
    // Maps the button into the coordinates of the visible part. The whole button has to lie
    // inside, so one that is partly cut off does not count.
    const auto inSight = [&] {
        const QRect button(reply->transmitButton()->mapTo(column->viewport(), QPoint(0, 0)),
                           reply->transmitButton()->size());
        return column->viewport()->rect().contains(button);
    };
    // Starts from the top, so that only the new text can be what brings the button into view.
    column->verticalScrollBar()->setValue(0);
    settle();
    ASSERT_FALSE(inSight()) << "the fixture needs the button below the fold";
    // A composed call or a translation put into the box by the program scrolls the way on air
    // into sight.
    app().setOutgoingText(
        QStringLiteral("MAYDAY, MAYDAY, MAYDAY. This is yacht Nordlys.\n"
                       "My position is 43°30.5'N 016°26.2'E.\nOver."));
    settle();
    EXPECT_TRUE(inSight());
}
