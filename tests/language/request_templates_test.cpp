/*
 * Checks the radio texts composed from a scenario, a language code and the marina, boat and call
 * sign fields, and those composed from the Mayday form. Harbour requests follow the language and
 * report the code of the template actually used, while distress calls come out in English whatever
 * code is asked for. What the Mayday form leaves open appears in the text as a bracketed
 * placeholder, and missingInMayday names the gaps in Russian. The two must agree, so several tests
 * look for a '[' in the text beside the list of gaps.
 */
#include "language/request_templates.h"

#include <gtest/gtest.h>

#include <QThread>

#include <array>
#include <memory>

#include "support/qt_printers.h"

#include "language/langs.h"
#include "language/text_language.h"

using quorvane::Distress;
using quorvane::MaydayDetails;
using quorvane::RequestFields;
using quorvane::Scenario;
namespace TextLanguage = quorvane::TextLanguage;
namespace RequestTemplates = quorvane::RequestTemplates;
using Request = RequestTemplates::Request;

namespace {

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

// All three arguments have the same type, so a swapped pair compiles without complaint: the order
// is marina, boat, call sign.
RequestFields fields(const char* marina, const char* boat, const char* callsign) {
    return RequestFields{u8(marina), u8(boat), u8(callsign)};
}

}  // namespace

namespace quorvane::RequestTemplates {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// Request. A failed comparison then shows the text and the code instead of raw bytes.
void PrintTo(const Request& r, std::ostream* os) {
    *os << '"' << r.text.toStdString() << "\" (" << r.languageCode.toStdString() << ')';
}
}  // namespace quorvane::RequestTemplates

TEST(Scenario, RawValuesTitlesAndOrder) {
    struct Case {
        Scenario scenario;
        const char* raw;
        const char* title;
    };
    const std::array cases = {
        Case{Scenario::enter, "enter", "Вход в марину"},
        Case{Scenario::leave, "leave", "Выход из марины"},
        Case{Scenario::mayday, "mayday", "Mayday (бедствие)"},
    };
    // The array follows the enum, so the index doubles as the expected numeric value: enter is 0,
    // leave 1, mayday 2. Reordering the enum fails here.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(int(cases[i].scenario), int(i));
        EXPECT_EQ(quorvane::scenarioRawValue(cases[i].scenario), u8(cases[i].raw));
        EXPECT_EQ(quorvane::scenarioTitle(cases[i].scenario), u8(cases[i].title));
        EXPECT_EQ(quorvane::scenarioFromRawValue(u8(cases[i].raw)), cases[i].scenario);
    }
    // Matching is exact in letter case and spacing, and an unknown value gives nullopt instead of
    // some default scenario.
    for (const char* other : {"", "Enter", "MAYDAY", " leave", "auto"}) {
        EXPECT_EQ(quorvane::scenarioFromRawValue(u8(other)), std::nullopt) << other;
    }
}

TEST(RequestTemplates, ComposesEnterAndLeave) {
    struct Case {
        Scenario scenario;
        const char* code;
        RequestFields fields;
        const char* text;
        const char* reportedCode;
    };
    // The full pattern is the marina three times, the boat three times after the intro words, the
    // call sign once, then the request. An empty marina or boat takes its whole sentence with it,
    // and an empty call sign takes its clause and comma, so no stray punctuation is left.
    const std::array cases = {
        Case{Scenario::enter, "en", fields("North Quay", "Aurora", "AB123"),
             "North Quay, North Quay, North Quay. This is yacht Aurora, Aurora, Aurora, callsign "
             "AB123. Request permission to enter the marina. Over.",
             "en"},
        Case{Scenario::leave, "ru", fields("", "Аврора", ""),
             "Это яхта Аврора, Аврора, Аврора. Прошу разрешения на выход из марины.", "ru"},
        Case{Scenario::enter, "de", fields("", "", ""),
             "Bitte um Erlaubnis zur Einfahrt in die Marina.", "de"},
        // Blank fields count as empty.
        Case{Scenario::enter, "de", fields("  \t", " ", "\t"),
             "Bitte um Erlaubnis zur Einfahrt in die Marina.", "de"},
        // Without a boat name the call sign is left out.
        Case{Scenario::leave, "fr", fields("Port Vauban", "", "FX42"),
             "Port Vauban, Port Vauban, Port Vauban. Je demande l'autorisation de quitter la "
             "marina.",
             "fr"},
        Case{Scenario::enter, "tr", fields(" Setur ", "\tDeniz\t", " TC9 "),
             "Setur, Setur, Setur. Burası tekne Deniz, Deniz, Deniz, çağrı adı TC9. Marinaya "
             "giriş izni istiyorum.",
             "tr"},
        Case{Scenario::enter, "el", fields("", "Ωκεανίς", "SV1"),
             "Εδώ το σκάφος Ωκεανίς, Ωκεανίς, Ωκεανίς, διακριτικό κλήσης SV1. Ζητώ άδεια εισόδου "
             "στη μαρίνα.",
             "el"},
        // A code without a template falls back to English.
        Case{Scenario::leave, "auto", fields("", "", ""),
             "Request permission to leave the marina. Over.", "en"},
        Case{Scenario::enter, "EN", fields("Kaš", "", ""),
             "Kaš, Kaš, Kaš. Request permission to enter the marina. Over.", "en"},
        // Only spaces and tabs are trimmed, and only at the ends: line breaks stay.
        Case{Scenario::enter, "en", fields("A\nB", "\nSea  Star ", ""),
             "A\nB, A\nB, A\nB. This is yacht \nSea  Star, \nSea  Star, \nSea  Star. Request "
             "permission to enter the marina. Over.",
             "en"},
    };
    // The reported code is compared as well, because after a fallback it differs from the one
    // asked for: "auto" and "EN" both come back as "en", matching the language the text is really
    // in.
    for (const Case& c : cases) {
        EXPECT_EQ(RequestTemplates::build(c.scenario, u8(c.code), c.fields),
                  (Request{u8(c.text), u8(c.reportedCode)}))
            << c.code;
    }
}

TEST(RequestTemplates, EveryLanguageHasItsOwnTemplate) {
    const struct {
        const char* code;
        const char* enter;
        const char* leave;
    } rows[] = {
        {"ru", "Прошу разрешения на вход в марину.", "Прошу разрешения на выход из марины."},
        {"en", "Request permission to enter the marina. Over.",
         "Request permission to leave the marina. Over."},
        {"es", "Solicito permiso para entrar en el puerto deportivo.",
         "Solicito permiso para salir del puerto deportivo."},
        {"it", "Chiedo il permesso di entrare nel porto turistico.",
         "Chiedo il permesso di uscire dal porto turistico."},
        {"fr", "Je demande l'autorisation d'entrer dans la marina.",
         "Je demande l'autorisation de quitter la marina."},
        {"de", "Bitte um Erlaubnis zur Einfahrt in die Marina.",
         "Bitte um Erlaubnis zum Auslaufen aus der Marina."},
        {"pt", "Peço autorização para entrar na marina.", "Peço autorização para sair da marina."},
        {"el", "Ζητώ άδεια εισόδου στη μαρίνα.", "Ζητώ άδεια αναχώρησης από τη μαρίνα."},
        {"hr", "Molim dopuštenje za ulazak u marinu.", "Molim dopuštenje za izlazak iz marine."},
        {"tr", "Marinaya giriş izni istiyorum.", "Marinadan ayrılmak için izin istiyorum."},
        {"nl", "Verzoek om toestemming om de jachthaven binnen te varen.",
         "Verzoek om toestemming om de jachthaven te verlaten."},
        {"pl", "Proszę o zgodę na wejście do mariny.", "Proszę o zgodę na opuszczenie mariny."},
        {"uk", "Прошу дозволу на вхід до марини.", "Прошу дозволу на вихід з марини."},
    };
    // A fatal check, because the loop below indexes the table with positions from rows: with
    // unequal lengths it could read past the end or leave a language unchecked.
    ASSERT_EQ(std::size(rows), std::size_t(quorvane::Langs::all().size()));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        // Rows are paired with the table by position, so a new language needs its row at the same
        // place in both lists.
        const QString code = quorvane::Langs::all()[qsizetype(i)].code;
        EXPECT_EQ(code, u8(rows[i].code));
        // With all fields empty the marina and vessel sentences drop out, which leaves the bare
        // request sentence to compare.
        EXPECT_EQ(RequestTemplates::build(Scenario::enter, code, {}),
                  (Request{u8(rows[i].enter), code}));
        EXPECT_EQ(RequestTemplates::build(Scenario::leave, code, {}),
                  (Request{u8(rows[i].leave), code}));
    }
}

TEST(RequestTemplates, IntroAndCallsignWordsPerLanguage) {
    const struct {
        const char* code;
        const char* vessel;
    } rows[] = {
        {"ru", "Это яхта B, B, B, позывной C."},
        {"en", "This is yacht B, B, B, callsign C."},
        {"es", "Aquí el velero B, B, B, indicativo C."},
        {"it", "Qui è l'imbarcazione B, B, B, nominativo C."},
        {"fr", "Ici le voilier B, B, B, indicatif C."},
        {"de", "Hier ist die Yacht B, B, B, Rufzeichen C."},
        {"pt", "Aqui é o veleiro B, B, B, indicativo C."},
        {"el", "Εδώ το σκάφος B, B, B, διακριτικό κλήσης C."},
        {"hr", "Ovdje jahta B, B, B, pozivni znak C."},
        {"tr", "Burası tekne B, B, B, çağrı adı C."},
        {"nl", "Hier jacht B, B, B, roepletters C."},
        {"pl", "Tu jacht B, B, B, znak wywoławczy C."},
        {"uk", "Це яхта B, B, B, позивний C."},
    };
    for (const auto& row : rows) {
        const QString code = u8(row.code);
        const Request r = RequestTemplates::build(Scenario::enter, code, fields("", "B", "C"));
        const Request bare = RequestTemplates::build(Scenario::enter, code, {});
        // The request sentence is taken from the bare build in the same language, so this test
        // pins just the intro and call sign words. For "en" the text is "This is yacht B, B, B,
        // callsign C.", one space, then the request.
        EXPECT_EQ(r.text, u8(row.vessel) + u' ' + bare.text) << row.code;
    }
}

TEST(RequestTemplates, MaydayIsAlwaysEnglish) {
    // The marina is passed in but has no place in a distress call, the boat name loses its outer
    // spaces, and the "ru" asked for is reported as "en".
    const QString named =
        u8("MAYDAY, MAYDAY, MAYDAY.\nThis is yacht Aurora, Aurora, Aurora, callsign AB123.\n"
           "MAYDAY, Aurora.\nMy position is [POSITION].\n[NATURE OF DISTRESS].\n"
           "[NUMBER] persons on board.\nOver.");
    EXPECT_EQ(
        RequestTemplates::build(Scenario::mayday, "ru", fields("Marina", " Aurora ", "AB123")),
        (Request{named, "en"}));

    // Without a boat name the sentence stays and the placeholder takes all four places of the
    // name, unlike in a harbour request, where the vessel sentence is dropped. The empty call sign
    // still loses its clause.
    const QString anonymous =
        u8("MAYDAY, MAYDAY, MAYDAY.\nThis is yacht [VESSEL NAME], [VESSEL NAME], [VESSEL NAME].\n"
           "MAYDAY, [VESSEL NAME].\nMy position is [POSITION].\n[NATURE OF DISTRESS].\n"
           "[NUMBER] persons on board.\nOver.");
    for (const char* code : {"it", "en", "auto", ""}) {
        EXPECT_EQ(RequestTemplates::build(Scenario::mayday, u8(code), fields("North Quay", "", "")),
                  (Request{anonymous, "en"}))
            << code;
    }

    // A call sign without a name still goes into the distress call.
    const QString signOnly =
        u8("MAYDAY, MAYDAY, MAYDAY.\nThis is yacht [VESSEL NAME], [VESSEL NAME], [VESSEL NAME], "
           "callsign AB123.\nMAYDAY, [VESSEL NAME].\nMy position is [POSITION].\n"
           "[NATURE OF DISTRESS].\n[NUMBER] persons on board.\nOver.");
    // A boat name of a space and a tab counts as missing, and the tab after the call sign is
    // trimmed.
    EXPECT_EQ(RequestTemplates::build(Scenario::mayday, "de", fields("", " \t", "AB123\t")),
              (Request{signOnly, "en"}));
}

TEST(RequestTemplates, QuickPhrases) {
    const QStringList expected = {
        u8("Не понял, прошу повторить."),
        u8("Повторите, пожалуйста, куда двигаться."),
        u8("Повторите, пожалуйста, медленнее."),
        u8("Понял, следую к указанному месту."),
        u8("Принял. Жду дальнейших указаний."),
        u8("Как слышите меня?"),
        u8("Прошу подождать."),
        u8("Спасибо."),
    };
    // List equality compares the order too, so moving a phrase fails here just as rewording one
    // does.
    EXPECT_EQ(RequestTemplates::quickPhrases(), expected);
}

TEST(RequestTemplates, ConcurrentFirstUse) {
    // Every thread composes the same text whichever of them builds the table.
    constexpr int kThreads = 8;
    // Sized before the threads start, so each one assigns to its own element and nothing moves in
    // memory meanwhile. The results are read after every wait() has returned.
    std::array<Request, kThreads> results;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back(QThread::create([&results, i] {
            results[i] = RequestTemplates::build(Scenario::leave, "hr", fields("", "Vila", ""));
        }));
        threads.back()->start();
    }
    for (auto& t : threads) t->wait();
    for (const Request& r : results) {
        EXPECT_EQ(r, (Request{u8("Ovdje jahta Vila, Vila, Vila. Molim dopuštenje za izlazak iz "
                                 "marine."),
                              "hr"}));
    }
}

TEST(RequestTemplates, MaydayFromTheForm) {
    using P = MaydayDetails::Position;
    // Shared by all cases: the boat and call sign are typed below in Cyrillic as "Сирокко" and
    // "УА1234" and must come out in Latin letters.
    const QString head =
        u8("MAYDAY, MAYDAY, MAYDAY.\nThis is yacht Sirokko, Sirokko, Sirokko, "
           "callsign UA1234.\nMAYDAY, Sirokko.\n");
    struct Case {
        const char* name;
        // Filled by position: kind of position, latitude, longitude, bearing, distance, place,
        // kind of distress, details as typed, persons on board.
        MaydayDetails details;
        // The translation is handed over separately, and it is this text, not the Russian details,
        // that reaches the message.
        const char* detailsInEnglish;
        const char* body;  // after the vessel
    };
    // Coordinates become whole degrees and minutes to one decimal: 43.508333 has 0.508333 × 60 =
    // 30.49998 minutes, written 30.5. For -33.99995 the minutes are 59.997, which round to 60.0
    // and must carry, giving 34°00.0' and not 33°60.0'. The sign turns into S or W, and longitude
    // degrees are padded to three digits. Details get a full stop if they lack one, but "We have a
    // leak." does not get a second.
    const Case cases[] = {
        {"coordinates, a kind, persons",
         {P::coordinates, 43.508333, 16.436667, 0, 0, {}, Distress::fire, {}, 4},
         "",
         "My position is 43°30.5'N 016°26.2'E.\nWe are on fire.\n4 persons on board.\nOver."},
        {"south and west, minutes rounding up into the next degree, one person",
         {P::coordinates, -33.99995, -70.5, 0, 0, {}, Distress::flooding, {}, 1},
         "",
         "My position is 34°00.0'S 070°30.0'W.\nWe are taking on water.\n1 person on board.\n"
         "Over."},
        {"bearing and distance from a place typed in Cyrillic, kind and translated details",
         {P::bearing, 0, 0, 45, 3.5, u8(" Сплит "), Distress::medical, u8("Член экипажа ранен"), 2},
         "A crew member is injured",
         "My position is 045° from Split, 3.5 nautical miles.\nWe require urgent medical "
         "assistance. A crew member is injured.\n2 persons on board.\nOver."},
        {"a bearing of 360 is north, and details alone say what happened",
         {P::bearing, 0, 0, 360, 12, u8("Cape Bon"), std::nullopt, u8("Течь"), 3},
         "We have a leak.",
         "My position is 000° from Cape Bon, 12.0 nautical miles.\nWe have a leak.\n"
         "3 persons on board.\nOver."},
        {"nothing given: placeholders",
         {},
         "",
         "My position is [POSITION].\n[NATURE OF DISTRESS].\n[NUMBER] persons on board.\nOver."},
        {"a bearing without its place, no persons",
         {P::bearing, 0, 0, 90, 2, u8(" "), Distress::aground, {}, 0},
         "",
         "My position is 090° from [PLACE], 2.0 nautical miles.\nWe are aground.\n"
         "[NUMBER] persons on board.\nOver."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Request r = RequestTemplates::buildMayday(fields("", "Сирокко", "УА1234"), c.details,
                                                        u8(c.detailsInEnglish));
        EXPECT_EQ(r.text, head + u8(c.body));
        EXPECT_EQ(r.languageCode, "en");
    }
}

TEST(RequestTemplates, WhatTheMaydayFormStillLacks) {
    using P = MaydayDetails::Position;
    // An empty form gives the gaps in a fixed order: boat name, position, what happened, persons
    // on board. Neither the marina nor the call sign is asked for.
    EXPECT_EQ(RequestTemplates::missingInMayday(fields("", "", ""), {}),
              (QStringList{u8("название лодки"), u8("позицию"), u8("что случилось"),
                           u8("сколько людей на борту")}));
    // A blank place leaves the bearing without a reference point, so the position counts as
    // missing. The typed details stand in for a kind of distress, which is why what happened is
    // not on the list below.
    MaydayDetails bearingWithoutPlace{P::bearing,   0,          0, 90, 2, u8(" "),
                                      std::nullopt, u8("Течь"), 0};
    EXPECT_EQ(RequestTemplates::missingInMayday(fields("", "Aurora", ""), bearingWithoutPlace),
              (QStringList{u8("позицию"), u8("сколько людей на борту")}));
    // Coordinates chosen but left at the fields' 0°N 0°E are no position.
    const MaydayDetails untouched{P::coordinates, 0, 0, 0, 0, {}, Distress::sinking, {}, 2};
    EXPECT_EQ(RequestTemplates::missingInMayday(fields("", "Aurora", ""), untouched),
              QStringList{u8("позицию")});
    // Differs from the untouched form just in its coordinates, 1 and 1 instead of 0 and 0, and
    // that alone clears the last gap.
    const MaydayDetails full{P::coordinates, 1, 1, 0, 0, {}, Distress::sinking, {}, 2};
    EXPECT_EQ(RequestTemplates::missingInMayday(fields("", "Aurora", ""), full), QStringList());
    // Everything the form can leave out shows as a placeholder, which blocks sending.
    for (const MaydayDetails& d : {MaydayDetails{}, bearingWithoutPlace, untouched}) {
        EXPECT_TRUE(
            RequestTemplates::buildMayday(fields("", "Aurora", ""), d, {}).text.contains('['));
    }
    // The zero coordinates must not be written out as a real place, so the whole position is
    // replaced by its placeholder.
    EXPECT_TRUE(RequestTemplates::buildMayday(fields("", "Aurora", ""), untouched, {})
                    .text.contains(u8("My position is [POSITION].")));
    EXPECT_FALSE(
        RequestTemplates::buildMayday(fields("", "Aurora", ""), full, {}).text.contains('['));
    // The boat name comes from the fields and not from the details, so a complete form still
    // leaves a placeholder when the name is empty.
    EXPECT_TRUE(RequestTemplates::buildMayday(fields("", "", ""), full, {}).text.contains('['));
}

TEST(RequestTemplates, CyrillicNamesAreWrittenInLatinForVoicesThatCannotReadThem) {
    const RequestFields russianNames = fields("Марина Сочи", "Чайка", "УБ12");
    // Transliteration covers the marina, boat and call sign alike: "Чайка" becomes "Chaika", and
    // in "УБ12" the letters change while the figures stay.
    EXPECT_EQ(RequestTemplates::build(Scenario::enter, "en", russianNames).text,
              u8("Marina Sochi, Marina Sochi, Marina Sochi. This is yacht Chaika, Chaika, Chaika, "
                 "callsign UB12. Request permission to enter the marina. Over."));
    // The Greek request keeps its own script, but the names go into Latin letters, not Greek ones.
    EXPECT_EQ(RequestTemplates::build(Scenario::leave, "el", russianNames).text,
              u8("Marina Sochi, Marina Sochi, Marina Sochi. Εδώ το σκάφος Chaika, Chaika, Chaika, "
                 "διακριτικό κλήσης UB12. Ζητώ άδεια αναχώρησης από τη μαρίνα."));
    // Russian and Ukrainian keep them as typed.
    for (const char* code : {"ru", "uk"}) {
        EXPECT_TRUE(RequestTemplates::build(Scenario::enter, u8(code), russianNames)
                        .text.contains(u8("Чайка, Чайка, Чайка")))
            << code;
    }
}

TEST(RequestTemplates, TheDistressListIsInRussianWithAnEnglishSentenceEach) {
    QStringList titles;
    for (Distress d : RequestTemplates::distressKinds()) {
        const QString title = RequestTemplates::distressTitle(d);
        const QString sentence = RequestTemplates::distressSentence(d);
        EXPECT_FALSE(title.isEmpty());
        EXPECT_TRUE(title.at(0).script() == QChar::Script_Cyrillic) << title.toStdString();
        // Ties the sentences to the English-only call: a Cyrillic letter left in one would make it
        // unfit for the English voice.
        EXPECT_EQ(TextLanguage::fit(sentence, "en"), TextLanguage::Fit::fits);
        // The full stop matters because translated details are appended after the sentence, as in
        // "We require urgent medical assistance. A crew member is injured."
        EXPECT_TRUE(sentence.endsWith('.')) << sentence.toStdString();
        titles << title;
    }
    EXPECT_EQ(titles.size(), 10);
    // Removes repeats in place, so the same count of 10 before and after shows that no two kinds
    // share a title.
    titles.removeDuplicates();
    EXPECT_EQ(titles.size(), 10);
}
