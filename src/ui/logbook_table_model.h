#pragma once

#include <QAbstractTableModel>

namespace quorvane {

class AppState;
struct LogbookEntry;

// The rows of the last logbook search (AppState's logbookResults), newest first, as a table:
// time (local), direction, language (its name), original, translation, alert, acknowledgement. The
// back-translation of a sent reply is the tooltip of its translation, the words the recogniser
// was unsure of the tooltip of a received original. A new search replaces the table.
class LogbookTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { time, direction, language, original, translation, alert, acknowledged, count };
    enum Role { IdRole = Qt::UserRole + 1, HasClipRole };

    explicit LogbookTableModel(AppState* app, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    const LogbookEntry& at(int row) const;

    // How a time is shown: the local date and time to the minute.
    static QString timeText(const QDateTime& utc);

  private:
    AppState* app_;
};

}  // namespace quorvane
