#pragma once

#include <QList>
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

// What happened, as a Mayday says it.
enum class Distress {
    fire,
    flooding,
    sinking,
    capsizing,
    aground,
    collision,
    disabled,
    manOverboard,
    medical,
    abandoning,
};

// The rest of a Mayday call besides the vessel, from the reply box's Mayday form.
struct MaydayDetails {
    enum class Position { unknown, coordinates, bearing };
    Position position = Position::unknown;
    // Coordinates: degrees, north and east positive.
    double latitude = 0;
    double longitude = 0;
    // Bearing and distance: true bearing from the place to the vessel, in degrees, and the
    // distance in nautical miles.
    int bearing = 0;
    double distance = 0;
    QString place;
    std::optional<Distress> distress;
    // More about it, in Russian as typed; goes into the call in translation.
    QString details;
    std::optional<int> persons;  // on board; absent: not given

    bool operator==(const MaydayDetails&) const = default;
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
// placeholders for what the skipper must add. Fields are trimmed of spaces and tabs at the ends;
// in a language not written in Cyrillic, Cyrillic names are written in Latin letters.
Request build(Scenario scenario, const QString& languageCode, const RequestFields& fields);

// The kinds of distress of the Mayday form, in its order, in Russian for the skipper.
const QList<Distress>& distressKinds();
QString distressTitle(Distress distress);
// The sentence of the call ("We are on fire.").
QString distressSentence(Distress distress);

// The English Mayday call: the vessel three times (a Cyrillic name and call sign written in
// Latin letters by ICAO Doc 9303), the position, what happened (the chosen kind, then
// `detailsInEnglish`, the translation of the details), the persons on board. What is not
// given stays a bracketed placeholder, which the reply refuses to send.
Request buildMayday(const RequestFields& fields, const MaydayDetails& details,
                    const QString& detailsInEnglish);
// The Russian names of what the form still lacks, in the order of the call.
QStringList missingInMayday(const RequestFields& fields, const MaydayDetails& details);

// Short Russian replies offered in the reply box; translated like typed text.
const QStringList& quickPhrases();

}  // namespace RequestTemplates
}  // namespace quorvane
