#pragma once

#include <QListView>
#include <QPersistentModelIndex>
#include <QUuid>

namespace quorvane {

class EntryListModel;
class EntryRowDelegate;

// The list of a pane: one EntryRow per entry of the model, oldest at the top, rows measured and
// drawn only as they come into view; the model's row insertions and removals update it without
// rebuilding the other rows.
//
// It follows the newest entry: when a newer entry arrives it scrolls to the bottom, unless the
// reader scrolled up himself (with the bar, the wheel or the keys); he keeps his place until he
// scrolls back to the bottom. Rows added, removed at the cap or changed never count as his
// choice.
//
// The row under the mouse is a live EntryRow whose texts can be selected; Ctrl+C copies the
// current row's texts.
class EntryListView : public QListView {
    Q_OBJECT
  public:
    EntryListView(EntryListModel* model, bool red, QWidget* parent = nullptr);

    // The hint shown while the list is empty, with extra space above it.
    void setEmptyText(const QString& text, int topPadding);
    QString emptyText() const { return emptyText_; }
    int emptyTopPadding() const { return emptyTopPadding_; }

    bool isAtBottom() const;
    EntryRowDelegate* rowDelegate() const { return delegate_; }
    // The row under the mouse (a live EntryRow), if any.
    QModelIndex liveRow() const { return live_; }
    // Opens the live row for `index` as if the mouse had entered it.
    void hoverRow(const QModelIndex& index);

  signals:
    // Emitted each time the view scrolled to the newest entry by itself.
    void followedNewest();

  protected:
    void paintEvent(QPaintEvent* event) override;
    // In the alert list Enter answers the current alert and Space plays its clip.
    void keyPressEvent(QKeyEvent* event) override;
    // The alert list starts at the newest alert that waits, where the keyboard is needed.
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void updateGeometries() override;

  private:
    void beginChange();
    void finishChange();
    // Records the place the reader scrolled to.
    void holdPlace(int value);
    QUuid lastId() const;

    EntryListModel* model_;
    bool red_;
    EntryRowDelegate* delegate_;
    QString emptyText_;
    int emptyTopPadding_ = 0;

    bool changePending_ = false;
    QUuid lastIdBefore_;
    // Where the reader left the list (or that he is at the bottom), put back after each
    // geometry update of a layout in progress; see updateGeometries().
    int heldValue_ = 0;
    bool heldAtBottom_ = true;

    QPersistentModelIndex live_;  // the row under the mouse
    QPersistentModelIndex kept_;  // a row left with selected text
};

}  // namespace quorvane
