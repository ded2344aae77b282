#pragma once

#include "logbook/logbook_entry.h"

#include <QByteArray>
#include <QDateTime>

#include <optional>

namespace quorvane::LogbookExport {

// A spreadsheet-readable CSV file: UTF-8 with a byte-order mark (so that spreadsheet programs
// read the Cyrillic right), comma-separated, every text quoted, CRLF line ends. A text that
// begins with = + - @ gets a leading apostrophe: received text must never become a formula
// when the file is opened.
QByteArray csvHeader();
QByteArray csvRow(const LogbookEntry& entry);

// A printable HTML report (one self-contained page): every text from the logbook is escaped.
QByteArray htmlBegin(const std::optional<QDateTime>& from, const std::optional<QDateTime>& to,
                     const QDateTime& made);
QByteArray htmlRow(const LogbookEntry& entry);
QByteArray htmlEnd(int count);

// "2024-05-01 12:34:56" in UTC, as both formats show times.
QString utcText(const QDateTime& time);
QString directionText(LogbookEntry::Direction direction);

}  // namespace quorvane::LogbookExport
