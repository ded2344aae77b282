#pragma once

#include <QList>
#include <QObject>
#include <QUuid>

#include "core/entry.h"
#include "core/entry_list_model.h"

namespace quorvane {

// The transcript (at most `maxEntries`, oldest first) and the alerts (uncapped), each published
// as a list model that inserts and removes rows. An entry with reasons is listed in both; a
// change to it is made in both. Main thread.
class EntryLists : public QObject {
    Q_OBJECT
  public:
    static constexpr int maxEntries = 500;

    const QList<Entry>& entries() const { return entries_.entries(); }
    const QList<Entry>& alerts() const { return alerts_.entries(); }
    EntryListModel* entriesModel() { return &entries_; }
    EntryListModel* alertsModel() { return &alerts_; }

    // Adds a finished entry to the transcript (and to the alerts when it has reasons), before
    // any call still in progress; the oldest entries beyond the cap go. An entry whose id is
    // listed (the finished form of a call in progress) takes that row's place instead, in both
    // lists, keeping an acknowledgement made meanwhile. `listAlert` false: an alert that is not
    // listed (any more) is not listed anew.
    void add(const Entry& entry, bool listAlert = true);
    // Shows a call in progress: its row at the end of the transcript, put in place when it is
    // there already, and in the alerts from the moment it has reasons (with `listAlert`; put in
    // place there whenever it is listed).
    void showInProgress(const Entry& entry, bool listAlert = true);
    // Takes the entry with this id out of both lists.
    void remove(const QUuid& id);
    // The listed alert with this id; null when none.
    const Entry* alert(const QUuid& id) const {
        const int row = alerts_.indexOf(id);
        return row >= 0 ? &alerts_.at(row) : nullptr;
    }
    // Whether the alerts list the entry with this id.
    bool alertListed(const QUuid& id) const { return alerts_.indexOf(id) >= 0; }
    // Puts a changed entry in place of the one with its id, in both lists.
    void replace(const Entry& entry);
    // Replace a whole list; entries beyond the cap are dropped from the front.
    void setEntries(const QList<Entry>& entries);
    void setAlerts(const QList<Entry>& alerts);
    void clearEntries();
    void clearAlerts();

    // Listed alerts that have not been acknowledged, and their ids in list order.
    int unacknowledged() const;
    QList<QUuid> waiting() const;
    // The listed alert with this id while it awaits an answer; null otherwise.
    const Entry* waitingAlert(const QUuid& id) const;
    // The entry with this id that has a clip (the alerts are looked at first); null when none.
    const Entry* withClip(const QUuid& id) const;

  signals:
    void entriesChanged();
    void alertsChanged();

  private:
    EntryListModel entries_;
    EntryListModel alerts_;
};

}  // namespace quorvane
