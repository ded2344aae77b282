// Language packs on AppState: the pairs the settings need, the table read through the
// translator, and preparing a pair by downloading its missing packs from a loopback server.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "adapters/translator.h"
#include "core/app_state.h"
#include "core/core_fixture.h"
#include "packs/pack_store.h"
#include "support/file_contents.h"
#include "support/http_test_server.h"
#include "support/pack_fixtures.h"
#include "support/qt_printers.h"
#include "support/qt_wait.h"

using namespace quorvane;
using namespace quorvane::test;
using quorvane::testing::HttpRoute;
using quorvane::testing::HttpTestServer;
using namespace std::chrono_literals;

namespace {

// The tests store the two languages, start an AppState with a chosen catalogue and packs on disk,
// and check the pairs it needs, its table and its status line. served() makes a catalogue entry
// and the matching server route in one step, so address, size and checksum agree unless a case
// wants otherwise. A preparation runs in the background and is over when prepConfig is empty; the
// table is refreshed apart from that, so it gets a wait of its own. Translations go through the
// state's real translator, which shows whether the packs on disk are in use.
QByteArray sha256(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Turns pairs into strings such as "en>ru", so that a failed comparison reads plainly. The order
// counts.
QStringList keys(const QList<LangPair>& pairs) {
    QStringList out;
    for (const LangPair& p : pairs) out << p.key();
    return out;
}

// A row becomes its pair, its state and a plus sign when it is installed, as in "en>ru установлен
// +". One comparison thus covers all three and the order of the rows.
QStringList rows(const QList<PackRow>& table) {
    QStringList out;
    for (const PackRow& r : table) {
        out << r.id() + QLatin1Char(' ') + r.state +
                   (r.installed ? QStringLiteral(" +") : QString());
    }
    return out;
}

class Packs : public AppStateTest {
  protected:
    // Languages are stored before the state is made, because the first table is computed from
    // them. No catalogue leaves the built-in one in use; an empty PackCatalog is something else, a
    // catalogue that offers nothing.
    std::unique_ptr<AppState> appWith(const QString& airLang, const QString& myTarget,
                                      std::optional<PackCatalog> catalog = std::nullopt) {
        storeSetting("airLang", airLang);
        storeSetting("myTarget", myTarget);
        AppState::Options options = isolatedOptions();
        options.packCatalog = std::move(catalog);
        return makeApp(std::move(options));
    }
    // A catalogue entry served by the test server.
    PackEntry served(const QString& from, const QString& to, std::optional<QByteArray> body = {},
                     std::optional<QByteArray> checksum = {}) {
        // Without a body the route serves a real archive of the pair. Size and checksum are worked
        // out from the bytes served, so they disagree with the download just when the caller
        // passes a checksum of its own.
        const QByteArray data = body.value_or(fileContents(packArchive(from, to)));
        const QByteArray path = QStringLiteral("/packs/%1_%2.argosmodel").arg(from, to).toUtf8();
        server.serve(path, HttpRoute::file(data));
        return {{from, to},
                "1.0",
                {server.url(path).toString()},
                data.size(),
                checksum.value_or(sha256(data))};
    }
    QString translated(AppState& app, const char* from, const char* to) {
        return errorOrResult([&] {
            return resultOf(app.translator().translate(QStringLiteral("Hello, marina"),
                                                       Langs::find(from), Langs::find(to)));
        });
    }
    // Turns an exception into text beginning with "error: ", so a test can check success and
    // failure alike by looking at the start of one string.
    static QString errorOrResult(const std::function<QString()>& run) {
        try {
            return run();
        } catch (const std::exception& e) {
            return QStringLiteral("error: ") + QString::fromUtf8(e.what());
        }
    }

    // As a member of the fixture it outlives the states, which are local to the test bodies.
    HttpTestServer server;
};

TEST_F(Packs, RequiredPairsFollowTheLanguageSettings) {
    const auto app = appWith("auto", "en");
    struct Case {
        const char* air;
        const char* target;
        QStringList pairs;
    };
    // The pairs are air language to Russian, Russian to the target, and the target back to
    // Russian; a pair from ru to ru is left out and a repeated one appears once. With es and en
    // all three remain: es>ru, ru>en, en>ru. With en and en the third equals the first and is
    // dropped. "auto" counts as English.
    const Case cases[] = {
        {"auto", "en", {"en>ru", "ru>en"}},
        {"es", "en", {"es>ru", "ru>en", "en>ru"}},
        {"en", "en", {"en>ru", "ru>en"}},
        {"ru", "ru", {}},
        {"ru", "de", {"ru>de", "de>ru"}},
        {"auto", "ru", {"en>ru"}},
        {"xx", "en", {"xx>ru", "ru>en", "en>ru"}},
        {"Auto", "RU", {"Auto>ru", "ru>RU", "RU>ru"}},  // codes compare exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.air) + "/" + c.target);
        // One state serves all the cases, since requiredPairs() follows the settings as they are
        // at the moment.
        app->settings().set(Setting::airLang, c.air);
        app->settings().set(Setting::myTarget, c.target);
        EXPECT_EQ(keys(app->requiredPairs()), c.pairs);
    }
    // An unknown code still makes a pair, named by its upper-cased code.
    app->settings().set(Setting::airLang, "xx");
    EXPECT_EQ(app->requiredPairs().first().from.name, QStringLiteral("XX"));
}

TEST_F(Packs, TheTableShowsWhatTheStoreHas) {
    installPack(packsRoot(home), "en", "ru");
    const auto app = appWith("auto", "en");
    EXPECT_EQ(rows(app->working().packStatus),
              (QStringList{"en>ru установлен +", "ru>en нужно скачать"}));

    QSignalSpy table(app.get(), &AppState::packStatusChanged);
    app->settings().set(Setting::airLang, "xx");
    ASSERT_TRUE(waitForSignals(table, 1));
    EXPECT_EQ(
        rows(app->working().packStatus),
        (QStringList{"xx>ru не поддерживается", "ru>en нужно скачать", "en>ru установлен +"}));
    // A pair without a pack of its own goes through English: de>ru needs de>en (in the
    // catalogue) and en>ru (installed).
    app->settings().set(Setting::airLang, "de");
    // The count is the total since the spy was made, so 2 means one more table after the one
    // awaited above.
    ASSERT_TRUE(waitForSignals(table, 2));
    EXPECT_EQ(rows(app->working().packStatus).first(), QStringLiteral("de>ru нужно скачать"));

    // Two changes in a row: the table is that of the last settings, and the slower refresh
    // of the first change does not bring back its stale rows afterwards.
    app->settings().set(Setting::airLang, "ru");
    app->settings().set(Setting::myTarget, "ru");
    // With ru on both sides no pair is needed, so the table is empty at once and there is nothing
    // to look up.
    EXPECT_TRUE(app->working().packStatus.isEmpty());
    // Time for the refresh begun by the first change to come back, if its rows were still let in.
    runEventLoopFor(300ms);
    EXPECT_TRUE(app->working().packStatus.isEmpty())
        << rows(app->working().packStatus).join(", ").toStdString();
    // The future of a refresh ends once the table is assigned.
    app->settings().set(Setting::myTarget, "en");
    const QFuture<void> refresh = app->refreshPackStatus();
    ASSERT_TRUE(waitFor(refresh));
    EXPECT_EQ(rows(app->working().packStatus),
              (QStringList{"ru>en нужно скачать", "en>ru установлен +"}));
}

TEST_F(Packs, ShippedPacksAreMarkedAsDemoPacksAndTheUsersOwnWins) {
    QTemporaryDir shipped;
    quorvane::testing::placePack(shipped.path(), {QStringLiteral("en"), QStringLiteral("ru")},
                                 "model");
    quorvane::testing::placePack(shipped.path(), {QStringLiteral("ru"), QStringLiteral("en")},
                                 "model");
    // ru>en now exists in both places, while en>ru has just the shipped pack. The two rows below
    // show one case each.
    installPack(packsRoot(home), "ru", "en");
    storeSetting("airLang", "auto");
    storeSetting("myTarget", "en");
    AppState::Options options = isolatedOptions();
    options.bundledPacksRoot = shipped.path();
    const auto app = makeApp(std::move(options));
    ASSERT_EQ(rows(app->working().packStatus),
              (QStringList{"en>ru демо-пакет +", "ru>en установлен +"}));
    EXPECT_TRUE(app->working().packStatus.at(0).demo);
    EXPECT_FALSE(app->working().packStatus.at(1).demo);
    // A pair through English counts as demo when a shipped pack serves one of its hops.
    installPack(packsRoot(home), "de", "en");
    // The new pack was put on disk behind the state's back; the change of language is what makes
    // the state look again.
    app->settings().set(Setting::airLang, "de");
    ASSERT_TRUE(waitUntil([&] {
        return rows(app->working().packStatus).value(0) == "de>ru демо-пакет +";
    })) << rows(app->working().packStatus).join(", ").toStdString();
}

TEST_F(Packs, PreparingADemoPairReplacesTheShippedPackWithTheCataloguesOne) {
    QTemporaryDir shipped;
    // Another network than the catalogue's: the two translate differently.
    quorvane::testing::generatePack(shipped.filePath("en_ru"),
                                    {"--from-code", "en", "--to-code", "ru", "--seed", "5"});
    storeSetting("airLang", "en");
    storeSetting("myTarget", "ru");
    AppState::Options options = isolatedOptions();
    options.bundledPacksRoot = shipped.path();
    options.packCatalog = PackCatalog({served("en", "ru")});
    const auto app = makeApp(std::move(options));
    ASSERT_EQ(rows(app->working().packStatus), QStringList{"en>ru демо-пакет +"});
    // Translating now brings the demo model into memory, which the check after the replacement
    // depends on.
    const QString demo = translated(*app, "en", "ru");
    // Needed for the comparison at the end: two differing error texts would otherwise pass as two
    // differing translations.
    ASSERT_FALSE(demo.startsWith("error")) << demo.toStdString();

    app->preparePack(Langs::find("en"), Langs::find("ru"));
    // First the preparation ends, then the refreshed table arrives. Checking the table right after
    // the first wait could still meet the old rows.
    ASSERT_TRUE(waitUntil([&] { return !app->working().prepConfig; }, 60s));
    ASSERT_TRUE(waitUntil([&] {
        return rows(app->working().packStatus) == QStringList{"en>ru установлен +"};
    })) << rows(app->working().packStatus).join(", ").toStdString()
        << " / " << app->working().status.toStdString();
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(packsRoot(home) + "/en_ru/model/model.bin"));
    // The next translation uses the new pack, not the demo model still in memory.
    const QString real = translated(*app, "en", "ru");
    EXPECT_FALSE(real.startsWith("error")) << real.toStdString();
    EXPECT_NE(real, demo);
    // The shipped pack is left as it was.
    EXPECT_TRUE(QFileInfo::exists(shipped.filePath("en_ru/model/model.bin")));
}

TEST_F(Packs, PreparingAPairDownloadsAndInstallsEveryMissingPackOfItsRoute) {
    installPack(packsRoot(home), "en", "ru");  // de>ru goes through English
    // The catalogue offers more than the route needs: en>ru is already installed, and ru>en is not
    // part of the way from de to ru.
    const auto app = appWith(
        "de", "ru", PackCatalog({served("de", "en"), served("en", "ru"), served("ru", "en")}));
    ASSERT_EQ(rows(app->working().packStatus), QStringList{"de>ru нужно скачать"});
    // With en>ru alone the route has a gap, so the translation fails before the preparation and
    // works after it.
    EXPECT_TRUE(translated(*app, "de", "ru").startsWith("error: Нет языкового пакета"));

    QList<double> progress;
    QObject::connect(app.get(), &AppState::packProgressChanged,
                     [&](std::optional<double> p) { progress << p.value_or(-1); });
    const LangPair pair{Langs::find("de"), Langs::find("ru")};
    app->preparePack(pair.from, pair.to);
    // Set within the call, so a second request can be recognised and ignored from then on.
    EXPECT_EQ(app->working().prepConfig, std::optional<LangPair>(pair));
    app->preparePack(Langs::find("ru"), Langs::find("en"));  // ignored while one runs
    EXPECT_EQ(app->working().prepConfig, std::optional<LangPair>(pair));
    ASSERT_TRUE(waitUntil([&] { return !app->working().prepConfig; }, 60s));
    ASSERT_TRUE(waitUntil([&] {
        return rows(app->working().packStatus) == QStringList{"de>ru установлен +"};
    })) << rows(app->working().packStatus).join(", ").toStdString()
        << " / " << app->working().status.toStdString();
    EXPECT_FALSE(app->working().packProgress);
    ASSERT_GE(progress.size(), 3);
    EXPECT_EQ(progress.first(), 0.0);
    EXPECT_EQ(progress.last(), -1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1));
    // Only the missing pack was fetched, and its archive does not linger.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().path, QByteArray("/packs/de_en.argosmodel"));
    EXPECT_TRUE(QDir(packsRoot(home) + "/../PackDownloads")
                    .entryList(QDir::Files | QDir::NoDotAndDotDot)
                    .isEmpty());
    EXPECT_FALSE(translated(*app, "de", "ru").startsWith("error"));
}

TEST_F(Packs, AFailedPreparationLeavesWhatWasInstalledWorking) {
    installPack(packsRoot(home), "en", "ru");
    const QByteArray good = fileContents(packArchive("de", "en"));
    struct Case {
        const char* name;
        std::function<PackEntry()> entry;  // serves the pack as the case needs
        QString contains;
    };
    const QString store = packsRoot(home);
    // Taken once before the loop and compared after each case, so leftovers of an earlier case
    // would show as well.
    const QStringList before = quorvane::testing::snapshot(store);
    // Each case breaks another step. The wrong checksum has the right length, 64 characters, but
    // does not match the good bytes. The missing file has a path that is not served. The last body
    // starts like a zip file and matches its checksum, as that is worked out from the same bytes,
    // so it gets through the check and fails when it is opened.
    const Case cases[] = {
        {"wrong checksum", [&] { return served("de", "en", good, QByteArray(64, 'a')); },
         "SHA-256"},
        {"missing file",
         [&] {
             PackEntry e = served("de", "en");
             e.urls = {server.url("/packs/none.argosmodel").toString()};
             return e;
         },
         "404"},
        {"not a pack", [&] { return served("de", "en", QByteArray("PK\x03\x04 broken")); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry is made now, not in the table: the cases share the path of de_en, and serving
        // there replaces the route of the case before. Each case also gets a new state on the same
        // store.
        const auto app = appWith("de", "ru", PackCatalog({c.entry()}));
        app->preparePack(Langs::find("de"), Langs::find("ru"));
        ASSERT_TRUE(waitUntil([&] { return !app->working().prepConfig; }, 60s));
        EXPECT_TRUE(app->working().status.startsWith(QStringLiteral("Языковой пакет: ")))
            << app->working().status.toStdString();
        EXPECT_TRUE(app->working().status.contains(c.contains))
            << app->working().status.toStdString();
        EXPECT_FALSE(app->working().packProgress);
        // The pair still waits for its download, so the failed pack was not taken for an installed
        // one.
        ASSERT_TRUE(waitUntil(
            [&] { return rows(app->working().packStatus) == QStringList{"de>ru нужно скачать"}; }));
        // The store is as it was, and the pack that was there still translates.
        EXPECT_EQ(quorvane::testing::snapshot(store), before);
        EXPECT_FALSE(translated(*app, "en", "ru").startsWith("error"));
    }
}

TEST_F(Packs, TheCatalogueFromTheSettingsReplacesTheOneInUseOnlyWhenSound) {
    const QByteArray good =
        R"({"format": 1, "packs": [{"from": "de", "to": "en", "version": "1.0", "urls":
        ["https://packs.example/de_en.argosmodel"], "size": 1000, "sha256":
        "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}]})";
    QByteArray bad = good;
    // Changes one field alone, so the refusal can come from nothing else. "../de" is no language
    // code, and in a folder name made from the pair it would lead out of the store.
    bad.replace(R"("from": "de")", R"("from": "../de")");
    server.serve("/good.json", HttpRoute::file(good));
    server.serve("/bad.json", HttpRoute::file(bad));
    installPack(packsRoot(home), "en", "ru");  // de>ru goes through English

    // A catalogue without de>en: the pair cannot be had until the refreshed one arrives.
    storeSetting("packCatalogURL", QString::fromLatin1(server.origin() + "/bad.json"));
    // The empty catalogue stands in for the built-in one, so whatever becomes available later must
    // come from the address in the settings.
    auto app = appWith("de", "ru", PackCatalog());
    ASSERT_TRUE(waitUntil([&] { return app->working().status.startsWith("каталог пакетов"); }, 10s))
        << app->working().status.toStdString();
    EXPECT_EQ(app->working().status,
              QStringLiteral("каталог пакетов не обновлён, остаётся встроенный: "
                             "пакет №1: недопустимая пара языков «../de» → «en»"));
    // Time for the table to change if the refused catalogue had been taken over after all.
    runEventLoopFor(100ms);
    EXPECT_EQ(rows(app->working().packStatus), QStringList{"de>ru не поддерживается"});

    // The old state goes before the new address is stored and the next state made, so two states
    // do not share the settings, and the new one starts with the good address.
    app.reset();
    storeSetting("packCatalogURL", QString::fromLatin1(server.origin() + "/good.json"));
    app = appWith("de", "ru", PackCatalog());
    // "To be downloaded" instead of "not supported" shows that the new catalogue is in use: it
    // brings de>en, and en>ru is already on disk. The pack itself is not fetched here.
    ASSERT_TRUE(waitUntil(
        [&] { return rows(app->working().packStatus) == QStringList{"de>ru нужно скачать"}; }, 10s))
        << rows(app->working().packStatus).join(", ").toStdString() << " / "
        << app->working().status.toStdString();
}

TEST_F(Packs, APairNoPackServesIsRefusedPlainly) {
    const auto app = appWith("xx", "ru");
    app->preparePack(Langs::find("xx"), Langs::find("ru"));
    // A refusal ends like any other preparation, with prepConfig empty and the reason in the
    // status. The unknown language appears there by its upper-cased code, XX.
    ASSERT_TRUE(waitUntil([&] { return !app->working().prepConfig; }, 10s));
    EXPECT_EQ(app->working().status,
              QStringLiteral("Языковой пакет: для пары XX → Русский нет пакета в каталоге"));
    EXPECT_TRUE(server.requests().isEmpty());
}

}  // namespace
