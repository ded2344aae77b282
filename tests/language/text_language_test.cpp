// Which texts a voice can read out, and which are Russian to be translated first.

#include <gtest/gtest.h>

#include <QHash>

#include "language/langs.h"
#include "language/text_language.h"

using namespace quorvane;
using Fit = TextLanguage::Fit;

TEST(TextLanguage, AReplyFitsOnlyTheVoiceOfItsScript) {
    struct Case {
        const char* text;
        const char* lang;
        Fit fit;
    };
    const Case cases[] = {
        // Typed in Russian: translated first for every voice but the Russian one.
        {"Яхта Сирокко, место есть, причал номер пять. Приём.", "en", Fit::russian},
        {"Яхта Сирокко, место есть, причал номер пять. Приём.", "ru", Fit::fits},
        {"Вы поняли? Подъём!", "uk", Fit::russian},
        // Ukrainian without a letter of its own stays Ukrainian for its voice.
        {"Дякую.", "uk", Fit::fits},
        {"Прошу разрешения на вход", "uk", Fit::fits},
        {"Прошу разрешения на вход", "el", Fit::russian},
        {"Вас понял, позывной UA1234", "de", Fit::russian},  // a Latin call sign inside
        {"Вас понял, позывной UA1234", "ru", Fit::fits},
        // Ukrainian is not Russian: its own voice reads it, no other.
        {"Прошу дозволу на вхід до марини.", "uk", Fit::fits},
        {"Прошу дозволу на вхід до марини.", "en", Fit::foreign},
        {"Прошу дозволу на вхід до марини.", "ru", Fit::foreign},
        // Latin voices take Latin letters only, with their own accents.
        {"Request permission to enter the marina. Over.", "en", Fit::fits},
        {"Bitte um Erlaubnis zur Einfahrt, Größe 12 m.", "de", Fit::fits},
        {"Marinaya giriş izni istiyorum.", "tr", Fit::fits},
        {"This is yacht Аврора, over.", "en", Fit::foreign},  // a Cyrillic name inside
        {"Εδώ το σκάφος Aurora", "en", Fit::foreign},
        {"Request permission to enter", "ru", Fit::foreign},
        // Greek takes Latin names beside its own letters, but not Latin alone.
        {"Εδώ το σκάφος Aurora", "el", Fit::fits},
        {"This is yacht Aurora", "el", Fit::foreign},
        // Mostly Latin with one Cyrillic word is not Russian.
        {"Marina Frapa, this is Чайка", "en", Fit::foreign},
        // Figures and signs alone fit every voice; nothing to read is no objection either.
        {"12:30, 045°, 5.5", "en", Fit::fits},
        {"12:30, 045°, 5.5", "ru", Fit::fits},
        {"", "en", Fit::fits},
        // A code outside the language table is taken as Latin.
        {"Hello", "xx", Fit::fits},
        {"Привет", "xx", Fit::russian},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.lang);
        EXPECT_EQ(TextLanguage::fit(QString::fromUtf8(c.text), QString::fromLatin1(c.lang)), c.fit);
    }
}

TEST(TextLanguage, EveryLanguageOfTheTableHasTheScriptItsTemplatesAreWrittenIn) {
    // Each language's own name for itself, written in its script (the table names them all in
    // Russian, for the window).
    const QHash<QString, QString> ownNames = {
        {"ru", "Русский"},    {"en", "English"}, {"es", "Español"},    {"it", "Italiano"},
        {"fr", "Français"},   {"de", "Deutsch"}, {"pt", "Português"},  {"el", "Ελληνικά"},
        {"hr", "Hrvatski"},   {"tr", "Türkçe"},  {"nl", "Nederlands"}, {"pl", "Polski"},
        {"uk", "Українська"},
    };
    for (const Lang& lang : Langs::all()) {
        SCOPED_TRACE(lang.code.toStdString());
        ASSERT_TRUE(ownNames.contains(lang.code)) << "a language new to this test";
        const QString name = ownNames.value(lang.code);
        EXPECT_EQ(name.at(0).script(), TextLanguage::script(lang.code)) << name.toStdString();
    }
}
