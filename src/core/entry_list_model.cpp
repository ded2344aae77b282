/*
 * Holds the entries in one list and announces each change to it through the Qt model signals, so
 * that attached views follow. Appending goes through insert() and clearing through removeFirst(),
 * which leaves the row arithmetic in few places. Readers get single fields by role, or the whole
 * entry through EntryRole.
 */
#include "core/entry_list_model.h"

#include <algorithm>

namespace quorvane {

EntryListModel::EntryListModel(QObject* parent) : QAbstractListModel(parent) {}

int EntryListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is one of its rows, and rows have no children.
    return parent.isValid() ? 0 : size();
}

QVariant EntryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= size()) return {};
    const Entry& e = entries_.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case OriginalRole:
            return e.original;
        case EntryRole:
            return QVariant::fromValue(e);
        case IdRole:
            return e.id;
        case TimeRole:
            return e.time;
        case TranslatedRole:
            // Through this role an absent translation and an empty one look the same; EntryRole
            // keeps the difference.
            return e.translated.value_or(QString());
        case LanguageNameRole:
            return e.languageName;
        case ReasonsRole:
            return e.reasons;
        case AcknowledgedRole:
            return e.acknowledged.value_or(QDateTime());
        case HasClipRole:
            return e.hasClip();
        case InProgressRole:
            return e.inProgress;
        case UnconfirmedRole:
            return e.unconfirmed;
        default:
            return {};
    }
}

QHash<int, QByteArray> EntryListModel::roleNames() const {
    // Starting from the base names keeps the standard roles, such as the display role, reachable
    // by name.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(EntryRole, "entry");
    names.insert(IdRole, "id");
    names.insert(TimeRole, "time");
    names.insert(OriginalRole, "original");
    names.insert(TranslatedRole, "translated");
    names.insert(LanguageNameRole, "languageName");
    names.insert(ReasonsRole, "reasons");
    names.insert(AcknowledgedRole, "acknowledged");
    names.insert(HasClipRole, "hasClip");
    names.insert(InProgressRole, "inProgress");
    names.insert(UnconfirmedRole, "unconfirmed");
    return names;
}

void EntryListModel::append(const Entry& entry) {
    insert(size(), entry);
}

void EntryListModel::insert(int row, const Entry& entry) {
    // Clamped before the announcement, so that views are told the row really used: in a list of 4,
    // row 9 becomes 4 and row -1 becomes 0.
    row = std::clamp(row, 0, size());
    beginInsertRows({}, row, row);
    entries_.insert(row, entry);
    endInsertRows();
}

void EntryListModel::remove(int row) {
    if (row < 0 || row >= size()) return;
    beginRemoveRows({}, row, row);
    entries_.remove(row);
    endRemoveRows();
}

int EntryListModel::indexOf(const QUuid& id) const {
    for (int row = 0; row < size(); ++row) {
        if (entries_.at(row).id == id) return row;
    }
    return -1;
}

void EntryListModel::replace(int row, const Entry& entry) {
    if (row < 0 || row >= size()) return;
    // The number of rows stays the same, so dataChanged is enough. The id is not checked here;
    // callers find the row with indexOf() first.
    entries_[row] = entry;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
}

void EntryListModel::removeFirst(int count) {
    count = std::min(count, size());
    // The announced range includes its last row: a count of 3 covers rows 0 to 2, while a count of
    // 0 would give the invalid range 0 to -1.
    if (count <= 0) return;
    beginRemoveRows({}, 0, count - 1);
    entries_.remove(0, count);
    endRemoveRows();
}

void EntryListModel::clear() {
    removeFirst(size());
}

void EntryListModel::assign(const QList<Entry>& entries) {
    clear();
    // An empty list has no row to insert, and clear() has already announced the removal.
    if (entries.isEmpty()) return;
    beginInsertRows({}, 0, static_cast<int>(entries.size()) - 1);
    entries_ = entries;
    endInsertRows();
}

}  // namespace quorvane
