#include "cli/self_test_report.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include "language/pack_fixtures.h"
#include "language/pack_store.h"
#include "language/qt_printers.h"

namespace quorvane {
namespace {

const QString noPack = QStringLiteral(
    "translate error: Нет языкового пакета English → Русский. Откройте «Модели и языки» и "
    "скачайте его (один раз, нужен интернет).");

class SelfTestReportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "self_test_report_test";
            static char* argv[] = {name, nullptr};
            app = new QCoreApplication(argc, argv);
        }
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
    }

    void SetUp() override {
        // The report looks for packs where the program keeps them: below the user's data folder.
        savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", savedDataHome); }

    QString userPacks() const { return home.filePath(QStringLiteral("Quorvane/Packs")); }

    // The lines the report prints when called, as in the self-test, on a background thread
    // while the main thread runs its event loop.
    QStringList report(const QString& text, const QString& code,
                       const std::optional<PackStore>& packs = std::nullopt) {
        std::fflush(stdout);
        QTemporaryFile out;
        EXPECT_TRUE(out.open());
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(out.handle(), STDOUT_FILENO);
        QEventLoop loop;
        std::thread worker([&] {
            if (packs) {
                SelfTest::report(text, code, *packs);
            } else {
                SelfTest::report(text, code);
            }
            QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
        loop.exec();
        worker.join();
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        out.seek(0);
        return QString::fromUtf8(out.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static inline QCoreApplication* app = nullptr;
    QTemporaryDir home;
    QByteArray savedDataHome;
    testing::FakeEngine engine;
};

TEST_F(SelfTestReportTest, RussianIsNotTranslatedAndAlertsComeFromTheTextAlone) {
    EXPECT_EQ(report(QStringLiteral("Пожар на борту, нужна помощь"), QStringLiteral("ru")),
              (QStringList{QStringLiteral("ALERTS: [\"нужна помощь\", \"пожар\"]")}));
    EXPECT_EQ(report(QStringLiteral("Всё спокойно"), QStringLiteral("ru")),
              QStringList{QStringLiteral("ALERTS: []")});
}

TEST_F(SelfTestReportTest, WithoutAPackTheErrorIsPrintedAndAlertsStillFollow) {
    EXPECT_EQ(report(QStringLiteral("Mayday mayday, fire on board"), QStringLiteral("en")),
              (QStringList{noPack,
                           QStringLiteral("ALERTS: [\"mayday\", \"fire on board\", \"fire\"]")}));
}

TEST_F(SelfTestReportTest, AnUnlistedLanguageGoesToTheTranslatorAsItsFallbackRecord) {
    EXPECT_EQ(report(QStringLiteral("sos"), QStringLiteral("xx")),
              (QStringList{QStringLiteral("translate error: Нет языкового пакета XX → Русский. "
                                          "Откройте «Модели и языки» и скачайте его (один раз, "
                                          "нужен интернет)."),
                           QStringLiteral("ALERTS: [\"sos\"]")}));
}

TEST_F(SelfTestReportTest, TranslationIsPrintedAndScannedWithEachLabelOnce) {
    // A stand-in model whose output carries Russian alert phrases besides the English text.
    testing::placePack(userPacks(), {QStringLiteral("en"), QStringLiteral("ru")},
                       "FAKEМэйдэй, пожар на борту:");
    const PackStore packs(userPacks(), PackCatalog::builtIn(), engine.loader());
    EXPECT_EQ(report(QStringLiteral("Mayday mayday, fire on board"), QStringLiteral("en"), packs),
              (QStringList{QStringLiteral("RU: Мэйдэй, пожар на борту:Mayday mayday, fire on board"),
                           QStringLiteral("ALERTS: [\"mayday\", \"fire on board\", \"fire\", "
                                          "\"мэйдэй\", \"мэйдей\", \"пожар\"]")}));
}

TEST_F(SelfTestReportTest, WithAGeneratedPackInstalledTheTranslationIsPrinted) {
    testing::generatePack(userPacks() + QStringLiteral("/en_ru"));
    const QString text = QStringLiteral("Mayday mayday, fire on board");
    const QString translation = QString::fromStdString(
        PackStore(userPacks()).load({QStringLiteral("en"), QStringLiteral("ru")})
            ->translate(text.toStdString()));

    const QStringList lines = report(text, QStringLiteral("en"));

    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0), QStringLiteral("RU: ") + translation);
    EXPECT_TRUE(lines.at(1).startsWith(
        QStringLiteral("ALERTS: [\"mayday\", \"fire on board\", \"fire\"")))
        << lines.at(1).toStdString();
}

TEST_F(SelfTestReportTest, AnEngineErrorIsPrintedAsItsDescription) {
    testing::placePack(userPacks(), {QStringLiteral("en"), QStringLiteral("ru")}, "FAKE");
    const PackStore packs(userPacks(), PackCatalog::builtIn(), engine.loader());
    EXPECT_EQ(report(QStringLiteral("FAIL"), QStringLiteral("en"), packs),
              (QStringList{QStringLiteral("translate error: fake engine failure"),
                           QStringLiteral("ALERTS: []")}));
}

}  // namespace
}  // namespace quorvane
