#include "ui/entry_row_delegate.h"

#include <QAbstractItemView>
#include <QLayout>
#include <QPainter>

#include "core/entry_list_model.h"
#include "ui/entry_row.h"
#include "ui/widgets/theme.h"

namespace quorvane {

namespace {

Entry entryAt(const QModelIndex& index) {
    return index.data(EntryListModel::EntryRole).value<Entry>();
}

}  // namespace

EntryRowDelegate::EntryRowDelegate(bool red, QObject* parent)
    : QStyledItemDelegate(parent), red_(red) {}

EntryRowDelegate::~EntryRowDelegate() = default;

// An item of 300 x 72 leaves 272 x 60 for the row: 14 off each side, 6 off top and bottom.
// sizeHint() adds the same 28 and 12 back, so the two must change together.
QRect EntryRowDelegate::contentRect(const QRect& itemRect) {
    return itemRect.adjusted(sidePadding, rowGap / 2, -sidePadding, -rowGap / 2);
}

EntryRow& EntryRowDelegate::stamp(const QWidget* like) const {
    if (!stamp_) {
        stamp_ = std::make_unique<EntryRow>(red_);
        // Laid out and rendered, never shown.
        stamp_->setAttribute(Qt::WA_DontShowOnScreen);
        // A top-level widget would otherwise be held at its layout's minimum size, which for
        // wrapping labels is measured at their narrowest.
        stamp_->layout()->setSizeConstraint(QLayout::SetNoConstraint);
        // Every role as the view has it, its inherited ones too (a pane's wash): a window
        // takes the roles its palette does not set from the application's.
        if (like) stamp_->setPalette(Theme::withEveryRole(like->palette()));
        stamp_->show();
    }
    return *stamp_;
}

void EntryRowDelegate::invalidate() {
    heights_.clear();
    stamp_.reset();
}

QSize EntryRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // A viewport 400 wide gives 372. One of 50 would give 22 and is raised to 40, so labels are
    // never measured at a zero or negative width.
    const int width =
        std::max(40, (view ? view->viewport()->width() : option.rect.width()) - 2 * sidePadding);
    const Entry entry = entryAt(index);
    const auto cached = heights_.constFind(entry.id);
    // Each id holds one width, so a resized view misses here and overwrites the old pair below.
    if (cached != heights_.cend() && cached->first == width) {
        return {width + 2 * sidePadding, cached->second};
    }
    EntryRow& row = stamp(view);
    row.setEntry(entry);
    const int height = row.heightForWidth(width) + rowGap;
    heights_.insert(entry.id, {width, height});
    return {width + 2 * sidePadding, height};
}

void EntryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const QRect target = contentRect(option.rect);
    // The live row is on top; drawing underneath it would double its text.
    const bool live = view && view->isPersistentEditorOpen(index);
    if (!live && target.width() > 0 && target.height() > 0) {
        EntryRow& row = stamp(view);
        row.setEntry(entryAt(index));
        row.resize(target.size());
        // Nothing else lays the hidden row out: its own layout, then those of its parts (the
        // alert's line of actions, whose parts come and go with the answer).
        if (row.layout()) row.layout()->activate();
        for (QWidget* part : row.findChildren<QWidget*>()) {
            if (part->layout()) part->layout()->activate();
        }
        painter->save();
        painter->translate(target.topLeft());
        row.render(painter, QPoint(), QRegion(), QWidget::DrawChildren);
        painter->restore();
    }
    if (option.state & QStyle::State_HasFocus && view && view->hasFocus()) {
        painter->save();
        QColor ring = option.palette.color(QPalette::Highlight);
        ring.setAlphaF(0.5);
        painter->setPen(QPen(ring, 1, Qt::DotLine));
        painter->drawRect(option.rect.adjusted(4, 2, -5, -3));
        painter->restore();
    }
}

QWidget* EntryRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                        const QModelIndex&) const {
    auto* row = new EntryRow(red_, parent);
    row->setAutoFillBackground(false);
    connect(row, &EntryRow::acknowledgeClicked, this, &EntryRowDelegate::acknowledgeRequested);
    connect(row, &EntryRow::playClicked, this, &EntryRowDelegate::clipRequested);
    return row;
}

void EntryRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* row = qobject_cast<EntryRow*>(editor)) row->setEntry(entryAt(index));
}

void EntryRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex&) const {
    editor->setGeometry(contentRect(option.rect));
}

}  // namespace quorvane
