#include "language/spoken_form.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "language/langs.h"
#include "support/qt_printers.h"

namespace SpokenForm = quorvane::SpokenForm;

namespace {

struct Case {
    const char* lang;
    const char* written;
    const char* spoken;
};

const Case cases[] = {
    // Numbers digit by digit, decimals, times, thousands
    {"en", "Call me on channel 16.", "Call me on channel one six."},
    {"en", "Berth 9, pontoon 12.", "Berth nine, pontoon one two."},
    {"en", "The yacht is 21.5 metres long.", "The yacht is two one decimal five metres long."},
    {"en", "ETA 10:30 UTC.", "ETA one zero three zero UTC."},
    {"en", "Cargo 1,500 tonnes.", "Cargo one five zero zero tonnes."},
    {"en", "Berths 4,12 are free.", "Berths four, one two are free."},
    {"en", "MMSI 211234560.", "MMSI two one one two three four five six zero."},
    // Call signs and lone letters in the phonetic alphabet; words that are letters stay
    {"en", "This is yacht Resolute, callsign YLFS1.",
     "This is yacht Resolute, callsign Yankee Lima Foxtrot Sierra one."},
    {"en", "Proceed to pontoon L. I have a berth.", "Proceed to pontoon Lima. I have a berth."},
    {"en", "MAYDAY, MAYDAY, MAYDAY. VHF and GPS work.",
     "MAYDAY, MAYDAY, MAYDAY. VHF and GPS work."},
    // Bearings as three digits; positions with minutes and hemispheres
    {"en", "Steer 45° true.", "Steer zero four five degrees true."},
    {"en", "Course 270 degrees.", "Course two seven zero degrees."},
    {"en", "My position is 37°45.2'N 023°10'E.",
     "My position is three seven degrees four five decimal two minutes North zero two three "
     "degrees one zero minutes East."},
    {"en", "Position 49 degrees 26 minutes North, 21 degrees 13 minutes East.",
     "Position four nine degrees two six minutes North, two one degrees one three minutes "
     "East."},
    {"en", "We are 5 miles southwest of Cape Sounion.",
     "We are five miles southwest of Cape Sounion."},
    // Other radio languages: their own digits and decimal word, the same phonetic alphabet
    {"de", "Liegeplatz 12, Kanal 72.", "Liegeplatz eins zwo, Kanal sieben zwo."},
    {"de", "Länge 12,5 Meter.", "Länge eins zwo Komma fünf Meter."},
    {"es", "Amarre 9 en el pantalán B.", "Amarre nueve en el pantalán Bravo."},
    {"es", "Y el canal 9.", "Y el canal nueve."},
    {"fr", "Poste 5 sur le ponton C, appelez F4ABC.",
     "Poste cinq sur le ponton Charlie, appelez Foxtrot quatre Alfa Bravo Charlie."},
    {"it", "L'ormeggio 7 al pontile A.", "L'ormeggio sette al pontile A."},
    {"it", "Rotta 90°.", "Rotta zero nove zero gradi."},
    {"pl", "Kanał 16 i W porcie.", "Kanał jeden sześć i W porcie."},
    {"uk", "Канал 16.", "Канал один шість."},
    // Text without figures, and a language without a reading, are unchanged
    {"en", "Good morning, thank you.", "Good morning, thank you."},
    {"xx", "Channel 16, YLFS1.", "Channel 16, YLFS1."},
    {"en", "", ""},
};

}  // namespace

TEST(SpokenForm, ReadsFiguresAndCallSignsAsRadioProcedureDoes) {
    for (const Case& c : cases) {
        EXPECT_EQ(SpokenForm::forRadio(QString::fromUtf8(c.written), QString::fromUtf8(c.lang)),
                  QString::fromUtf8(c.spoken))
            << c.lang << ": " << c.written;
    }
}

TEST(SpokenForm, EveryRadioLanguageReadsDigits) {
    // A language of the table that speaks on air must not pass figures through unread.
    for (const quorvane::Lang& lang : quorvane::Langs::all()) {
        const QString spoken = SpokenForm::forRadio(QStringLiteral("0123456789"), lang.code);
        EXPECT_FALSE(spoken.contains(QRegularExpression(QStringLiteral("[0-9]"))))
            << lang.code.toStdString() << ": " << spoken.toStdString();
        EXPECT_EQ(spoken.split(u' ').size(), 10) << lang.code.toStdString();
    }
}
