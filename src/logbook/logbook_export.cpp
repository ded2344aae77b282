/*
 * Turns logbook entries into the bytes of a CSV or an HTML file, piece by piece, so that a caller
 * can write them out as it reads entries. The header or htmlBegin() comes first, then one row per
 * entry, and for HTML htmlEnd() last, because the opening piece leaves the table open. Both
 * formats take their headings from columns() and their values from cells(), and differ in how they
 * escape them.
 */
#include "logbook/logbook_export.h"

#include <QStringList>

namespace quorvane::LogbookExport {

namespace {

// The headings match cells() by position only: a column added, removed or moved here needs the
// same change there.
const QStringList& columns() {
    static const QStringList names = {
        QStringLiteral("Время (UTC)"), QStringLiteral("Направление"),
        QStringLiteral("Язык"),        QStringLiteral("Оригинал"),
        QStringLiteral("Перевод"),     QStringLiteral("Обратный перевод"),
        QStringLiteral("Тревога"),     QStringLiteral("Принято (UTC)"),
    };
    return names;
}

// An entry not yet acknowledged gives an empty cell, so every row keeps its eight fields.
QStringList cells(const LogbookEntry& e) {
    return {
        utcText(e.time),
        directionText(e.direction),
        e.language,
        e.original,
        e.translation,
        e.backTranslation,
        e.alertReasons.join(QStringLiteral(", ")),
        e.acknowledged ? utcText(*e.acknowledged) : QString(),
    };
}

// The apostrophe goes in before the quoting, so it lands inside the quotes: =A"1 becomes "'=A""1".
QString csvField(QString text) {
    if (!text.isEmpty() && QStringLiteral("=+-@").contains(text.front())) text.prepend(u'\'');
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

// Line breaks inside a text need no treatment, since every field is quoted and a quoted CSV field
// may span lines.
QByteArray csvLine(const QStringList& fields) {
    QStringList quoted;
    for (const QString& f : fields) quoted << csvField(f);
    return (quoted.join(u',') + QStringLiteral("\r\n")).toUtf8();
}

// Escaping must come first: the other way round, the inserted <br> would itself be escaped and
// show as text.
QString html(const QString& text) {
    return text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
}

}  // namespace

// Milliseconds are cut off, not rounded: 12:34:56.789 is shown as 12:34:56.
QString utcText(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString directionText(LogbookEntry::Direction direction) {
    return direction == LogbookEntry::Direction::sent ? QStringLiteral("передача")
                                                      : QStringLiteral("приём");
}

// The byte-order mark belongs at the very start of a file, so it is added here and not in
// csvLine(), which also makes the rows.
QByteArray csvHeader() {
    return QByteArray("\xEF\xBB\xBF") + csvLine(columns());
}

QByteArray csvRow(const LogbookEntry& entry) {
    return csvLine(cells(entry));
}

QByteArray htmlBegin(const std::optional<QDateTime>& from, const std::optional<QDateTime>& to,
                     const QDateTime& made) {
    const QString period =
        QStringLiteral("%1 — %2").arg(from ? utcText(*from) : QStringLiteral("начало журнала"),
                                      to ? utcText(*to) : QStringLiteral("последняя запись"));
    // Only %1 and %2 are filled in; the "100%;" in the style has no digit after its percent sign,
    // so arg() leaves it alone.
    QString head = QStringLiteral(
                       "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>Радиожурнал</title>\n<style>\n"
                       "body { font-family: sans-serif; font-size: 10pt; margin: 1.5em; }\n"
                       "table { border-collapse: collapse; width: 100%; }\n"
                       "th, td { border: 1px solid #888; padding: 3px 6px; text-align: left; "
                       "vertical-align: top; }\n"
                       "th { background: #eee; }\n"
                       "tr.alert td { background: #fbe3e3; }\n"
                       "@media print { tr { page-break-inside: avoid; } thead { display: "
                       "table-header-group; } }\n"
                       "</style>\n</head>\n<body>\n<h1>Радиожурнал</h1>\n"
                       "<p>Период (UTC): %1. Составлен: %2 UTC.</p>\n<table>\n<thead><tr>")
                       .arg(html(period), html(utcText(made)));
    for (const QString& name : columns()) head += QStringLiteral("<th>%1</th>").arg(html(name));
    head += QStringLiteral("</tr></thead>\n<tbody>\n");
    return head.toUtf8();
}

QByteArray htmlRow(const LogbookEntry& entry) {
    QString row = entry.alertReasons.isEmpty() ? QStringLiteral("<tr>")
                                               : QStringLiteral("<tr class=\"alert\">");
    // Each cell is formatted on its own, so a "%1" in a received text is never taken for a marker.
    for (const QString& cell : cells(entry)) row += QStringLiteral("<td>%1</td>").arg(html(cell));
    row += QStringLiteral("</tr>\n");
    return row.toUtf8();
}

// Closes the table body, table and page that htmlBegin() opened; the caller supplies the number of
// entries.
QByteArray htmlEnd(int count) {
    return QStringLiteral("</tbody>\n</table>\n<p>Записей: %1</p>\n</body>\n</html>\n")
        .arg(count)
        .toUtf8();
}

}  // namespace quorvane::LogbookExport
