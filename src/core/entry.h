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
// alert labels it matched. Immutable once made; an alert is the same value in both lists.
struct Entry {
    QUuid id;        // fresh per entry; the identity of the row in both lists
    QDateTime time;  // when the entry was made (after recognition and translation)
    QString original;
    std::optional<QString> translated;  // absent for Russian speech or a failed translation
    QString languageName;
    QStringList reasons;  // alert labels; empty for an ordinary entry

    bool operator==(const Entry&) const = default;
};

}  // namespace quorvane

Q_DECLARE_METATYPE(quorvane::Entry)
