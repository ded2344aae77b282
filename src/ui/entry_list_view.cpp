#include "ui/entry_list_view.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include "core/entry_list_model.h"
#include "ui/entry_row.h"
#include "ui/entry_row_delegate.h"
#include "ui/widgets/theme.h"

namespace quorvane {

namespace {
// With half a row gap above the first row and below the last, this makes the list's padding.
constexpr int edgeMargin = EntryRowDelegate::sidePadding - EntryRowDelegate::rowGap / 2;
}  // namespace

EntryListView::EntryListView(EntryListModel* model, bool red, QWidget* parent)
    : QListView(parent), model_(model), red_(red), delegate_(new EntryRowDelegate(red, this)) {
    setModel(model);
    setItemDelegate(delegate_);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::Batched);
    setBatchSize(50);
    setUniformItemSizes(false);
    setMouseTracking(true);
    setViewportMargins(0, edgeMargin, 0, edgeMargin);
    // The pane's own background shows through (the alert pane's red wash).
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    // Only the reader moves his place: a drag, a click on the bar, the wheel (all of them
    // actions of the bar, emitted with the new position before it is applied) or a key (see
    // keyPressEvent). The bar's value also changes under a layout in progress (clamped to a
    // partial range) and when Qt scrolls to the current row by itself; taking those for the
    // reader's choice made a list stop following for good.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this] { holdPlace(verticalScrollBar()->sliderPosition()); });

    lastIdBefore_ = lastId();
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, &EntryListView::beginChange);
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &EntryListView::beginChange);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &EntryListView::beginChange);
    connect(this, &QAbstractItemView::entered, this, &EntryListView::hoverRow);
    // A changed entry (an acknowledged alert) is measured and drawn anew.
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                for (int row = from.row(); row <= to.row(); ++row)
                    delegate_->forget(model_->at(row).id);
                scheduleDelayedItemsLayout();
                viewport()->update();
            });
}

void EntryListView::setEmptyText(const QString& text, int topPadding) {
    emptyText_ = text;
    emptyTopPadding_ = topPadding;
    viewport()->update();
}

bool EntryListView::isAtBottom() const {
    return heldAtBottom_;
}

void EntryListView::holdPlace(int value) {
    heldValue_ = value;
    heldAtBottom_ = value >= verticalScrollBar()->maximum() - 2;
}

void EntryListView::updateGeometries() {
    // The batched layout starts over from the first row at every change of the list and sets
    // the scroll range to what it has laid out so far: the range shrinks to a few rows, the
    // scroll bar clamps the reader's place to it, and later batches grow the range back. Left
    // alone, a reader who had scrolled up would find himself near the top, and a list that
    // followed the newest entry would stop a few rows down. The place he chose (or the bottom)
    // is put back after every update instead.
    QListView::updateGeometries();
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(heldAtBottom_ ? bar->maximum() : std::min(heldValue_, bar->maximum()));
}

QUuid EntryListView::lastId() const {
    const int n = model_->rowCount();
    return n > 0 ? model_->at(n - 1).id : QUuid();
}

void EntryListView::beginChange() {
    if (changePending_) return;
    // A batch of row signals (drop the oldest, add the newest) counts as one change, decided
    // once the event loop comes back.
    changePending_ = true;
    QMetaObject::invokeMethod(this, &EntryListView::finishChange, Qt::QueuedConnection);
}

void EntryListView::finishChange() {
    changePending_ = false;
    const QUuid newest = lastId();
    const bool newer = newest != lastIdBefore_;
    lastIdBefore_ = newest;
    viewport()->update();
    // An empty list has no place to keep: the next entry is followed again.
    if (newest.isNull()) heldAtBottom_ = true;
    if (newest.isNull() || !newer || !heldAtBottom_) return;
    executeDelayedItemsLayout();
    scrollToBottom();
    emit followedNewest();
}

void EntryListView::hoverRow(const QModelIndex& index) {
    // A held button may mean that text is being selected, and the row must not be swapped during
    // the drag.
    if (!index.isValid() || QApplication::mouseButtons() != Qt::NoButton) return;
    if (live_.isValid() && QModelIndex(live_) == index) return;
    if (live_.isValid()) {
        // At most two rows stay open, the live one and one kept for its selection. Say row 3 has
        // selected text and the mouse moves to row 5: 3 becomes kept_ and 5 live_. If 5 then gets
        // a selection and the mouse moves on to 7, 3 is closed and 5 is kept.
        const auto* row = qobject_cast<EntryRow*>(indexWidget(live_));
        if (row && row->hasSelectedText()) {
            // Keep the selection for copying until another row gets one.
            if (kept_.isValid() && kept_ != live_) closePersistentEditor(kept_);
            kept_ = live_;
        } else {
            closePersistentEditor(live_);
        }
    }
    // Back on the kept row: its editor is still open, so it becomes live again with its selection
    // intact.
    if (kept_.isValid() && QModelIndex(kept_) == index) {
        live_ = kept_;
        kept_ = QPersistentModelIndex();
        return;
    }
    openPersistentEditor(index);
    live_ = index;
}

void EntryListView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    if (model_->rowCount() > 0 || emptyText_.isEmpty()) return;
    QPainter p(viewport());
    p.setPen(Theme::ink(Theme::Ink::secondary, palette()));
    const int top = EntryRowDelegate::sidePadding - edgeMargin + emptyTopPadding_;
    const QRect area = viewport()->rect().adjusted(EntryRowDelegate::sidePadding, top,
                                                   -EntryRowDelegate::sidePadding, 0);
    p.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, emptyText_);
}

void EntryListView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        // Text selected with the mouse is copied by its own row; the keyboard copies the
        // current row (the newest when none is current).
        QModelIndex index = currentIndex();
        if (!index.isValid() && model_->rowCount() > 0) {
            index = model_->index(model_->rowCount() - 1);
        }
        if (index.isValid()) {
            EntryRow row(false);
            row.setEntry(model_->at(index.row()));
            QApplication::clipboard()->setText(row.plainText());
        }
        event->accept();
        return;
    }
    if (red_ && currentIndex().isValid()) {
        const Entry& alert = model_->at(currentIndex().row());
        const int key = event->key();
        const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        // The delegate's signals are the ones the pane answers for the live row's buttons.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && plain) {
            if (alert.awaitsAnswer()) emit delegate_->acknowledgeRequested(alert.id);
            event->accept();
            return;
        }
        if (key == Qt::Key_Space && plain) {
            if (alert.hasClip()) emit delegate_->clipRequested(alert.id);
            event->accept();
            return;
        }
    }
    QListView::keyPressEvent(event);
    holdPlace(verticalScrollBar()->value());
}

void EntryListView::focusInEvent(QFocusEvent* event) {
    const bool hadCurrent = currentIndex().isValid();
    QListView::focusInEvent(event);
    if (!red_ || hadCurrent || model_->rowCount() == 0) return;
    int row = model_->rowCount() - 1;
    for (int i = row; i >= 0; --i) {
        if (model_->at(i).awaitsAnswer()) {
            row = i;
            break;
        }
    }
    selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::NoUpdate);
}

void EntryListView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::StyleChange) {
        // Font, palette and style affect how rows are measured or drawn, so what the delegate
        // holds is dropped before the new layout.
        delegate_->invalidate();
        scheduleDelayedItemsLayout();
    }
    QListView::changeEvent(event);
}

}  // namespace quorvane
