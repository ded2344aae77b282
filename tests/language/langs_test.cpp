/*
 * Pins the language table and the lookup by code: the rows with their order, the record built for
 * a code the table lacks, equality and hashing, and one shared table across threads. The literal
 * list in the first test anchors the content, since the later tests take their rows from
 * Langs::all() itself. Adding or moving a row therefore means changing that list and the counts 13
 * and 14 below.
 */
#include "language/langs.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QThread>

#include <array>
#include <memory>

#include "support/qt_printers.h"

using quorvane::Lang;
namespace Langs = quorvane::Langs;

namespace {

Lang lang(const char* code, const char* name, const char* locale) {
    return Lang{QString::fromUtf8(code), QString::fromUtf8(name), QString::fromUtf8(locale)};
}

}  // namespace

TEST(Langs, TableHoldsThirteenRowsInOrder) {
    const QList<Lang> expected = {
        lang("ru", "Русский", "ru-RU"),       lang("en", "Английский", "en-GB"),
        lang("es", "Испанский", "es-ES"),     lang("it", "Итальянский", "it-IT"),
        lang("fr", "Французский", "fr-FR"),   lang("de", "Немецкий", "de-DE"),
        lang("pt", "Португальский", "pt-PT"), lang("el", "Греческий", "el-GR"),
        lang("hr", "Хорватский", "hr-HR"),    lang("tr", "Турецкий", "tr-TR"),
        lang("nl", "Нидерландский", "nl-NL"), lang("pl", "Польский", "pl-PL"),
        lang("uk", "Украинский", "uk-UA"),
    };
    EXPECT_EQ(Langs::all(), expected);
}

TEST(Langs, FindReturnsTheTableRow) {
    for (const Lang& row : Langs::all())
        EXPECT_EQ(Langs::find(row.code), row) << row.code.toStdString();
    EXPECT_EQ(Langs::find("ru"), Langs::all().first());
    EXPECT_EQ(Langs::find("uk"), Langs::all().last());
}

TEST(Langs, UnknownCodesYieldARecordBuiltFromTheCode) {
    struct Case {
        const char* code;
        Lang expected;
    };
    // The name is the code in upper case, while code and locale repeat it untouched: "ja" gives
    // "JA" as name and "ja" as locale.
    const std::array cases = {
        Case{"auto", lang("auto", "AUTO", "auto")},
        Case{"EN", lang("EN", "EN", "EN")},  // case-sensitive: not the English row
        Case{"", lang("", "", "")},
        Case{" en", lang(" en", " EN", " en")},  // no trimming
        Case{"ja", lang("ja", "JA", "ja")},
    };
    for (const Case& c : cases) EXPECT_EQ(Langs::find(c.code), c.expected) << c.code;
}

TEST(Langs, EqualityAndHashCoverAllFields) {
    const Lang a = lang("en", "Английский", "en-GB");
    EXPECT_EQ(a, lang("en", "Английский", "en-GB"));
    EXPECT_NE(a, lang("en", "Englisch", "en-GB"));
    EXPECT_NE(a, lang("en", "Английский", "en-US"));
    EXPECT_EQ(qHash(a), qHash(lang("en", "Английский", "en-GB")));
    QSet<Lang> set(Langs::all().begin(), Langs::all().end());
    // The code "en" is in the set already, but the name differs, so this counts as a new element:
    // 13 rows plus one make 14.
    set.insert(lang("en", "Englisch", "en-GB"));
    EXPECT_EQ(set.size(), 14);
}

TEST(Langs, ConcurrentFirstUseSeesOneTable) {
    // Whichever thread gets there first builds the table; all see the same object.
    std::array<const QList<Lang>*, 8> seen{};
    std::vector<std::unique_ptr<QThread>> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes its own slot, so no lock is needed. A slot left unfilled stays null
        // and fails the comparison below.
        threads.emplace_back(QThread::create([&seen, i] { seen[i] = &Langs::all(); }));
        threads.back()->start();
    }
    for (auto& t : threads) t->wait();
    for (const auto* table : seen) EXPECT_EQ(table, &Langs::all());
    EXPECT_EQ(Langs::all().size(), 13);
}
