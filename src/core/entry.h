#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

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
    // The utterance as it was heard, 16 kHz mono (alerts keep theirs; shared, never changed).
    std::shared_ptr<const std::vector<float>> clip{};
    qint64 logbookKey = 0;  // names the entry in the radio logbook; 0 when it is not logged
    // A call still being spoken, shown as far as it has been recognised: `original` holds the
    // words two successive recognitions agreed on, `unconfirmed` the rest of the latest one.
    // The finished entry of the call takes its place (same id).
    bool inProgress = false;
    QString unconfirmed{};

    static constexpr int clipRate = 16000;

    bool isAlert() const { return !reasons.isEmpty(); }
    bool awaitsAnswer() const { return isAlert() && !acknowledged; }
    bool hasClip() const { return clip && !clip->empty(); }

    bool operator==(const Entry&) const = default;
};

}  // namespace quorvane

Q_DECLARE_METATYPE(quorvane::Entry)
