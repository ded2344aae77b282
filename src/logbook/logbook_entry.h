#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quorvane {

// One message of the radio logbook: a received call or a sent reply.
struct LogbookEntry {
    enum class Direction { received, sent };

    qint64 id = 0;   // the row, once written (search results); 0 before
    QDateTime time;  // when it appeared, UTC (millisecond precision)
    Direction direction = Direction::received;
    QString language;  // the radio language, a Whisper code ("en", "de", ...)
    // Received: the text as heard, and its Russian translation. Sent: what the skipper said in
    // Russian (empty for a reply typed or composed in the radio language), and the text that
    // went on air, with its back-translation into Russian.
    QString original;
    QString translation;
    QString backTranslation;
    QStringList alertReasons;               // empty: no alert
    std::optional<QDateTime> acknowledged;  // UTC; absent while unacknowledged
    bool hasClip = false;                   // search results: an audio clip is stored for it
    // Received: how sure the recogniser was of each word of `original` (its runs between
    // single spaces), 0 to 1; empty when not known (sent entries, entries logged before).
    std::vector<float> wordProbabilities{};

    bool operator==(const LogbookEntry&) const = default;
};

// What a logbook search or export covers: entries at or after `from` and before `to` (both
// UTC, either absent for no bound) whose texts hold every word of `text`, ignoring case and
// ё/е: as typed (also inside a longer word) or in another form of the same word ("вода" finds
// "воду", "mile" finds "miles"); empty for any text.
struct LogbookQuery {
    QString text;
    std::optional<QDateTime> from;
    std::optional<QDateTime> to;
    int limit = 1000;  // search only; the newest first
};

}  // namespace quorvane
