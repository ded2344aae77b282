#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quorvane {

// The kinds of standard radio call the reply box composes, in picker order.
enum class Scenario { enter, leave, mayday };

QString scenarioRawValue(Scenario scenario);
// No scenario for any text other than a raw value.
std::optional<Scenario> scenarioFromRawValue(const QString& raw);
// The Russian title shown in the reply box.
QString scenarioTitle(Scenario scenario);

// The three short texts a request is composed from: the called station, the own vessel and
// its call sign.
struct RequestFields {
    QString marina;
    QString boat;
    QString callsign;

    bool operator==(const RequestFields&) const = default;
};

namespace RequestTemplates {

struct Request {
    QString text;
    QString languageCode;  // the language `text` is written in

    bool operator==(const Request&) const = default;
};

// Composes a request in the usual VHF pattern: the called station three times, the calling
// vessel three times, then the request. Enter and leave requests are written in the given
// language (English when it has no template); the Mayday call is always English, with bracketed
// placeholders for what the skipper must add. Fields are trimmed of spaces and tabs at the ends.
Request build(Scenario scenario, const QString& languageCode, const RequestFields& fields);

// Short Russian replies offered in the reply box; translated like typed text.
const QStringList& quickPhrases();

}  // namespace RequestTemplates
}  // namespace quorvane
