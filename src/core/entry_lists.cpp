/*
 * Keeps the transcript and the alerts in step by finding an entry's row in each list through its
 * id. Each operation changes a model first and then emits that list's signal, so a listener reads
 * the new content. The lists can differ in what they hold, because only the transcript is trimmed,
 * so each is searched separately.
 */
#include "core/entry_lists.h"

#include <algorithm>

namespace quorvane {

namespace {

// Where a new finished entry goes: before the calls still in progress, which stay last.
int finishedEnd(const EntryListModel& list) {
    // Scans back from the end: with two finished rows followed by two in progress, the result is
    // 2.
    int row = list.size();
    while (row > 0 && list.at(row - 1).inProgress) --row;
    return row;
}

}  // namespace

void EntryLists::add(const Entry& entry, bool listAlert) {
    // Being listed in either one is enough: an alert may outlive its trimmed transcript row, and
    // then only the alert is updated and no new row is added.
    if (entries_.indexOf(entry.id) >= 0 || alerts_.indexOf(entry.id) >= 0) {
        Entry finished = entry;
        const int alertRow = alerts_.indexOf(entry.id);
        // An acknowledgement the new entry already carries wins over the listed one.
        if (alertRow >= 0 && !finished.acknowledged)
            finished.acknowledged = alerts_.at(alertRow).acknowledged;
        const int row = entries_.indexOf(entry.id);
        if (row >= 0) {
            entries_.replace(row, finished);
            emit entriesChanged();
        }
        if (alertRow >= 0) {
            alerts_.replace(alertRow, finished);
            emit alertsChanged();
        } else if (finished.isAlert() && listAlert) {
            // Reached when the finished form has reasons but no alert row exists yet.
            alerts_.append(finished);
            emit alertsChanged();
        }
        return;
    }
    entries_.insert(finishedEnd(entries_), entry);
    // Trimmed after the insertion: a full list grows to 501 and loses its first row.
    if (entries_.size() > maxEntries) entries_.removeFirst(entries_.size() - maxEntries);
    emit entriesChanged();
    if (entry.isAlert() && listAlert) {
        alerts_.append(entry);
        emit alertsChanged();
    }
}

void EntryLists::showInProgress(const Entry& entry, bool listAlert) {
    Entry shown = entry;
    const int alertRow = alerts_.indexOf(entry.id);
    // The listed alert decides here, whatever acknowledgement the incoming entry carries.
    if (alertRow >= 0) shown.acknowledged = alerts_.at(alertRow).acknowledged;
    if (const int row = entries_.indexOf(entry.id); row >= 0) {
        entries_.replace(row, shown);
    } else {
        entries_.append(shown);
        if (entries_.size() > maxEntries) entries_.removeFirst(entries_.size() - maxEntries);
    }
    emit entriesChanged();
    if (alertRow >= 0) {
        alerts_.replace(alertRow, shown);
        emit alertsChanged();
    } else if (shown.isAlert() && listAlert) {
        alerts_.append(shown);
        emit alertsChanged();
    }
}

void EntryLists::remove(const QUuid& id) {
    if (const int row = entries_.indexOf(id); row >= 0) {
        entries_.remove(row);
        emit entriesChanged();
    }
    if (const int row = alerts_.indexOf(id); row >= 0) {
        alerts_.remove(row);
        emit alertsChanged();
    }
}

void EntryLists::replace(const Entry& entry) {
    const int inTranscript = entries_.indexOf(entry.id);
    // Nothing is carried over from the old row, so a changed acknowledgement gets through. An id
    // in neither list changes nothing and emits nothing.
    if (inTranscript >= 0) {
        entries_.replace(inTranscript, entry);
        emit entriesChanged();
    }
    const int inAlerts = alerts_.indexOf(entry.id);
    if (inAlerts >= 0) {
        alerts_.replace(inAlerts, entry);
        emit alertsChanged();
    }
}

void EntryLists::setEntries(const QList<Entry>& entries) {
    // Keeps the tail, which is the newest part: of 620 entries, mid(120) leaves the last 500.
    entries_.assign(entries.size() > maxEntries ? entries.mid(entries.size() - maxEntries)
                                                : entries);
    emit entriesChanged();
}

void EntryLists::setAlerts(const QList<Entry>& alerts) {
    alerts_.assign(alerts);
    emit alertsChanged();
}

void EntryLists::clearEntries() {
    entries_.clear();
    emit entriesChanged();
}

void EntryLists::clearAlerts() {
    alerts_.clear();
    emit alertsChanged();
}

int EntryLists::unacknowledged() const {
    const QList<Entry>& all = alerts_.entries();
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [](const Entry& e) { return e.awaitsAnswer(); }));
}

QList<QUuid> EntryLists::waiting() const {
    QList<QUuid> ids;
    for (const Entry& e : alerts_.entries()) {
        if (e.awaitsAnswer()) ids << e.id;
    }
    return ids;
}

const Entry* EntryLists::waitingAlert(const QUuid& id) const {
    const int row = alerts_.indexOf(id);
    // The pointer leads into the model's own storage, so use it before the alerts change again.
    return row >= 0 && alerts_.at(row).awaitsAnswer() ? &alerts_.at(row) : nullptr;
}

const Entry* EntryLists::withClip(const QUuid& id) const {
    // An alert row without a clip does not end the search; the transcript is tried next.
    for (const EntryListModel* model : {&alerts_, &entries_}) {
        const int row = model->indexOf(id);
        if (row >= 0 && model->at(row).hasClip()) return &model->at(row);
    }
    return nullptr;
}

}  // namespace quorvane
