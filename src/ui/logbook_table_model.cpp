/*
 * Shows AppState's logbook results as a flat, read-only table without keeping a copy. Each call
 * reads the current results, so the model's own work on a change is to announce a reset, which
 * makes the attached views ask for everything again. LogbookView reads the entry id and the clip
 * flag through the two custom roles and refreshes its counters on that reset.
 */
#include "ui/logbook_table_model.h"

#include <QColor>

#include "core/app_state.h"
#include "language/alert_detector.h"
#include "language/langs.h"
#include "ui/entry_row.h"
#include "ui/widgets/theme.h"

namespace quorvane {

LogbookTableModel::LogbookTableModel(AppState* app, QObject* parent)
    : QAbstractTableModel(parent), app_(app) {
    // A new result list shares no rows with the old one as far as views know, so indexes and
    // selections held by them become invalid here.
    connect(app_, &AppState::logbookResultsChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

// Table rows have no children, hence zero for any valid parent.
int LogbookTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(app_->working().logbookResults.size());
}

int LogbookTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count;
}

// The row must be below rowCount(). The reference points into AppState's results, so it should not
// be held across a search.
const LogbookEntry& LogbookTableModel::at(int row) const {
    return app_->working().logbookResults.at(row);
}

// With local time three hours ahead, 2024-05-01 21:30 UTC reads 2024-05-02 00:30, so the date can
// differ from the stored one.
QString LogbookTableModel::timeText(const QDateTime& utc) {
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Roles that concern the entire row are answered first, whatever the column; then the two
// tooltips; what remains is display text or nothing.
QVariant LogbookTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const LogbookEntry& e = at(index.row());
    if (role == IdRole) return e.id;
    if (role == HasClipRole) return e.hasClip;
    // Rows without alert reasons fall through to an empty value, which leaves the text colour to
    // the view.
    if (role == Qt::ForegroundRole && !e.alertReasons.isEmpty()) {
        return Theme::tone(Theme::Tone::red, QPalette());
    }
    if (role == Qt::ToolTipRole && index.column() == translation && !e.backTranslation.isEmpty()) {
        return QStringLiteral("Обратный перевод: ") + e.backTranslation;
    }
    if (role == Qt::ToolTipRole && index.column() == original) {
        const QString doubts = EntryRow::doubtSummary(e.original, e.wordProbabilities);
        if (!doubts.isEmpty()) return doubts;
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case time:
            return timeText(e.time);
        case direction:
            return e.direction == LogbookEntry::Direction::sent ? QStringLiteral("передача")
                                                                : QStringLiteral("приём");
        case language:
            return Langs::find(e.language).name;  // as the rows of the main window say it
        case original:
            return e.original;
        case translation:
            return e.translation;
        case alert:
            return AlertDetector::reasonTitles(e.alertReasons).join(QStringLiteral(", "));
        case acknowledged:
            return e.acknowledged ? timeText(*e.acknowledged) : QString();
        default:
            return {};
    }
}

QVariant LogbookTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case time:
            return QStringLiteral("Время");
        case direction:
            return QStringLiteral("Направление");
        case language:
            return QStringLiteral("Язык");
        case original:
            return QStringLiteral("Оригинал");
        case translation:
            return QStringLiteral("Перевод");
        case alert:
            return QStringLiteral("Тревога");
        case acknowledged:
            return QStringLiteral("Принято");
        default:
            return {};
    }
}

}  // namespace quorvane
