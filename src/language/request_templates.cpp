/*
 * Composes the text of radio calls from form fields, and supplies the titles and phrases shown
 * beside them. Enter and leave requests take their wording from a table keyed by language code,
 * falling back to English, and leave out blank fields. A Mayday takes a separate path with fixed
 * English wording, where a missing vessel name, position, distress or head count becomes a
 * bracketed placeholder. Fields are trimmed, and where needed transliterated, before any sentence
 * is assembled. The check for missing Mayday data repeats the placeholder conditions, so the two
 * must be changed together.
 */
#include "language/request_templates.h"

#include <QHash>

#include <cmath>

#include "language/text_language.h"
#include "language/transliteration.h"

namespace quorvane {

QString scenarioRawValue(Scenario scenario) {
    switch (scenario) {
        case Scenario::enter:
            return QStringLiteral("enter");
        case Scenario::leave:
            return QStringLiteral("leave");
        case Scenario::mayday:
            return QStringLiteral("mayday");
    }
    // Reached only by a value outside the enumerators, which yields an empty string.
    return {};
}

// Searches through scenarioRawValue instead of keeping a second list of strings, so both
// directions agree. The match is exact, including case. A new enumerator must be added to this
// loop as well, or its raw value will not be recognised.
std::optional<Scenario> scenarioFromRawValue(const QString& raw) {
    for (Scenario s : {Scenario::enter, Scenario::leave, Scenario::mayday}) {
        if (scenarioRawValue(s) == raw) return s;
    }
    return std::nullopt;
}

QString scenarioTitle(Scenario scenario) {
    switch (scenario) {
        case Scenario::enter:
            return QStringLiteral("Вход в марину");
        case Scenario::leave:
            return QStringLiteral("Выход из марины");
        case Scenario::mayday:
            return QStringLiteral("Mayday (бедствие)");
    }
    return {};
}

namespace RequestTemplates {
namespace {

// The wording of one language. The enter and leave texts are complete sentences with their own
// full stop, while the intro and call sign word are fragments that build joins with spaces and
// punctuates.
struct Template {
    QString intro;     // the words before the vessel's name
    QString callsign;  // the word for call sign
    QString enter;
    QString leave;
};

// Keyed by language code and built once. The "en" row must stay: build falls back to it and
// dereferences the result without a further check.
const QHash<QString, Template>& table() {
    static const QHash<QString, Template> templates = {
        {QStringLiteral("ru"),
         {QStringLiteral("Это яхта"), QStringLiteral("позывной"),
          QStringLiteral("Прошу разрешения на вход в марину."),
          QStringLiteral("Прошу разрешения на выход из марины.")}},
        {QStringLiteral("en"),
         {QStringLiteral("This is yacht"), QStringLiteral("callsign"),
          QStringLiteral("Request permission to enter the marina. Over."),
          QStringLiteral("Request permission to leave the marina. Over.")}},
        {QStringLiteral("es"),
         {QStringLiteral("Aquí el velero"), QStringLiteral("indicativo"),
          QStringLiteral("Solicito permiso para entrar en el puerto deportivo."),
          QStringLiteral("Solicito permiso para salir del puerto deportivo.")}},
        {QStringLiteral("it"),
         {QStringLiteral("Qui è l'imbarcazione"), QStringLiteral("nominativo"),
          QStringLiteral("Chiedo il permesso di entrare nel porto turistico."),
          QStringLiteral("Chiedo il permesso di uscire dal porto turistico.")}},
        {QStringLiteral("fr"),
         {QStringLiteral("Ici le voilier"), QStringLiteral("indicatif"),
          QStringLiteral("Je demande l'autorisation d'entrer dans la marina."),
          QStringLiteral("Je demande l'autorisation de quitter la marina.")}},
        {QStringLiteral("de"),
         {QStringLiteral("Hier ist die Yacht"), QStringLiteral("Rufzeichen"),
          QStringLiteral("Bitte um Erlaubnis zur Einfahrt in die Marina."),
          QStringLiteral("Bitte um Erlaubnis zum Auslaufen aus der Marina.")}},
        {QStringLiteral("pt"),
         {QStringLiteral("Aqui é o veleiro"), QStringLiteral("indicativo"),
          QStringLiteral("Peço autorização para entrar na marina."),
          QStringLiteral("Peço autorização para sair da marina.")}},
        {QStringLiteral("el"),
         {QStringLiteral("Εδώ το σκάφος"), QStringLiteral("διακριτικό κλήσης"),
          QStringLiteral("Ζητώ άδεια εισόδου στη μαρίνα."),
          QStringLiteral("Ζητώ άδεια αναχώρησης από τη μαρίνα.")}},
        {QStringLiteral("hr"),
         {QStringLiteral("Ovdje jahta"), QStringLiteral("pozivni znak"),
          QStringLiteral("Molim dopuštenje za ulazak u marinu."),
          QStringLiteral("Molim dopuštenje za izlazak iz marine.")}},
        {QStringLiteral("tr"),
         {QStringLiteral("Burası tekne"), QStringLiteral("çağrı adı"),
          QStringLiteral("Marinaya giriş izni istiyorum."),
          QStringLiteral("Marinadan ayrılmak için izin istiyorum.")}},
        {QStringLiteral("nl"),
         {QStringLiteral("Hier jacht"), QStringLiteral("roepletters"),
          QStringLiteral("Verzoek om toestemming om de jachthaven binnen te varen."),
          QStringLiteral("Verzoek om toestemming om de jachthaven te verlaten.")}},
        {QStringLiteral("pl"),
         {QStringLiteral("Tu jacht"), QStringLiteral("znak wywoławczy"),
          QStringLiteral("Proszę o zgodę na wejście do mariny."),
          QStringLiteral("Proszę o zgodę na opuszczenie mariny.")}},
        {QStringLiteral("uk"),
         {QStringLiteral("Це яхта"), QStringLiteral("позивний"),
          QStringLiteral("Прошу дозволу на вхід до марини."),
          QStringLiteral("Прошу дозволу на вихід з марини.")}},
    };
    return templates;
}

// Spaces (any space separator) and tabs only: a line break typed into a field is kept.
QString trimmed(const QString& field) {
    // The separator category also covers the no-break space, which can arrive with pasted text.
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = field.size();
    while (begin < end && blank(field[begin])) ++begin;
    while (end > begin && blank(field[end - 1])) --end;
    // For an empty or all-blank field begin equals end, so this gives an empty string, which
    // callers treat as not given.
    return field.sliced(begin, end - begin);
}

// Radio etiquette says a station's name three times.
QString threeTimes(const QString& name) {
    return QStringList{name, name, name}.join(QStringLiteral(", "));
}

// Degrees and minutes with a tenth, as a chart plotter shows them: 43°30.5'N, 016°26.0'E.
QString coordinate(double value, int degreeDigits, QChar positive, QChar negative) {
    // The sign is dropped here and comes back as the hemisphere letter at the end. Zero takes the
    // positive letter.
    const double magnitude = std::fabs(value);
    // Rounded to a tenth of a minute first, so that 59.96' becomes the next degree.
    const long tenths = std::lround(magnitude * 600.0);
    // Whole degrees are counted in tenths of a minute, 600 to the degree. A magnitude of 43.50833
    // rounds to 26105 tenths, so 43 degrees and a remainder of 305, printed as 30.5 minutes. A
    // value of 0 degrees 59.96 minutes rounds to 600 tenths and becomes 1 degree 00.0 minutes,
    // never 60.0.
    const long degrees = tenths / 600;
    const double minutes = double(tenths % 600) / 10.0;
    // The minutes field is four characters wide including the decimal point, so 5 minutes prints
    // as 05.0. The degree width comes from the caller: two digits for latitude, three for
    // longitude.
    return QStringLiteral("%1°%2'%3")
        .arg(degrees, degreeDigits, 10, QLatin1Char('0'))
        .arg(minutes, 4, 'f', 1, QLatin1Char('0'))
        .arg(value < 0 ? negative : positive);
}

// 0°N 0°E is where the form's fields start, not where a yacht in distress is: a call with it
// would send help to the Gulf of Guinea, so it counts as not given.
bool untouchedCoordinates(const MaydayDetails& d) {
    // Both values must be exactly zero. A position on the equator or on the prime meridian alone
    // still counts as given.
    return d.position == MaydayDetails::Position::coordinates && d.latitude == 0 &&
           d.longitude == 0;
}

// Returns the phrase that follows "My position is", without a full stop because mayday adds it.
// Zero coordinates are tested before the switch so that they give the same placeholder as an
// unknown position.
QString positionText(const MaydayDetails& d) {
    if (untouchedCoordinates(d)) return QStringLiteral("[POSITION]");
    switch (d.position) {
        case MaydayDetails::Position::unknown:
            return QStringLiteral("[POSITION]");
        case MaydayDetails::Position::coordinates:
            return coordinate(d.latitude, 2, u'N', u'S') + u' ' +
                   coordinate(d.longitude, 3, u'E', u'W');
        case MaydayDetails::Position::bearing: {
            const QString place = Transliteration::icao9303(trimmed(d.place));
            // The bearing is brought into 0 to 359 and padded to three digits. The second modulo
            // is needed because % keeps the sign in C++: -10 becomes 350, 370 becomes 010 and 360
            // becomes 000. A blank place leaves its own placeholder inside an otherwise complete
            // phrase.
            return QStringLiteral("%1° from %2, %3 nautical miles")
                .arg(((d.bearing % 360) + 360) % 360, 3, 10, QLatin1Char('0'))
                .arg(place.isEmpty() ? QStringLiteral("[PLACE]") : place)
                .arg(QString::number(d.distance, 'f', 1));
        }
    }
    return QStringLiteral("[POSITION]");
}

// Adds a full stop only when the trimmed text does not already end in punctuation: "Engine room"
// becomes "Engine room.", while "Help!" stays as it is. Empty text stays empty.
QString sentence(QString text) {
    text = text.trimmed();
    if (!text.isEmpty() && !text.back().isPunct()) text += u'.';
    return text;
}

// Expects the vessel name and call sign already trimmed and in Latin letters, as buildMayday
// passes them. An empty name turns into a placeholder in all four places where it is spoken, but
// an empty call sign is simply left out.
QString mayday(const QString& boat, const QString& callsign, const MaydayDetails& details,
               const QString& detailsInEnglish) {
    const QString name = boat.isEmpty() ? QStringLiteral("[VESSEL NAME]") : boat;
    QString text = QStringLiteral("MAYDAY, MAYDAY, MAYDAY.\nThis is yacht ") + threeTimes(name);
    if (!callsign.isEmpty()) text += QStringLiteral(", callsign ") + callsign;
    text += QStringLiteral(".\nMAYDAY, ") + name;
    text += QStringLiteral(".\nMy position is ") + positionText(details) + QStringLiteral(".\n");
    QStringList what;
    if (details.distress) what << distressSentence(*details.distress);
    // Blank text must not enter the list: an empty entry would make the list non-empty and
    // suppress the placeholder for the nature of distress. With fire chosen and "Engine room" as
    // details, the result is "We are on fire. Engine room."
    if (!detailsInEnglish.trimmed().isEmpty()) what << sentence(detailsInEnglish);
    text += what.isEmpty() ? QStringLiteral("[NATURE OF DISTRESS].") : what.join(u' ');
    // An absent count and a count of zero or less both lead to the placeholder. One gives "1
    // person on board.", four gives "4 persons on board."
    if (details.persons && *details.persons > 0) {
        text +=
            QStringLiteral("\n%1 %2 on board.")
                .arg(*details.persons)
                .arg(*details.persons == 1 ? QStringLiteral("person") : QStringLiteral("persons"));
    } else {
        text += QStringLiteral("\n[NUMBER] persons on board.");
    }
    text += QStringLiteral("\nOver.");
    return text;
}

}  // namespace

Request build(Scenario scenario, const QString& languageCode, const RequestFields& fields) {
    // No details are available on this path, so the position, nature of distress and number of
    // persons all come out as placeholders. The language code is ignored.
    if (scenario == Scenario::mayday) return buildMayday(fields, {}, {});

    QString code = languageCode;
    auto it = table().constFind(code);
    if (it == table().constEnd()) {
        // The code is replaced too, not just the row, because it later decides the script of the
        // names and is returned as the language of the text.
        code = QStringLiteral("en");
        it = table().constFind(code);
    }
    const Template& t = it.value();
    // A voice that cannot read Cyrillic gets the names in Latin letters.
    const bool latinNames = TextLanguage::script(code) != QChar::Script_Cyrillic;
    // Trims first, so that a field of blanks becomes empty and its sentence is skipped below.
    const auto name = [latinNames](const QString& field) {
        const QString value = trimmed(field);
        return latinNames ? Transliteration::icao9303(value) : value;
    };
    const QString marina = name(fields.marina);
    const QString boat = name(fields.boat);
    const QString callsign = name(fields.callsign);

    QStringList sentences;
    if (!marina.isEmpty()) sentences.append(threeTimes(marina) + u'.');
    // Without a name the whole vessel sentence is dropped, and no placeholder is left as in a
    // Mayday. With boat "Vega" and call sign "AB12", English gives "This is yacht Vega, Vega,
    // Vega, callsign AB12."
    if (!boat.isEmpty()) {
        QString vessel = t.intro + u' ' + threeTimes(boat);
        // The call sign is said only together with the vessel's name.
        if (!callsign.isEmpty()) vessel += QStringLiteral(", ") + t.callsign + u' ' + callsign;
        sentences.append(vessel + u'.');
    }
    // Mayday has already returned at the top, so whatever is not enter here is leave.
    sentences.append(scenario == Scenario::enter ? t.enter : t.leave);
    return {sentences.join(u' '), code};
}

// This list sets which kinds are offered and in what order. A new enumerator needs an entry here
// and a case in both distressTitle and distressSentence, which otherwise return an empty string
// for it.
const QList<Distress>& distressKinds() {
    static const QList<Distress> kinds = {
        Distress::fire,    Distress::flooding,   Distress::sinking,  Distress::capsizing,
        Distress::aground, Distress::collision,  Distress::disabled, Distress::manOverboard,
        Distress::medical, Distress::abandoning,
    };
    return kinds;
}

QString distressTitle(Distress distress) {
    switch (distress) {
        case Distress::fire:
            return QStringLiteral("Пожар на борту");
        case Distress::flooding:
            return QStringLiteral("Поступает вода");
        case Distress::sinking:
            return QStringLiteral("Тонем");
        case Distress::capsizing:
            return QStringLiteral("Опрокидываемся");
        case Distress::aground:
            return QStringLiteral("Сели на мель");
        case Distress::collision:
            return QStringLiteral("Столкновение");
        case Distress::disabled:
            return QStringLiteral("Потеряли ход и управление, дрейфуем");
        case Distress::manOverboard:
            return QStringLiteral("Человек за бортом");
        case Distress::medical:
            return QStringLiteral("Нужна срочная медицинская помощь");
        case Distress::abandoning:
            return QStringLiteral("Покидаем судно");
    }
    return {};
}

// Each sentence carries its own full stop, since mayday joins it to the details with just a space.
QString distressSentence(Distress distress) {
    switch (distress) {
        case Distress::fire:
            return QStringLiteral("We are on fire.");
        case Distress::flooding:
            return QStringLiteral("We are taking on water.");
        case Distress::sinking:
            return QStringLiteral("We are sinking.");
        case Distress::capsizing:
            return QStringLiteral("We are capsizing.");
        case Distress::aground:
            return QStringLiteral("We are aground.");
        case Distress::collision:
            return QStringLiteral("We have had a collision.");
        case Distress::disabled:
            return QStringLiteral("We are disabled and adrift.");
        case Distress::manOverboard:
            return QStringLiteral("Man overboard.");
        case Distress::medical:
            return QStringLiteral("We require urgent medical assistance.");
        case Distress::abandoning:
            return QStringLiteral("We are abandoning the vessel.");
    }
    return {};
}

// Both names are converted unconditionally because the call is always English. The details in
// `details` are not used for the text; their translation must be passed separately.
Request buildMayday(const RequestFields& fields, const MaydayDetails& details,
                    const QString& detailsInEnglish) {
    const QString boat = Transliteration::icao9303(trimmed(fields.boat));
    const QString callsign = Transliteration::icao9303(trimmed(fields.callsign));
    return {mayday(boat, callsign, details, detailsInEnglish), QStringLiteral("en")};
}

// The call sign is not reported, since the call is complete without it. An empty result means that
// nothing is lacking.
QStringList missingInMayday(const RequestFields& fields, const MaydayDetails& details) {
    QStringList missing;
    if (trimmed(fields.boat).isEmpty()) missing << QStringLiteral("название лодки");
    // Three cases count as no position: unknown, coordinates left at zero, and a bearing without a
    // place to measure from. A bearing or distance of zero is accepted.
    if (details.position == MaydayDetails::Position::unknown || untouchedCoordinates(details) ||
        (details.position == MaydayDetails::Position::bearing &&
         trimmed(details.place).isEmpty())) {
        missing << QStringLiteral("позицию");
    }
    // Either a chosen kind or typed details is enough. The text tested is the Russian original, as
    // the translation is not available to this function.
    if (!details.distress && details.details.trimmed().isEmpty()) {
        missing << QStringLiteral("что случилось");
    }
    if (!details.persons || *details.persons < 1)
        missing << QStringLiteral("сколько людей на борту");
    return missing;
}

// Built once and shared, so callers get a reference to the same list each time.
const QStringList& quickPhrases() {
    static const QStringList phrases = {
        QStringLiteral("Не понял, прошу повторить."),
        QStringLiteral("Повторите, пожалуйста, куда двигаться."),
        QStringLiteral("Повторите, пожалуйста, медленнее."),
        QStringLiteral("Понял, следую к указанному месту."),
        QStringLiteral("Принял. Жду дальнейших указаний."),
        QStringLiteral("Как слышите меня?"),
        QStringLiteral("Прошу подождать."),
        QStringLiteral("Спасибо."),
    };
    return phrases;
}

}  // namespace RequestTemplates
}  // namespace quorvane
