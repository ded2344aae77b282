#pragma once

#include <QAbstractListModel>
#include <QList>

#include "core/entry.h"

namespace quorvane {

// A list of entries that views can follow row by row: appending inserts one row, trimming
// removes rows from the front, clearing removes all of them (no model reset), replacing changes
// one row, so a view never rebuilds what it already shows. Written only by AppState, on the main
// thread.
class EntryListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role {
        EntryRole = Qt::UserRole + 1,  // the whole Entry
        IdRole,                        // QUuid
        TimeRole,                      // QDateTime
        OriginalRole,                  // QString
        TranslatedRole,                // QString, empty when absent
        LanguageNameRole,              // QString
        ReasonsRole,                   // QStringList
        AcknowledgedRole,              // QDateTime, invalid while unacknowledged
        HasClipRole,                   // bool
        InProgressRole,                // bool: the call is still being spoken
        UnconfirmedRole,               // QString: the in-progress call's unconfirmed words
    };

    explicit EntryListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // Qt::DisplayRole gives the original text.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Entry>& entries() const { return entries_; }
    const Entry& at(int row) const { return entries_.at(row); }
    int size() const { return static_cast<int>(entries_.size()); }

    // The row of the entry with this id; -1 when it is not listed.
    int indexOf(const QUuid& id) const;

    void append(const Entry& entry);
    // Puts `entry` before the one at `row` (at the end when row is size()).
    void insert(int row, const Entry& entry);
    void remove(int row);
    // Puts `entry` in place of the one at `row` (same id), as one changed row.
    void replace(int row, const Entry& entry);
    // Removes the `count` oldest entries (all of them when there are fewer).
    void removeFirst(int count);
    void clear();
    // Replaces the content in as few row signals as it takes: clear, then one insertion.
    void assign(const QList<Entry>& entries);

  private:
    QList<Entry> entries_;
};

}  // namespace quorvane
