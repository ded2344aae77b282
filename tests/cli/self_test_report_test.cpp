/*
 * Checks the lines the self-test prints once speech has been recognised: a translation or the
 * reason there is none, then the alert phrases found. The first fixture calls the report directly,
 * with standard output sent to a temporary file and packs looked up in an isolated home. Some of
 * its tests use a fake engine with a known answer, others a generated pack whose answer is
 * computed first. The second fixture runs the whole program on a generated tone and finds the same
 * lines after the recognition result. In both, a pack has to be in place before the report runs.
 */
#include "cli/self_test_report.h"
#include "support/steered_whisper_model.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <optional>
#include <thread>

#include "packs/pack_store.h"
#include "support/isolated_home.h"
#include "support/pack_fixtures.h"
#include "support/qt_application.h"
#include "support/qt_printers.h"

QUORVANE_QT_APPLICATION(QCoreApplication);

namespace quorvane {
namespace {

// The program ships en>ru and ru>en demo packs, so a missing pack is shown with German.
const QString noPack = QStringLiteral(
    "translate error: Нет языкового пакета Немецкий → Русский. Откройте «Модели и языки» и "
    "скачайте его (один раз, нужен интернет).");

// The packs given to report() are optional: without them the overload that finds packs by itself
// is used, which is why tests install theirs below userPacks(). The fake engine is a fixture
// member, so it outlives the stores that tests build with its loader.
class SelfTestReportTest : public ::testing::Test {
  protected:
    // The report looks for packs where the program keeps them: below the user's data folder.
    QString userPacks() const {
        return QDir(home.dataHome()).filePath(QStringLiteral("Quorvane/Packs"));
    }

    // The lines the report prints when called, as in the self-test, on a background thread
    // while the main thread runs its event loop.
    QStringList report(const QString& text, const QString& code,
                       const std::optional<PackStore>& packs = std::nullopt) {
        // Empties stdio's buffer before the descriptor changes, or older text would be read back
        // as report lines.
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
            // The quit is queued to the loop's own thread. If the worker finishes before exec()
            // has begun, the event waits and ends the loop once it runs; a direct quit() that
            // early would have no effect and exec() would never return.
            QMetaObject::invokeMethod(
                &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
        loop.exec();
        // The worker refers to local variables and parameters by reference, so it must be finished
        // before this function goes on and returns.
        worker.join();
        // Has to come before the restore, so that text still buffered goes into the temporary
        // file.
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        // The duplicated descriptor shares its file offset with `out`, so after the report's
        // writes the position is at the end and reading without a rewind would give nothing.
        out.seek(0);
        return QString::fromUtf8(out.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    test::IsolatedHome home;
    testing::FakeEngine engine;
};

TEST_F(SelfTestReportTest, RussianIsNotTranslatedAndAlertsComeFromTheTextAlone) {
    // The labels do not follow the order of the text: "Пожар" comes first in the sentence but
    // second in the list. Matching ignores its capital letter.
    EXPECT_EQ(report(QStringLiteral("Пожар на борту, нужна помощь"), QStringLiteral("ru")),
              (QStringList{QStringLiteral("ALERTS: [\"нужна помощь\", \"пожар\"]")}));
    EXPECT_EQ(report(QStringLiteral("Всё спокойно"), QStringLiteral("ru")),
              QStringList{QStringLiteral("ALERTS: []")});
}

TEST_F(SelfTestReportTest, WithoutAPackTheErrorIsPrintedAndAlertsStillFollow) {
    // "mayday" is spoken twice but listed once, while "fire on board" and the shorter "fire"
    // inside it are both listed.
    EXPECT_EQ(
        report(QStringLiteral("Mayday mayday, fire on board"), QStringLiteral("de")),
        (QStringList{noPack, QStringLiteral("ALERTS: [\"mayday\", \"fire on board\", \"fire\"]")}));
}

// A code without a known language name appears in the message in capitals, XX, and the alerts are
// still printed.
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
    // The fake engine's answer is the pack's text after "FAKE" followed by the input, which gives
    // the RU line. "mayday" therefore occurs in both the original and the translation but is
    // listed once, and labels found just in the translation come after those of the original.
    EXPECT_EQ(
        report(QStringLiteral("Mayday mayday, fire on board"), QStringLiteral("en"), packs),
        (QStringList{QStringLiteral("RU: Мэйдэй, пожар на борту:Mayday mayday, fire on board"),
                     QStringLiteral("ALERTS: [\"mayday\", \"fire on board\", \"fire\", "
                                    "\"мэйдэй\", \"мэйдей\", \"пожар\"]")}));
}

TEST_F(SelfTestReportTest, WithAGeneratedPackInstalledTheTranslationIsPrinted) {
    testing::generatePack(userPacks() + QStringLiteral("/en_ru"));
    const QString text = QStringLiteral("Mayday mayday, fire on board");
    // The expected text is not written out here; it is obtained by loading the same generated pack
    // and translating the same sentence.
    const QString translation =
        QString::fromStdString(PackStore(userPacks())
                                   .load({QStringLiteral("en"), QStringLiteral("ru")})
                                   ->translate(text.toStdString()));

    const QStringList lines = report(text, QStringLiteral("en"));

    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0), QStringLiteral("RU: ") + translation);
    // Just the beginning is fixed, because the generated translation may itself contain phrases
    // that add labels.
    EXPECT_TRUE(
        lines.at(1).startsWith(QStringLiteral("ALERTS: [\"mayday\", \"fire on board\", \"fire\"")))
        << lines.at(1).toStdString();
}

TEST_F(SelfTestReportTest, AnEngineErrorIsPrintedAsItsDescription) {
    testing::placePack(userPacks(), {QStringLiteral("en"), QStringLiteral("ru")}, "FAKE");
    const PackStore packs(userPacks(), PackCatalog::builtIn(), engine.loader());
    // The input "FAIL" makes the fake engine fail. The report prints the error's text in place of
    // a translation and still ends with the alerts, here none.
    EXPECT_EQ(report(QStringLiteral("FAIL"), QStringLiteral("en"), packs),
              (QStringList{QStringLiteral("translate error: fake engine failure"),
                           QStringLiteral("ALERTS: []")}));
}

// The whole road through the program: `quorvane --selftest <model> <wav> en` with a Whisper
// model steered to hear "Mayday" (tools/whisper/make_model.py) and the user's packs in a private
// home.
class SelfTestReportInTheProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        wav = dir.filePath(QStringLiteral("tone.wav"));
        writeTone(wav);
        model = quorvane::test::steeredWhisperModel("Mayday");
    }

    static void writeTone(const QString& path) {
        // One second of a 220 Hz tone, 16-bit mono at 16 kHz, as a plain WAV file.
        const int rate = 16000;
        QByteArray samples;
        for (int i = 0; i < rate; ++i) {
            // A peak of 12000 stays well inside the 16-bit range, whose limit is 32767, so the
            // cast does not overflow.
            const auto v =
                static_cast<qint16>(12000 * std::sin(2 * std::numbers::pi * 220 * i / rate));
            samples.append(reinterpret_cast<const char*>(&v), 2);
        }
        // Both helpers copy the number's bytes in the machine's own order, which is the order WAV
        // expects on a little-endian machine.
        const auto u32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
        const auto u16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One second is 16000 samples of 2 bytes, so the data size is 32000 and the RIFF size 36 +
        // 32000 = 32036. The 36 covers the header after the RIFF size field; the byte rate is
        // 16000 * 2 = 32000.
        file.write("RIFF" + u32(36 + samples.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
                   u32(rate) + u32(rate * 2) + u16(2) + u16(16) + "data" + u32(samples.size()) +
                   samples);
    }

    QStringList selfTest(const QString& language = QStringLiteral("en")) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without this variable the data folder falls back to .local/share below HOME, which is
        // where packs() points. An inherited value would make the program look in the real user's
        // folder.
        environment.remove(QStringLiteral("XDG_DATA_HOME"));
        environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QUORVANE_BINARY_DIR "/bin/quorvane"),
                      {QStringLiteral("--selftest"), model, wav, language});
        EXPECT_TRUE(process.waitForFinished(120000));
        // Holds for runs without a pack too: a failed translation is reported in a line but does
        // not make the self-test fail.
        EXPECT_EQ(process.exitCode(), 0);
        return QString::fromUtf8(process.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString packs() const {
        return dir.filePath(QStringLiteral("home/.local/share/Quorvane/Packs"));
    }

    QTemporaryDir dir;
    QString wav;
    QString model;
};

TEST_F(SelfTestReportInTheProgram, WithoutAPackTheErrorAndTheAlertsFollowTheResult) {
    const QStringList lines = selfTest(QStringLiteral("de"));
    // Two lines come before the result and are not examined; the report's own two lines follow it.
    ASSERT_EQ(lines.size(), 5) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("RESULT [de] ")));
    EXPECT_TRUE(lines.at(2).endsWith(QStringLiteral(": Mayday")));
    EXPECT_EQ(lines.at(3), noPack);
    EXPECT_EQ(lines.at(4), QStringLiteral("ALERTS: [\"mayday\"]"));
}

TEST_F(SelfTestReportInTheProgram, WithAGeneratedPackTheTranslationFollowsTheResult) {
    testing::generatePack(packs() + QStringLiteral("/en_ru"));
    // Computed in the test process from the pack the program will use, so the two translations can
    // be compared exactly.
    const std::string translation =
        PackStore(packs()).load({QStringLiteral("en"), QStringLiteral("ru")})->translate("Mayday");

    const QStringList lines = selfTest();

    ASSERT_EQ(lines.size(), 5) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.at(2).endsWith(QStringLiteral(": Mayday")));
    EXPECT_EQ(lines.at(3), QStringLiteral("RU: ") + QString::fromStdString(translation));
    EXPECT_TRUE(lines.at(4).startsWith(QStringLiteral("ALERTS: [\"mayday\"")));
}

}  // namespace
}  // namespace quorvane
