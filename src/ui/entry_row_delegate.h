#pragma once

#include <QHash>
#include <QStyledItemDelegate>
#include <QUuid>

#include <memory>

namespace quorvane {

class EntryRow;

// Draws the rows of an entry list with an EntryRow: one hidden row widget is filled with each
// entry and rendered in its place, so every row looks exactly like the live EntryRow that the
// view opens as an editor under the mouse (the one whose text can be selected). Row heights
// are cached per entry and width; appending an entry measures only the new row.
class EntryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    // Space around each row: half the gap between rows above and below it, the list's side
    // padding left and right.
    static constexpr int sidePadding = 14;
    static constexpr int rowGap = 12;

    explicit EntryRowDelegate(bool red, QObject* parent = nullptr);
    ~EntryRowDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // Forget measured heights (after a font or palette change).
    void invalidate();
    // How many rows have been measured since the last invalidate (for tests).
    int measuredRows() const { return int(heights_.size()); }
    // Forget one entry's measured height (its content changed).
    void forget(const QUuid& id) { heights_.remove(id); }

  signals:
    // The actions of the live row under the mouse.
    void acknowledgeRequested(const QUuid& id);
    void clipRequested(const QUuid& id);

  private:
    static QRect contentRect(const QRect& itemRect);
    EntryRow& stamp(const QWidget* like) const;

    bool red_;
    mutable std::unique_ptr<EntryRow> stamp_;
    mutable QHash<QUuid, QPair<int, int>> heights_;  // entry id -> (width, height)
};

}  // namespace quorvane
