/*
 * Checks the built-in pack catalogue and the parsing of catalogue JSON. Parsing is strict about
 * the document and lenient about its items: a wrong outer shape gives no catalogue and an error
 * text, while a bad item is dropped or loses only its bad field.
 */
#include "packs/pack_catalog.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(PackCatalog, BuiltInCopyListsTheEnglishCentredPacks) {
    const PackCatalog& catalog = PackCatalog::builtIn();
    EXPECT_EQ(catalog.entries().size(), 22);
    // find returns a pointer that is null for an unlisted pair, so the test has to stop here
    // before reading through it.
    const PackEntry* enRu = catalog.find({QStringLiteral("en"), QStringLiteral("ru")});
    ASSERT_NE(enRu, nullptr);
    EXPECT_EQ(enRu->version, QStringLiteral("1.9"));
    EXPECT_EQ(enRu->size, 195746693);
    EXPECT_TRUE(enRu->sha256.isEmpty());
    EXPECT_EQ(
        enRu->urls,
        QStringList{QStringLiteral("https://argos-net.com/v1/translate-en_ru-1_9.argosmodel")});
    EXPECT_FALSE(catalog.contains({QStringLiteral("ru"), QStringLiteral("es")}));
    EXPECT_FALSE(catalog.contains({QStringLiteral("en"), QStringLiteral("hr")}));
    for (const PackEntry& entry : catalog.entries()) {
        EXPECT_TRUE(entry.pair.from == QLatin1String("en") || entry.pair.to == QLatin1String("en"))
            << entry.pair.key().toStdString();
    }
}

TEST(PackCatalog, KeepsWellFormedEntriesOnly) {
    // Two of the five items survive. The first loses the number among its URLs and gets its hash
    // in lower case; de to en stays although its size and hash are unusable. An unsafe code, a
    // missing "to" and a non-object are dropped.
    const QByteArray json = R"({"format": 1, "packs": [
        {"from": "en", "to": "de", "version": "1.0", "urls": ["https://a/x", 7],
         "size": 10, "sha256": "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789"},
        {"from": "../en", "to": "de"},
        {"from": "en"},
        {"from": "de", "to": "en", "size": -5, "sha256": "short"},
        "not an object"]})";
    QString error;
    const auto catalog = PackCatalog::parse(json, &error);
    ASSERT_TRUE(catalog.has_value()) << error.toStdString();
    ASSERT_EQ(catalog->entries().size(), 2);
    const PackEntry& first = catalog->entries().at(0);
    EXPECT_EQ(first.urls, QStringList{QStringLiteral("https://a/x")});
    EXPECT_EQ(first.size, 10);
    EXPECT_EQ(first.sha256, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
    const PackEntry& second = catalog->entries().at(1);
    // An unusable size becomes "unknown", not zero or -5.
    EXPECT_FALSE(second.size.has_value());
    EXPECT_TRUE(second.sha256.isEmpty());
}

TEST(PackCatalog, RefusesADocumentThatIsNoCatalogue) {
    for (const QByteArray& json :
         {QByteArray("not json"), QByteArray("[]"), QByteArray(R"({"packs": {}})"), QByteArray()}) {
        QString error;
        EXPECT_FALSE(PackCatalog::parse(json, &error).has_value()) << json.constData();
        EXPECT_FALSE(error.isEmpty());
    }
}

}  // namespace
}  // namespace quorvane
