// Cyrillic names in Latin letters by ICAO Doc 9303.

#include <gtest/gtest.h>

#include "language/transliteration.h"

using namespace quorvane;

TEST(Transliteration, Icao9303Table) {
    const std::pair<const char*, const char*> cases[] = {
        // Every letter of the Russian alphabet, lower and upper case.
        {"абвгдеёжзийклмнопрстуфхцчшщъыьэюя", "abvgdeezhziiklmnoprstufkhtschshshchieyeiuia"},
        {"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ", "ABVGDEEZHZIIKLMNOPRSTUFKHTSCHSHSHCHIEYEIUIA"},
        // The Ukrainian and Belarusian letters of the table.
        {"ґєіїў", "gieiiu"},
        // Names as skippers type them: capitals follow the word.
        {"Сирокко", "Sirokko"},
        {"Жемчужина", "Zhemchuzhina"},
        {"ЖЕМЧУЖИНА", "ZHEMCHUZHINA"},
        {"Щука", "Shchuka"},
        {"Юнона", "Iunona"},
        {"Ясная Поляна", "Iasnaia Poliana"},
        {"Чайка", "Chaika"},
        {"Хабаровск", "Khabarovsk"},
        {"Царица", "Tsaritsa"},
        {"Подъём", "Podieem"},
        {"Ёлка", "Elka"},
        {"Эра", "Era"},
        {"Ель", "El"},
        {"Ж", "Zh"},
        {"ЖЖ", "ZHZH"},
        {"Сплит", "Split"},
        {"Україна", "Ukraina"},
        // What is not Cyrillic stays: Latin names, figures, signs, a Latin call sign.
        {"Аврора-2", "Avrora-2"},
        {"Aurora", "Aurora"},
        {"Святой Пётр, UA1234", "Sviatoi Petr, UA1234"},
        {"Marina Kaštela", "Marina Kaštela"},
        {"", ""},
    };
    for (const auto& [cyrillic, latin] : cases) {
        SCOPED_TRACE(cyrillic);
        EXPECT_EQ(Transliteration::icao9303(QString::fromUtf8(cyrillic)), QString::fromUtf8(latin));
    }
}
