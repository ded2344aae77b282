// The pack catalogue fetched from the settings' address: checked whole before it may replace
// the built-in one, against a real HTTP server on 127.0.0.1.

#include "packs/pack_catalog_refresh.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "support/http_test_server.h"
#include "support/qt_application.h"
#include "support/qt_printers.h"

QUORVANE_QT_APPLICATION(QCoreApplication);

namespace quorvane {
namespace {

using testing::HttpRoute;
using testing::HttpTestServer;

// Four copies of the 16 lower-case hex digits make the 64 characters of a SHA-256. The case
// matters: the accepted catalogue at the end of the first test passes this value in upper case and
// expects it back in lower case.
const QByteArray goodSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A catalogue of one entry, with `field` (a JSON member, or the whole entry) as given.
QByteArray catalogueWith(const QByteArray& entry) {
    // The argument is pasted between the brackets as it stands, so an empty one gives an empty
    // list and two entries joined by a comma give a list of two.
    return R"({"format": 1, "packs": [)" + entry + "]}";
}

// Only the two codes are put in quotes here. The version, addresses, size and checksum go in as
// raw JSON, so a caller brings the quotes itself and can also pass a value of the wrong type, such
// as null for the checksum or "1000" as text for the size.
QByteArray entry(const QByteArray& from = "en", const QByteArray& to = "ru",
                 const QByteArray& urls = R"(["https://packs.example/en_ru.argosmodel"])",
                 const QByteArray& size = "1000", const QByteArray& sha = '"' + goodSha + '"',
                 const QByteArray& version = R"("1.9")") {
    return R"({"from": ")" + from + R"(", "to": ")" + to + R"(", "version": )" + version +
           R"(, "urls": )" + urls + R"(, "size": )" + size + R"(, "sha256": )" + sha + "}";
}

// Each case spoils one thing in an otherwise acceptable document, so the reason found in the
// message shows which rule refused it. The accepted catalogue at the end guards against a check
// that refuses too much.
TEST(PackCatalogRefresh, AHostileCatalogueIsRefusedWhole) {
    const struct {
        const char* name;
        QByteArray json;
        // Matched as a substring. Where the position of the entry matters the text includes its
        // number, which counts from 1: in a good entry followed by a bad one, the bad one is №2.
        QString why;  // a part of the reason
    } cases[] = {
        {"../ in a code", catalogueWith(entry("../en")),
         "пакет №1: недопустимая пара языков «../en»"},
        {"a path as a code", catalogueWith(entry("en", "ru/../../x")), "недопустимая пара языков"},
        {"the same language twice", catalogueWith(entry("en", "en")), "недопустимая пара языков"},
        {"a path as the version",
         catalogueWith(
             entry("en", "ru", R"(["https://p/x"])", "1000", '"' + goodSha + '"', R"("../1")")),
         "недопустимая версия «../1»"},
        {"huge size", catalogueWith(entry("en", "ru", R"(["https://p/x"])", "1e15")),
         "недопустимый размер 1000000000000000"},
        {"negative size", catalogueWith(entry("en", "ru", R"(["https://p/x"])", "-5")),
         "недопустимый размер -5"},
        {"fractional size", catalogueWith(entry("en", "ru", R"(["https://p/x"])", "10.5")),
         "недопустимый размер"},
        {"size as text", catalogueWith(entry("en", "ru", R"(["https://p/x"])", R"("1000")")),
         "недопустимый размер"},
        {"short checksum",
         catalogueWith(entry("en", "ru", R"(["https://p/x"])", "1000", R"("abc123")")),
         "недопустимая SHA-256 «abc123»"},
        {"checksum with non-hex letters",
         catalogueWith(
             entry("en", "ru", R"(["https://p/x"])", "1000", '"' + QByteArray(64, 'g') + '"')),
         "недопустимая SHA-256"},
        {"no checksum", catalogueWith(entry("en", "ru", R"(["https://p/x"])", "1000", "null")),
         "недопустимая SHA-256"},
        {"plain http address",
         catalogueWith(entry("en", "ru", R"(["http://packs.example/x.argosmodel"])")),
         "адрес не разрешён: «http://packs.example/x.argosmodel»"},
        {"file address", catalogueWith(entry("en", "ru", R"(["file:///etc/passwd"])")),
         "адрес не разрешён: «file:///etc/passwd»"},
        {"no address", catalogueWith(entry("en", "ru", "[]")), "нужно от 1 до 8 адресов"},
        {"a pair twice", catalogueWith(entry() + "," + entry()),
         "пакет №2: пара en-ru указана дважды"},
        {"a good entry, then a bad one", catalogueWith(entry() + "," + entry("de", "e n")),
         "пакет №2: недопустимая пара языков"},
        {"not an object", catalogueWith(R"("en-ru")"), "пакет №1: не объект"},
        {"empty list", catalogueWith(""), "от 1 до 1000 пакетов, а не 0"},
        {"another format", R"({"format": 2, "packs": []})", "не каталог пакетов"},
        {"not JSON", "<html>captive portal</html>", "не JSON"},
        {"too long", QByteArray(PackCatalogRefresh::maxCatalogBytes + 1, ' '),
         "документ больше 1048576 байт"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        // One bad entry refuses the whole document. No catalogue made of the remaining good
        // entries comes back.
        EXPECT_FALSE(PackCatalogRefresh::check(c.json, &why).has_value());
        EXPECT_TRUE(why.contains(c.why)) << why.toStdString();
    }

    QString why;
    const auto good = PackCatalogRefresh::check(
        catalogueWith(entry() + "," +
                      entry("ru", "en", R"(["https://a/ru_en", "http://127.0.0.1:8080/ru_en"])",
                            "2147483648", '"' + goodSha.toUpper() + '"')),
        &why);
    ASSERT_TRUE(good.has_value()) << why.toStdString();
    ASSERT_EQ(good->entries().size(), 2);
    // 2 << 30 is 2147483648, the size given above. The shift is done on a qint64 because the
    // result does not fit in an int.
    EXPECT_EQ(good->entries().at(1).size, qint64(2) << 30);
    EXPECT_EQ(good->entries().at(1).sha256, goodSha);
}

class PackCatalogFetch : public ::testing::Test {
  protected:
    // A QTemporaryDir reports a failed creation only through isValid(). The fatal assertion here
    // keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(scratch.isValid()); }

    // The refresh's outcome: the catalogue, or the reason it was refused.
    std::pair<std::optional<PackCatalog>, QString> refresh(const QUrl& url) {
        // The job gets the scratch folder to work in, which is why the tests can look there for
        // leftovers. It is a local, so it lives until result() has returned or thrown.
        PackCatalogRefresh job(url, scratch.path());
        try {
            // A refusal comes out of result() as an exception. The pair turns it into a value, so
            // a test can examine either outcome without a try block of its own.
            return {job.start().result(), {}};
        } catch (const PackCatalogError& e) {
            return {std::nullopt, e.description()};
        }
    }

    QTemporaryDir scratch;
    HttpTestServer server;
};

TEST_F(PackCatalogFetch, AGoodCatalogueArrivesAndABadOneSaysWhy) {
    server.serve("/good.json", HttpRoute::file(catalogueWith(entry())));
    auto [catalog, why] = refresh(server.url("/good.json"));
    ASSERT_TRUE(catalog.has_value()) << why.toStdString();
    EXPECT_TRUE(catalog->contains({QStringLiteral("en"), QStringLiteral("ru")}));
    // The download has to be cleared away after a success too, not just after a refusal.
    EXPECT_EQ(QDir(scratch.path()).entryList(QDir::Files), QStringList{}) << "left behind";

    HttpRoute endless;
    endless.generatedLength = -1;
    endless.contentLength = -1;
    server.serve("/endless.json", endless);
    HttpRoute announcedHuge = HttpRoute::file(catalogueWith(entry()));
    // The body is still the small good catalogue, but 2^40 bytes are announced. A refusal for size
    // can therefore come only from the announced length, while the endless document has to be
    // stopped by what actually arrives.
    announcedHuge.contentLength = qint64(1) << 40;
    server.serve("/huge.json", announcedHuge);
    server.serve("/bad.json", HttpRoute::file(catalogueWith(entry("../en"))));

    const struct {
        const char* name;
        QUrl url;
        QString why;
    } cases[] = {
        {"endless document", server.url("/endless.json"), "больше предела в 1 МБ"},
        {"announced as huge", server.url("/huge.json"), "больше предела в 1 МБ"},
        {"a bad entry", server.url("/bad.json"), "пакет №1: недопустимая пара языков «../en»"},
        {"missing", server.url("/none.json"), "HTTP 404"},
        {"plain http elsewhere", QUrl("http://packs.example/catalog.json"),
         "адрес каталога не разрешён: http://packs.example/catalog.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Structured bindings cannot reuse the names catalog and why from above, so the refused
        // outcome gets names of its own.
        auto [refused, reason] = refresh(c.url);
        EXPECT_FALSE(refused.has_value());
        // Every refusal, whether from the address, the transfer or the check of the contents, has
        // to tell the user that the built-in catalogue stays in use. The specific cause is looked
        // for separately below.
        EXPECT_TRUE(reason.startsWith("каталог пакетов не обновлён, остаётся встроенный: "))
            << reason.toStdString();
        EXPECT_TRUE(reason.contains(c.why)) << reason.toStdString();
        EXPECT_EQ(QDir(scratch.path()).entryList(QDir::Files), QStringList{}) << "left behind";
    }
}

}  // namespace
}  // namespace quorvane
