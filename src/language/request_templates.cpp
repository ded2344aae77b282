/*
 * Builds the text of a radio request from a scenario, a language code and the typed fields.
 * build() trims the fields, then either hands over to the fixed English mayday text or joins
 * sentences from the row for the language, and returns the text with the code of the language it
 * is really in. The scenario helpers turn a scenario into a string and back, and into a Russian
 * title. The tables are built on first use and then only read.
 */
#include "language/request_templates.h"

#include <QHash>

namespace quorvane {

// These strings are also what scenarioFromRawValue() compares with, so changing one changes what
// is accepted there.
QString scenarioRawValue(Scenario scenario) {
    switch (scenario) {
        case Scenario::enter:
            return QStringLiteral("enter");
        case Scenario::leave:
            return QStringLiteral("leave");
        case Scenario::mayday:
            return QStringLiteral("mayday");
    }
    // Reached only by a value outside the cases above; the result is then a null string.
    return {};
}

// Inverts scenarioRawValue() by trying each scenario in turn, so the spellings stay in one place.
// The match is exact and case-sensitive: "Enter" or an empty string gives nullopt.
std::optional<Scenario> scenarioFromRawValue(const QString& raw) {
    // A new scenario must be added to this list as well, or its raw value will not be recognised.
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

// Rows are filled by position and all four fields are strings, so swapped entries would still
// compile.
struct Template {
    QString intro;     // the words before the vessel's name
    QString callsign;  // the word for call sign
    // This and `leave` are whole sentences with their own final punctuation; build() adds none
    // after them.
    QString enter;
    QString leave;
};

// The keys are the same codes as in Langs::all(). A language added there without a row here gets
// the English text.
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
    // Separator_Space also covers the no-break space, while line breaks belong to other categories
    // and so stop the trimming.
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = field.size();
    while (begin < end && blank(field[begin])) ++begin;
    while (end > begin && blank(field[end - 1])) --end;
    // For a space, a tab, "Luna" and a space, begin is 2 and end is 6, which leaves four
    // characters. A field of blanks only gives an empty string, which the callers treat as not
    // filled in.
    return field.sliced(begin, end - begin);
}

// Radio etiquette says a station's name three times.
QString threeTimes(const QString& name) {
    return QStringList{name, name, name}.join(QStringLiteral(", "));
}

// Always English. What the fields cannot supply stays as a bracketed placeholder for the speaker
// to replace.
QString mayday(const QString& boat, const QString& callsign) {
    const QString name = boat.isEmpty() ? QStringLiteral("[VESSEL NAME]") : boat;
    QString text = QStringLiteral("MAYDAY, MAYDAY, MAYDAY.\nThis is yacht ") + threeTimes(name);
    // Unlike in build(), the call sign does not depend on the boat's name: it also follows the
    // placeholder.
    if (!callsign.isEmpty()) text += QStringLiteral(", callsign ") + callsign;
    text += QStringLiteral(".\nMAYDAY, ") + name;
    text += QStringLiteral(
        ".\nMy position is [POSITION].\n[NATURE OF DISTRESS].\n[NUMBER] persons on board.\nOver.");
    return text;
}

}  // namespace

// With "en", Scenario::enter, marina "Porto", boat "Luna" and call sign "AB1" the text is "Porto,
// Porto, Porto. This is yacht Luna, Luna, Luna, callsign AB1. Request permission to enter the
// marina. Over." Empty fields drop their sentence, so with none filled in only the request
// remains.
Request build(Scenario scenario, const QString& languageCode, const RequestFields& fields) {
    const QString marina = trimmed(fields.marina);
    const QString boat = trimmed(fields.boat);
    const QString callsign = trimmed(fields.callsign);

    // Returns before the language lookup, so languageCode and the marina have no effect on a
    // distress call.
    if (scenario == Scenario::mayday) return {mayday(boat, callsign), QStringLiteral("en")};

    QString code = languageCode;
    auto it = table().constFind(code);
    if (it == table().constEnd()) {
        // The code is replaced along with the row, so the returned code names the language of the
        // text and not the one asked for. The "en" row must stay in the table, because this second
        // lookup is not checked before it is used.
        code = QStringLiteral("en");
        it = table().constFind(code);
    }
    const Template& t = it.value();

    QStringList sentences;
    if (!marina.isEmpty()) sentences.append(threeTimes(marina) + u'.');
    if (!boat.isEmpty()) {
        QString vessel = t.intro + u' ' + threeTimes(boat);
        // The call sign is said only together with the vessel's name.
        if (!callsign.isEmpty()) vessel += QStringLiteral(", ") + t.callsign + u' ' + callsign;
        sentences.append(vessel + u'.');
    }
    // Mayday has already returned, so anything other than enter means leave here.
    sentences.append(scenario == Scenario::enter ? t.enter : t.leave);
    return {sentences.join(u' '), code};
}

// Fixed Russian phrases, independent of the scenario and the templates. The reference stays valid
// until the program's static objects are destroyed.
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
