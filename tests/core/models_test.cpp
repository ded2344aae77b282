// Model management on AppState: the start-up rescan and its automatic load, loading and its
// failures, the chosen root, and downloads from a loopback hub.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "core/app_state.h"
#include "core/core_fixture.h"
#include "models/model_store.h"
#include "support/http_test_server.h"
#include "support/qt_printers.h"
#include "support/qt_wait.h"
#include "support/steered_whisper_model.h"

using namespace quorvane;
using namespace quorvane::test;
using quorvane::testing::HttpRoute;
using quorvane::testing::HttpTestServer;
using namespace std::chrono_literals;

namespace {

// The tests put copies of a small generated model into folders below a temporary root, start an
// AppState on stored settings, and check which model it finds, loads and remembers. makeApp()
// returns after the start-up load, so its outcome is checked directly, while loads and downloads
// begun later are awaited through settled() or the working state. The download tests add a
// loopback server and store its address as the hub before the state is made. The bytes read here
// are kept for the whole run and serve both as placed files and as downloads, so a downloaded
// variant is a model that really loads.
QByteArray modelBytes() {
    static const QByteArray bytes = [] {
        QFile f(steeredWhisperModel("Hello.") + "/ggml-tiny.bin");
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }();
    return bytes;
}

class Models : public AppStateTest {
  protected:
    // The folder need not exist: nothing here creates it before placeModel() or a test does.
    QString root() const { return QDir(home.path()).filePath(QStringLiteral("models")); }
    // A model folder below the root holding the generated tiny model.
    QString placeModel(const QString& relative) {
        // The path is returned in its cleaned form because the tests compare it as a string with
        // the paths the state reports. The file is closed, and so fully written, when the function
        // returns.
        const QString folder = QDir(root()).filePath(relative);
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile f(folder + "/ggml-tiny.bin");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(modelBytes());
        return QDir::cleanPath(folder);
    }
    // Ready, failed and none all count as settled. Polling right after loadModel() is sound
    // because that call sets the loading state before it returns, so an older result is not taken
    // for the new one.
    static bool settled(const AppState& app) {
        return app.working().modelState.kind != ModelState::Kind::loading;
    }
    // The root must be stored first, since the scan at start-up already searches it.
    std::unique_ptr<AppState> appWithRoot() {
        storeSetting("modelsRoot", root());
        return makeApp();
    }
};

TEST_F(Models, StartUpLoadsTheRememberedModel) {
    placeModel("whisper-a");
    const QString b = placeModel("sub/whisper-b");
    // b is neither the first model found nor directly below the root, so loading it shows that the
    // remembered folder decides.
    storeSetting("modelFolder", b);
    const auto app = appWithRoot();
    EXPECT_EQ(app->working().discoveredModels,
              (QStringList{QDir(root()).filePath("whisper-a"), b}));
    // The shown name comes from the folder name: whisper-b becomes "Whisper b".
    EXPECT_EQ(app->working().modelState, ModelState::ready("Whisper b"));
    EXPECT_EQ(app->working().status, QStringLiteral("Модель Whisper b готова"));
    EXPECT_EQ(app->settings().modelFolder(), b);
}

TEST_F(Models, AForgottenModelGivesWayToTheFirstOneFound) {
    const QString a = placeModel("whisper-a");
    placeModel("whisper-b");
    // A folder that was never made, as if the model had been deleted since the last run.
    storeSetting("modelFolder", QDir(root()).filePath("whisper-gone"));
    const auto app = appWithRoot();
    EXPECT_EQ(app->working().modelState, ModelState::ready("Whisper a"));
    EXPECT_EQ(app->settings().modelFolder(), a);
    EXPECT_EQ(storedSetting("modelFolder").toString(), a);  // loading remembers it at once
}

TEST_F(Models, ARealModelPlacedBesideTheRememberedDemoIsLoadedAtStart) {
    // The shipped root holds the demo model, the user's root a model placed by hand.
    QTemporaryDir shipped;
    const QString demo = shipped.filePath("whisper-demo");
    QDir().mkpath(demo);
    // Both folders hold the same model bytes and either would load, so the choice cannot come from
    // a failed load. What differs is the names and the root each lies in.
    QFile::copy(steeredWhisperModel("Hello.") + "/ggml-tiny.bin", demo + "/ggml-demo.bin");
    const QString real = placeModel("whisper-base-q8_0");
    storeSetting("modelFolder", demo);
    storeSetting("modelsRoot", root());
    auto options = isolatedOptions();
    options.bundledModelsRoot = shipped.path();
    const auto app = makeApp(options);
    // The user's root is listed before the shipped one. The demo is still there to be loaded, but
    // it gives way although it was the remembered model.
    EXPECT_EQ(app->working().discoveredModels, (QStringList{real, QDir::cleanPath(demo)}));
    EXPECT_EQ(app->settings().text(Setting::modelFolder), real);
    EXPECT_EQ(app->working().modelState, ModelState::ready("Whisper base-q8_0"));
}

TEST_F(Models, NoModelAnywhereSaysSoAndLoadsNothing) {
    const auto app = appWithRoot();
    EXPECT_EQ(app->working().modelState, ModelState::none());
    EXPECT_TRUE(app->working().discoveredModels.isEmpty());
    EXPECT_EQ(app->working().status,
              QStringLiteral("Модель распознавания не найдена: откройте «Модели и языки»"));
    // Listening and recording need a ready model.
    app->toggleListening();
    // The refusal happens within the call, so the flag and the sentence can be checked without
    // waiting.
    EXPECT_FALSE(app->working().isListening);
    EXPECT_EQ(app->working().status,
              QStringLiteral("Сначала загрузите модель распознавания («Модели и языки»)"));
    app->toggleMyRecording();
    EXPECT_FALSE(app->working().isRecordingMine);
    EXPECT_FALSE(app->gate());
}

TEST_F(Models, ABrokenModelFailsWithARussianSentenceThatKeepsTheEnginesDetail) {
    // The state starts before the bad folder is made, so the start-up scan finds nothing and the
    // load below is the first one.
    const auto app = appWithRoot();
    const QString bad = QDir(root()).filePath("whisper-bad");
    ASSERT_TRUE(QDir().mkpath(bad));
    QFile f(bad + "/ggml-bad.bin");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a model at all");
    // Closing writes out the buffered text; without it the loader could meet an empty file.
    f.close();
    QSignalSpy states(app.get(), &AppState::modelStateChanged);
    app->loadModel(bad);
    EXPECT_EQ(app->working().modelState, ModelState::loading("Whisper bad"));
    EXPECT_EQ(app->working().status,
              QStringLiteral(
                  "Загружаю модель Whisper bad… (первый запуск может занять несколько минут)"));
    ASSERT_TRUE(waitUntil([&] { return settled(*app); }));
    ASSERT_EQ(app->working().modelState.kind, ModelState::Kind::failed);
    const QString description = app->working().modelState.text;
    // A Russian sentence, with the engine's own words kept.
    ASSERT_FALSE(description.isEmpty());
    EXPECT_EQ(description.at(0).script(), QChar::Script_Cyrillic) << description.toStdString();
    // The text written above does not begin with the signature the engine expects, which it
    // reports as "bad magic".
    EXPECT_TRUE(description.contains(QStringLiteral("bad magic"))) << description.toStdString();
    EXPECT_EQ(app->working().status, QStringLiteral("Не удалось загрузить модель: ") + description);

    // A folder without a model file says what it looked for.
    const QString empty = QDir(root()).filePath("empty");
    QDir().mkpath(empty);
    app->loadModel(empty);
    ASSERT_TRUE(waitUntil([&] { return settled(*app); }));
    EXPECT_EQ(app->working().modelState,
              ModelState::failed("В этой папке нет модели Whisper (ищу файл ggml-*.bin)"));
}

TEST_F(Models, OnlyTheLatestLoadDecidesTheModelState) {
    const QString good = placeModel("whisper-good");
    // The name sorts before whisper-good, but without a model file the folder is passed over at
    // start-up.
    const QString empty = QDir(root()).filePath("whisper-empty");
    QDir().mkpath(empty);
    const auto app = appWithRoot();
    ASSERT_EQ(app->working().modelState, ModelState::ready("Whisper good"));

    QList<ModelState> seen;
    // Connected after the start-up load, so the list begins with the two requests below.
    QObject::connect(app.get(), &AppState::modelStateChanged,
                     [&](const ModelState& s) { seen << s; });
    // The second request follows without a turn of the event loop, so the first is overtaken
    // before its result can be handled in the usual way.
    app->loadModel(empty);
    app->loadModel(good);
    ASSERT_TRUE(waitUntil([&] { return settled(*app); }));
    // Extra time for a late result of the overtaken load to show up, if it were let through.
    runEventLoopFor(200ms);
    // The empty folder fails at once on the loader thread; when that happened before the second
    // request attached its continuation, Qt ran the continuation on the spot and the failure
    // showed before that request (it was the latest then). Nothing of it may show after.
    if (seen.size() == 4 && seen.at(1).kind == ModelState::Kind::failed) seen.removeAt(1);
    EXPECT_EQ(seen, (QList<ModelState>{ModelState::loading("Whisper empty"),
                                       ModelState::loading("Whisper good"),
                                       ModelState::ready("Whisper good")}));

    // The other way round the state ends failed, and no earlier "ready" shows on the way.
    seen.clear();
    app->loadModel(good);
    app->loadModel(empty);
    ASSERT_TRUE(waitUntil([&] { return settled(*app); }));
    runEventLoopFor(200ms);
    // The three are loading good, loading empty and failed. A fourth would be the overtaken load's
    // "ready".
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen.last().kind, ModelState::Kind::failed);
    // The setting follows the latest request even though that load failed.
    EXPECT_EQ(app->settings().modelFolder(), empty);
}

TEST_F(Models, AChosenRootIsSearchedAndItsFirstModelLoaded) {
    const auto app = appWithRoot();
    app->chooseModelsRoot(QString());  // the dialog was cancelled
    // An empty path leaves the root as it was.
    EXPECT_EQ(app->settings().modelsRoot(), root());

    const QString nothing = QDir(home.path()).filePath("nothing");
    QDir().mkpath(nothing);
    app->chooseModelsRoot(nothing);
    // The root is taken over and stored although it holds no model; the status tells the user so,
    // and the model state stays at none.
    EXPECT_EQ(app->settings().modelsRoot(), nothing);
    EXPECT_EQ(storedSetting("modelsRoot").toString(), nothing);
    EXPECT_EQ(app->working().status,
              QStringLiteral("В этой папке нет модели Whisper (ищу файл ggml-*.bin)"));
    EXPECT_EQ(app->working().modelState, ModelState::none());

    // The user may pick a model folder itself.
    const QString model = placeModel("whisper-picked");
    app->chooseModelsRoot(model);
    EXPECT_EQ(app->working().discoveredModels, QStringList{model});
    ASSERT_TRUE(waitUntil([&] { return settled(*app); }));
    EXPECT_EQ(app->working().modelState, ModelState::ready("Whisper picked"));
    EXPECT_EQ(AppState::modelsRootDialogTitle(),
              QStringLiteral("Папка с моделями Whisper (или сама папка модели)"));
}

class ModelDownloads : public Models {
  protected:
    // The test framework runs SetUp after the fixture's members are built, so the server already
    // has its address. The settings must be in place before a test makes its state.
    void SetUp() override {
        storeSetting("hubEndpoint", QString::fromLatin1(server.origin()));
        storeSetting("modelRepository", "test/whisper");
    }
    // Built from the repository stored above and the variant's name: whisper-small-q8_0 is asked
    // for as ggml-small-q8_0.bin.
    static constexpr char path[] = "/test/whisper/resolve/main/ggml-small-q8_0.bin";
    QString variantFolder() const { return QDir(root()).filePath("whisper-small-q8_0"); }

    HttpTestServer server;
};

TEST_F(ModelDownloads, AVariantIsDownloadedListedAndLoaded) {
    const QByteArray data = modelBytes();
    HttpRoute route = HttpRoute::file(data);
    // The tag is the SHA-256 of the very bytes served, in quotes, so a comparison of the download
    // with it succeeds.
    route.header("X-Linked-Etag",
                 '"' + QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex() + '"');
    // Eighths sent 20 ms apart stretch the download over well over 100 ms. That gives several
    // progress steps and lets the second press fall into a running download.
    route.trickleBytes = data.size() / 8;
    route.trickleIntervalMs = 20;
    server.serve(path, route);
    const auto app = appWithRoot();
    QList<double> progress;
    // An absent progress is noted as -1, which no real fraction from 0 to 1 can be.
    QObject::connect(app.get(), &AppState::downloadProgressChanged,
                     [&](std::optional<double> p) { progress << p.value_or(-1); });

    app->downloadModel("whisper-small-q8_0");
    // The progress is 0 as soon as the call returns, which is also what marks a download as
    // running.
    EXPECT_EQ(app->working().downloadProgress, std::optional<double>(0.0));
    EXPECT_EQ(app->working().status, QStringLiteral("Скачиваю модель whisper-small-q8_0…"));
    app->downloadModel("whisper-small-q8_0");  // a second press while it runs: nothing
    ASSERT_TRUE(
        waitUntil([&] { return app->working().modelState.kind == ModelState::Kind::ready; }, 60s))
        << app->working().status.toStdString();
    EXPECT_EQ(app->working().modelState, ModelState::ready("Whisper small-q8_0"));
    EXPECT_EQ(app->settings().modelFolder(), variantFolder());
    EXPECT_TRUE(app->working().discoveredModels.contains(variantFolder()));
    EXPECT_FALSE(app->working().downloadProgress);
    EXPECT_EQ(server.requests().size(), 1) << "the second press started another download";
    // 0 first, rising fractions, absent at the end, and nothing after the end.
    ASSERT_GE(progress.size(), 3);
    EXPECT_EQ(progress.first(), 0.0);
    EXPECT_EQ(progress.last(), -1.0);
    // The last element is the -1 that marks the end, so it is left out of the order check. Equal
    // neighbours are allowed.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1));
    runEventLoopFor(200ms);
    EXPECT_EQ(progress.last(), -1.0);
    EXPECT_FALSE(app->working().downloadProgress);
}

TEST_F(ModelDownloads, ACancelledDownloadIsNoModelAndTheNextOneResumes) {
    const QByteArray data = modelBytes();
    // A tagged file: a part is only continued against the tag it was fetched under.
    HttpRoute slow = HttpRoute::file(data).header("ETag", "\"v1\"");
    // 64 KiB every 50 ms is about 1.25 MiB a second, slow enough to cancel in the middle.
    slow.trickleBytes = 64 * 1024;
    slow.trickleIntervalMs = 50;
    server.serve(path, slow);
    const auto app = appWithRoot();
    app->downloadModel("whisper-small-q8_0");
    // Past 5 % some bytes have surely arrived, so there is a part to keep. An absent progress
    // counts as 0 and cannot end the wait early.
    ASSERT_TRUE(waitUntil([&] { return app->working().downloadProgress.value_or(0) > 0.05; }, 30s));
    app->cancelDownload();
    ASSERT_TRUE(waitUntil([&] { return !app->working().downloadProgress; }, 10s));
    // A cancelled download ends with the same opening words as a failed one.
    EXPECT_TRUE(app->working().status.startsWith(QStringLiteral("Не удалось скачать: ")))
        << app->working().status.toStdString();
    // The half download is kept for a resume, but it is no model folder.
    EXPECT_TRUE(QFile::exists(variantFolder() + "/ggml-small-q8_0.bin.part"));
    EXPECT_FALSE(ModelStore::isModelFolder(variantFolder()));
    // Even a new scan passes over the folder: the scan looks for ggml-*.bin, and the file's name
    // ends in .part.
    app->rescanModels(false);
    EXPECT_FALSE(app->working().discoveredModels.contains(variantFolder()));
    EXPECT_EQ(app->working().modelState, ModelState::none());

    // Cleared so that the first request seen below is the one that resumes. The new route sends at
    // full speed but keeps the tag "v1", without which the part would not be continued.
    server.clearRequests();
    server.serve(path, HttpRoute::file(data).header("ETag", "\"v1\""));
    app->downloadModel("whisper-small-q8_0");
    ASSERT_TRUE(
        waitUntil([&] { return app->working().modelState.kind == ModelState::Kind::ready; }, 60s))
        << app->working().status.toStdString();
    ASSERT_FALSE(server.requests().isEmpty());
    // A Range header asks for the rest of the file; a fresh start would come without one.
    EXPECT_TRUE(server.requests().first().range.startsWith("bytes=")) << "not resumed";
}

TEST_F(ModelDownloads, FailuresEndTheDownloadWithTheirReason) {
    const auto app = appWithRoot();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* variant;
        QString contains;
    };
    const Case cases[] = {
        {"missing file", [&] { server.serve(path, HttpRoute::error(404, "no such file")); },
         "whisper-small-q8_0", "404"},
        {"plain http to a remote host", [] { storeSetting("hubEndpoint", "http://example.com"); },
         "whisper-small-q8_0", ""},
        {"unknown variant", [] {}, "whisper-huge", "whisper-huge"},
    };
    // All cases run on one state and in this order. The address stored by the second case is still
    // in force for the third.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        app->downloadModel(c.variant);
        ASSERT_TRUE(waitUntil([&] { return !app->working().downloadProgress; }, 20s));
        EXPECT_TRUE(app->working().status.startsWith(QStringLiteral("Не удалось скачать: ")))
            << app->working().status.toStdString();
        EXPECT_TRUE(app->working().status.contains(c.contains))
            << app->working().status.toStdString();
        EXPECT_EQ(app->working().modelState, ModelState::none());
    }
    // The refused endpoint was never contacted, and nothing looks like a model.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(ModelStore::isModelFolder(variantFolder()));
}

}  // namespace
