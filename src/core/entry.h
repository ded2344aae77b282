#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quorvane {

// One item of the transcript: what was heard on the radio, its Russian translation and the
// alert labels it matched. An alert is the same value in both lists; only its acknowledgement
// changes after it was made.
struct Entry {
    QUuid id;        // fresh per entry; the identity of the row in both lists
    QDateTime time;  // when the entry was made (after recognition and translation)
    QString original;
    std::optional<QString> translated;  // absent for Russian speech or a failed translation
    QString languageName;
    QStringList reasons;  // alert labels; empty for an ordinary entry
    // When the skipper acknowledged the alert; absent while it waits for an answer.
    std::optional<QDateTime> acknowledged{};
    // How long the sound it was heard as lasts, in seconds, when it can be played again (alerts
    // keep theirs); 0 when there is none. The sound itself is not here: see AlertClips.
    double clipSeconds = 0;
    qint64 logbookKey = 0;  // names the entry in the radio logbook; 0 when it is not logged
    // A call still being spoken, shown as far as it has been recognised: `original` holds the
    // words two successive recognitions agreed on, `unconfirmed` the rest of the latest one.
    // The finished entry of the call takes its place (same id).
    bool inProgress = false;
    QString unconfirmed{};
    // How sure the recogniser was of each word of `original` (its runs between single spaces),
    // 0 to 1; empty when not known.
    std::vector<float> wordProbabilities{};

    static constexpr int clipRate = 16000;

    bool isAlert() const { return !reasons.isEmpty(); }
    bool awaitsAnswer() const { return isAlert() && !acknowledged; }
    bool hasClip() const { return clipSeconds > 0; }

    bool operator==(const Entry&) const = default;
};

}  // namespace quorvane

Q_DECLARE_METATYPE(quorvane::Entry)
