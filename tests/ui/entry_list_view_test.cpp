#include "ui/entry_list_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "core/entry_list_model.h"
#include "ui/entry_row.h"
#include "ui/entry_row_delegate.h"
#include "widget_support.h"

using quorvane::Entry;
using quorvane::EntryListView;
using namespace std::chrono_literals;

namespace {

Entry numbered(int n) {
    Entry e;
    e.id = QUuid::createUuid();
    e.time = QDateTime::currentDateTime();
    e.original = QStringLiteral(
                     "Message %1 from the channel, long enough to wrap onto a second "
                     "line in a narrow pane")
                     .arg(n);
    e.translated = QStringLiteral("Сообщение %1 с канала").arg(n);
    e.languageName = QStringLiteral("Английский");
    return e;
}

class EntryList : public quorvane::test::WidgetTest {
  protected:
    void SetUp() override {
        start();
        view_ = std::make_unique<EntryListView>(app().entriesModel(), false);
        view_->resize(500, 300);
        view_->show();
        settle();
    }
    void TearDown() override {
        view_.reset();
        WidgetTest::TearDown();
    }
    void settle() { quorvane::test::runEventLoopFor(30ms); }
    // Appends through the state's own list (as the listening pipeline's entries arrive).
    void append(int n) {
        QList<Entry> list = app().entries();
        list << numbered(n);
        app().setEntries(list);
    }

    // The newest row is laid out and wholly inside the visible area, the bar at its end.
    bool newestInView() const {
        const quorvane::EntryListModel* model =
            view_->model() == app_->entriesModel() ? app_->entriesModel() : app_->alertsModel();
        if (model->rowCount() == 0) return false;
        const QRect last = view_->visualRect(model->index(model->rowCount() - 1));
        const QScrollBar* bar = view_->verticalScrollBar();
        return last.isValid() && last.top() >= 0 && last.bottom() <= view_->viewport()->height() &&
               bar->value() == bar->maximum();
    }

    std::unique_ptr<EntryListView> view_;
};

}  // namespace

TEST_F(EntryList, AppendingMeasuresOnlyTheNewRowAndKeepsTheOthers) {
    for (int i = 0; i < 20; ++i) append(i);
    settle();
    // A live row (the one under the mouse) is a widget of its own: it must survive appends.
    const QModelIndex first = app().entriesModel()->index(0);
    // The pointer is elsewhere, so that scrolling to the new row does not move the live row.
    QCursor::setPos(view_->mapToGlobal(QPoint(-100, -100)));
    view_->hoverRow(first);
    QWidget* live = view_->indexWidget(first);
    ASSERT_NE(live, nullptr);
    QSignalSpy resets(app().entriesModel(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(app().entriesModel(), &QAbstractItemModel::rowsInserted);
    const int measured = view_->rowDelegate()->measuredRows();

    app().entriesModel()->append(numbered(20));
    settle();

    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(inserts.count(), 1);
    EXPECT_EQ(inserts.at(0).at(1).toInt(), 20);
    EXPECT_EQ(inserts.at(0).at(2).toInt(), 20);
    EXPECT_EQ(view_->rowDelegate()->measuredRows(), measured + 1);
    EXPECT_EQ(view_->indexWidget(first), live);
}

TEST_F(EntryList, FollowsTheNewestEntryWhenTheCountChanges) {
    QSignalSpy follows(view_.get(), &EntryListView::followedNewest);
    for (int i = 0; i < 30; ++i) append(i);
    settle();
    EXPECT_GE(follows.count(), 1);
    EXPECT_GT(view_->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(view_->isAtBottom());
    // The newest row ends inside the visible area.
    const QRect last = view_->visualRect(app().entriesModel()->index(29));
    EXPECT_LE(last.bottom(), view_->viewport()->height());
    EXPECT_GT(last.bottom(), 0);

    // The reader scrolls up himself: a new entry leaves him where he is; back at the bottom,
    // the next one is followed again.
    QScrollBar* bar = view_->verticalScrollBar();
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    follows.clear();
    append(30);
    ASSERT_TRUE(quorvane::test::waitUntil([&] { return bar->maximum() > 0 && bar->value() == 0; }));
    EXPECT_EQ(follows.count(), 0);
    EXPECT_FALSE(view_->isAtBottom());
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_TRUE(view_->isAtBottom());
    // The wheel is the reader's too.
    const QPointF inside(view_->viewport()->rect().center());
    QWheelEvent up(inside, view_->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, 120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view_->viewport(), &up);
    EXPECT_FALSE(view_->isAtBottom());
    EXPECT_LT(bar->value(), bar->maximum());
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    append(31);
    EXPECT_TRUE(quorvane::test::waitUntil([&] { return follows.count() == 1 && newestInView(); }));

    // Clearing scrolls nowhere (the list is empty); the next entry is followed again.
    follows.clear();
    app().clearEntries();
    settle();
    EXPECT_EQ(follows.count(), 0);
    append(32);
    settle();
    EXPECT_EQ(follows.count(), 1);
}

TEST_F(EntryList, AtTheCapFollowsOnlyAReaderAlreadyAtTheBottom) {
    QList<Entry> full;
    for (int i = 0; i < quorvane::AppState::maxEntries; ++i) full << numbered(i);
    app().setEntries(full);
    // The rows are measured in batches, a few each pass of the event loop, and the scroll
    // range grows with them: the list that followed the newest entry stays at the bottom.
    ASSERT_TRUE(quorvane::test::waitUntil(
        [&] { return view_->rowDelegate()->measuredRows() == quorvane::AppState::maxEntries; },
        30s));
    settle();
    QScrollBar* bar = view_->verticalScrollBar();
    ASSERT_TRUE(view_->isAtBottom());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_LE(
        view_->visualRect(app().entriesModel()->index(quorvane::AppState::maxEntries - 1)).bottom(),
        view_->viewport()->height());
    QSignalSpy follows(view_.get(), &EntryListView::followedNewest);

    // The pipeline's way at the cap: the oldest goes, the newest comes; the count stays 500.
    // The layout runs in batches over several passes of the event loop (more of them on a
    // loaded machine): each check waits for the state the layout ends in, not for a time.
    auto arrive = [&](int n) {
        app().entriesModel()->removeFirst(1);
        app().entriesModel()->append(numbered(n));
    };
    arrive(500);
    ASSERT_TRUE(quorvane::test::waitUntil([&] { return newestInView(); }, 30s));
    EXPECT_EQ(app().entries().size(), quorvane::AppState::maxEntries);
    EXPECT_EQ(follows.count(), 1);
    EXPECT_TRUE(view_->isAtBottom());

    // Every change lays the list out again from the first row, the scroll range shrinking to
    // the first batch and growing back: the place the reader dragged to is kept through it
    // (only the end of the layout puts it back, so reaching it means the layout is done).
    bar->setSliderPosition(bar->maximum() / 2);
    const int kept = bar->value();
    follows.clear();
    arrive(501);
    ASSERT_TRUE(quorvane::test::waitUntil(
        [&] { return bar->maximum() > kept && std::abs(bar->value() - kept) <= 2; }, 30s));
    EXPECT_EQ(follows.count(), 0);
    EXPECT_FALSE(view_->isAtBottom());
}

TEST_F(EntryList, EmptyListShowsItsHintAndTheFirstEntryReplacesIt) {
    view_->setEmptyText(QStringLiteral("Здесь появится расшифровка эфира с переводом на русский.\n"
                                       "Нажмите «Слушать»."),
                        20);
    settle();
    const QImage empty = view_->viewport()->grab().toImage();
    EXPECT_GT(quorvane::test::inkShare(empty), 0.002);
    // The hint sits below the list's padding and the extra 20 above it.
    int firstInk = -1;
    const QColor background = empty.pixelColor(0, 0);
    for (int y = 0; y < empty.height() && firstInk < 0; ++y) {
        for (int x = 0; x < empty.width(); ++x) {
            if (std::abs(empty.pixelColor(x, y).lightness() - background.lightness()) > 60) {
                firstInk = y;
                break;
            }
        }
    }
    EXPECT_GE(firstInk, 14 + 20 - 8);

    append(1);
    settle();
    const QImage withRow = view_->viewport()->grab().toImage();
    EXPECT_NE(withRow, empty);
    EXPECT_EQ(app().entriesModel()->rowCount(), 1);
}

TEST_F(EntryList, CopyTakesTheCurrentRowsTexts) {
    append(1);
    append(2);
    settle();
    view_->setFocus();
    view_->setCurrentIndex(app().entriesModel()->index(0));
    QTest::keyClick(view_.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              *app().entries().at(0).translated + "\n" + app().entries().at(0).original);
}

// A long watch: a few hundred calls arrive while the transcript drops its oldest at the cap,
// alerts are listed and acknowledged, and Qt moves the current row (and scrolls to it) when
// that row is dropped. Nobody scrolls, so every call must end up in view.
TEST_F(EntryList, ANewerCallIsAlwaysInViewUnlessTheReaderScrolledUp) {
    constexpr int cap = quorvane::AppState::maxEntries;
    QList<Entry> earlier;
    for (int i = 0; i < cap - 40; ++i) earlier << numbered(i);
    app().setEntries(earlier);
    ASSERT_TRUE(quorvane::test::waitUntil([&] { return newestInView(); }, 30s));
    // A current row (a click, or focus from the keyboard) that the cap will drop.
    view_->setCurrentIndex(app().entriesModel()->index(0));

    auto* model = app().entriesModel();
    for (int n = cap - 40; n < cap + 200; ++n) {
        model->append(numbered(n));
        if (model->rowCount() > cap) model->removeFirst(model->rowCount() - cap);
        // Some calls change an earlier row in place, as an acknowledgement does.
        if (n % 7 == 0) {
            Entry changed = model->at(model->rowCount() - 2);
            changed.translated = *changed.translated + QStringLiteral(" (принято)");
            model->replace(model->rowCount() - 2, changed);
        }
        ASSERT_TRUE(quorvane::test::waitUntil([&] { return newestInView(); }, 30s))
            << "call " << n << " of " << model->rowCount() << " is not in view";
        ASSERT_TRUE(view_->isAtBottom());
    }
}

TEST_F(EntryList, TheAlertListFollowsThroughAcknowledgements) {
    view_ = std::make_unique<EntryListView>(app().alertsModel(), true);
    view_->resize(500, 300);
    view_->show();
    QList<Entry> alerts;
    for (int n = 0; n < 120; ++n) {
        Entry alert = numbered(n);
        alert.reasons = {QStringLiteral("Mayday")};
        alerts << alert;
        app().alertsModel()->append(alert);
        // Acknowledging the one before changes its row (its button goes, the time shows).
        if (n > 0) app().acknowledgeAlert(alerts.at(n - 1).id);
        ASSERT_TRUE(quorvane::test::waitUntil([&] { return newestInView(); }, 30s))
            << "alert " << n << " is not in view";
    }
    EXPECT_EQ(app().unacknowledgedAlerts(), 1);
}

// Qt scrolls by itself too (to the current row, as when that row is dropped at the cap). With
// more rows than one layout batch, such a scroll once stopped the list from following for
// good: the list took it for the reader's place and put it back after every later layout.
TEST_F(EntryList, AScrollTheReaderDidNotMakeDoesNotStopFollowing) {
    auto* model = app().entriesModel();
    for (int n = 0; n < 80; ++n) model->append(numbered(n));
    ASSERT_TRUE(quorvane::test::waitUntil([&] { return newestInView(); }, 30s));
    for (int row : {60, 20}) {
        view_->scrollTo(model->index(row), QAbstractItemView::PositionAtTop);
        const int n = model->rowCount();
        model->append(numbered(n));
        ASSERT_TRUE(quorvane::test::waitUntil([&] { return newestInView(); }, 30s))
            << "after a scroll to row " << row;
        EXPECT_TRUE(view_->isAtBottom());
    }
}
