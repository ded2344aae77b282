#include "ui/entry_list_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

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
    e.original = QStringLiteral("Message %1 from the channel, long enough to wrap onto a second "
                                "line in a narrow pane")
                     .arg(n);
    e.translated = QStringLiteral("Сообщение %1 с канала").arg(n);
    e.languageName = QStringLiteral("English");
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

    // The reader scrolls up; a new entry still changes the count and brings him down.
    view_->verticalScrollBar()->setValue(0);
    follows.clear();
    append(30);
    settle();
    EXPECT_EQ(follows.count(), 1);
    EXPECT_TRUE(view_->isAtBottom());

    // Clearing scrolls nowhere (the list is empty); the next entry is followed again.
    follows.clear();
    app().clearEntries();
    settle();
    EXPECT_EQ(follows.count(), 0);
    append(31);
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
    EXPECT_LE(view_->visualRect(app().entriesModel()->index(quorvane::AppState::maxEntries - 1))
                  .bottom(),
              view_->viewport()->height());
    QSignalSpy follows(view_.get(), &EntryListView::followedNewest);

    // The pipeline's way at the cap: the oldest goes, the newest comes; the count stays 500.
    auto arrive = [&](int n) {
        app().entriesModel()->removeFirst(1);
        app().entriesModel()->append(numbered(n));
        settle();
    };
    arrive(500);
    EXPECT_EQ(app().entries().size(), quorvane::AppState::maxEntries);
    EXPECT_EQ(follows.count(), 1);
    EXPECT_TRUE(view_->isAtBottom());

    EXPECT_EQ(bar->value(), bar->maximum());

    // Every change lays the list out again from the first row, the scroll range shrinking to
    // the first batch and growing back: the reader's place is kept through it.
    bar->setValue(bar->maximum() / 2);
    const int kept = bar->value();
    follows.clear();
    arrive(501);
    ASSERT_TRUE(quorvane::test::waitUntil([&] { return bar->maximum() > kept; }, 30s));
    settle();
    EXPECT_EQ(follows.count(), 0);
    EXPECT_FALSE(view_->isAtBottom());
    EXPECT_LE(std::abs(bar->value() - kept), 2);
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
