// The real quorvane binary's "--selftest download", pointed at the loopback test server through
// its settings file in a private home.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

#include "support/file_contents.h"
#include "support/http_test_server.h"
#include "support/qt_application.h"
#include "support/qt_printers.h"

using quorvane::test::fileContents;
using quorvane::testing::HttpRoute;
using quorvane::testing::HttpTestServer;

QUORVANE_QT_APPLICATION(QCoreApplication);

namespace {

// Where the variant whisper-small-q8_0 is fetched from, relative to the hubEndpoint setting.
constexpr char hubPath[] = "/ggerganov/whisper.cpp/resolve/main/ggml-small-q8_0.bin";

// Bytes that depend on their position, so a lost, repeated or shifted block changes the content.
// The i * 7 part alone repeats every 256 bytes; i / 509 adds one more for each 509 bytes. Byte 509
// is (3563 + 1) & 0xff = 236, where the first part alone would give 235.
QByteArray modelBytes(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) data[i] = char((i * 7 + i / 509) & 0xff);
    return data;
}

struct Outcome {
    QStringList lines;
    int status = -1;
};

// Joins a private home to a loopback server: SetUp writes the server's address into the settings
// file, and the child process started by run() or prepare() reads it from there. Settings and
// downloaded files last for the whole test, so a later run sees what an earlier one left.
class SelfTestDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        setting("hubEndpoint", QString::fromLatin1(server.origin()));
    }

    void setting(const QString& key, const QString& value) {
        QSettings settings(home.filePath("config/Quorvane/Quorvane.conf"), QSettings::IniFormat);
        settings.setValue(key, value);
        settings.sync();
    }

    void serveModel(const QByteArray& data, HttpRoute storage = {}) {
        server.serveLikeTheHub(hubPath, data, std::move(storage));
    }

    // Kept apart from run() because the resume test needs the process while it is still running,
    // in order to kill it.
    void prepare(QProcess& process, const QStringList& args) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(QUORVANE_BINARY_DIR "/bin/quorvane"));
        process.setArguments(QStringList{"--selftest"} + args);
    }

    Outcome run(const QStringList& args) {
        QProcess process;
        prepare(process, args);
        process.start();
        // This blocks the test's thread without running its event loop, so the server has to be
        // able to answer meanwhile without that loop.
        EXPECT_TRUE(process.waitForFinished(60000)) << "self-test did not end";
        Outcome outcome;
        outcome.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n');
        if (!outcome.lines.isEmpty() && outcome.lines.last().isEmpty()) outcome.lines.removeLast();
        outcome.status = process.exitCode();
        return outcome;
    }

    QString defaultFolder() const {
        return home.filePath("data/Quorvane/Models/whisper-small-q8_0");
    }

    QTemporaryDir home;
    HttpTestServer server;
};

// Every line before the last is a whole percentage, rising, ending at 100%.
void expectProgressLines(const QStringList& lines) {
    // A fatal failure here leaves just this helper, not the calling test. The callers therefore
    // read the last line with value(), which gives an empty string when the index is out of range.
    ASSERT_GE(lines.size(), 2) << lines.join('\n').toStdString();
    static const QRegularExpression percent(QStringLiteral("^(\\d+)%$"));
    int previous = -1;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const auto match = percent.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        const int value = match.captured(1).toInt();
        // An equal value is allowed, so the same percentage may be printed twice in a row; a
        // falling one fails.
        EXPECT_GE(value, previous);
        EXPECT_LE(value, 100);
        previous = value;
    }
    EXPECT_EQ(lines[lines.size() - 2], "100%");
}

}  // namespace

TEST_F(SelfTestDownload, PrintsProgressThenTheFolder) {
    const QByteArray data = modelBytes(500'000);
    HttpRoute storage;
    storage.trickleBytes = 50'000;  // several progress lines
    storage.trickleIntervalMs = 20;
    serveModel(data, storage);
    const QString custom = home.filePath("elsewhere/models");
    struct Case {
        const char* name;
        QString modelsRoot;  // the setting; empty: not set
        QString folder;
    };
    // The default root comes first because modelsRoot, once written, stays in the settings file
    // for later runs.
    const Case cases[] = {
        {"default models root", {}, defaultFolder()},
        {"modelsRoot setting", custom, custom + "/whisper-small-q8_0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.modelsRoot.isEmpty()) setting("modelsRoot", c.modelsRoot);
        // A further argument after the variant is ignored.
        const Outcome out = run({"download", "whisper-small-q8_0", "ignored"});
        EXPECT_EQ(out.status, 0);
        expectProgressLines(out.lines);
        EXPECT_EQ(out.lines.value(out.lines.size() - 1), "DOWNLOADED: " + c.folder);
        // The content is compared byte for byte, since the printed line alone would not show that
        // the file is whole.
        EXPECT_EQ(fileContents(c.folder + "/ggml-small-q8_0.bin"), data);
    }
}

TEST_F(SelfTestDownload, FailuresAreErrorLines) {
    // The served model is not the one the cases ask for. The first name is refused as an unknown
    // variant, while the second is a known variant whose file this server does not have, hence the
    // 404.
    serveModel(modelBytes(1000));
    struct Case {
        QStringList args;
        QString line;  // the start of the only line
    };
    const Case cases[] = {
        {{"download", "openai_whisper-small"},
         "ERROR: неизвестный вариант модели «openai_whisper-small»"},
        {{"download", "whisper-large-v3-turbo-q5_0"},
         "ERROR: файл не найден на сервере (HTTP 404 Not Found): " +
             QString::fromLatin1(server.origin())},
    };
    for (const Case& c : cases) {
        const Outcome out = run(c.args);
        ASSERT_EQ(out.lines.size(), 1) << out.lines.join('\n').toStdString();
        EXPECT_TRUE(out.lines[0].startsWith(c.line)) << out.lines[0].toStdString();
        EXPECT_EQ(out.status, 1);
    }
    // Plain http is accepted for the loopback server in the other runs but must be refused for a
    // remote host. The message is compared in full, including the address built from the setting.
    setting("hubEndpoint", "http://huggingface.co");
    const Outcome plain = run({"download", "whisper-small-q8_0"});
    EXPECT_EQ(plain.lines, QStringList{"ERROR: адрес загрузки не разрешён: "
                                       "http://huggingface.co/ggerganov/whisper.cpp/resolve/main/"
                                       "ggml-small-q8_0.bin (допускается только https, либо http "
                                       "на этом компьютере)"});
    EXPECT_EQ(plain.status, 1);
}

TEST_F(SelfTestDownload, KilledDownloadIsResumedByTheNextRun) {
    const QByteArray data = modelBytes(2'000'000);
    HttpRoute slow;
    // The pace leaves time to interrupt the transfer: 2,000,000 bytes in pieces of 8192 are about
    // 245 pieces, at 10 ms each some 2.4 seconds, while the 100,000 bytes waited for below need
    // about 13 pieces.
    slow.trickleBytes = 8192;
    slow.trickleIntervalMs = 10;
    serveModel(data, slow);
    const QString part = defaultFolder() + "/ggml-small-q8_0.bin.part";

    QProcess first;
    prepare(first, {"download", "whisper-small-q8_0"});
    first.start();
    ASSERT_TRUE(first.waitForStarted());
    // Waits up to 2000 * 5 ms, about ten seconds. A file that does not exist yet has size 0, and a
    // new QFileInfo each turn avoids a cached size.
    for (int i = 0; i < 2000 && QFileInfo(part).size() < 100'000; ++i) QThread::msleep(5);
    ASSERT_GE(QFileInfo(part).size(), 100'000) << "the first run wrote nothing";
    // On Unix this is SIGKILL, so the program gets no chance to tidy up or finish the file; the
    // next run has just what was already written.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    // Shows that the process died from the kill and had not already ended by itself.
    EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(QFileInfo::exists(defaultFolder() + "/ggml-small-q8_0.bin"));
    // Measured after the process has ended, because the file could still grow until then. The
    // expected percentage and range both come from this number.
    const qint64 kept = QFileInfo(part).size();
    ASSERT_LT(kept, data.size());

    // Forgets the first run's requests, so that the list examined below belongs to the resumed
    // download alone.
    server.clearRequests();
    serveModel(data);
    const Outcome out = run({"download", "whisper-small-q8_0"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.lines.value(out.lines.size() - 1), "DOWNLOADED: " + defaultFolder());
    // The first line is where the resumed file already stands.
    EXPECT_EQ(out.lines.value(0), QString::asprintf("%.0f%%", 100.0 * kept / data.size()));
    EXPECT_EQ(fileContents(defaultFolder() + "/ggml-small-q8_0.bin"), data);
    EXPECT_FALSE(QFileInfo::exists(part));
    const auto seen = server.requests();
    // One download makes two requests here, and both have to carry the range. With 120,000 bytes
    // kept it is "bytes=120000-"; if the second lacked it, the transfer would start from the
    // beginning.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].range, "bytes=" + QByteArray::number(kept) + "-");
    EXPECT_EQ(seen[1].range, seen[0].range);
}

// A hub model in the transformers layout: its files are fetched one by one, each checked
// against the size and SHA-256 pinned for it, before anything is imported.
TEST_F(SelfTestDownload, HubModelFailuresAreErrorLinesAfterTheProgress) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString error;  // the start of the last line
    };
    // The order matters: the second case adds a route to the server, after which config.json would
    // no longer be missing for the first.
    const Case cases[] = {
        {"not served", [] {},
         "ERROR: файл не найден на сервере (HTTP 404 Not Found): " +
             QString::fromLatin1(server.origin()) +
             "/openai/whisper-base/resolve/main/config.json"},
        {"another file than the pinned one",
         [this] {
             server.serve("/openai/whisper-base/resolve/main/config.json",
                          HttpRoute::file(R"({"d_model": 512})"));
         },
         "ERROR: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const Outcome out = run({"download", "openai/whisper-base"});
        EXPECT_EQ(out.status, 1);
        // The initial 0% is printed before the first file fails, so two lines are expected, unlike
        // the single line for a refused variant name.
        ASSERT_EQ(out.lines.size(), 2) << out.lines.join('\n').toStdString();
        EXPECT_EQ(out.lines[0], "0%");
        EXPECT_TRUE(out.lines[1].startsWith(c.error)) << out.lines[1].toStdString();
        // The folder name carries the type the model would be imported as; a failed fetch must not
        // leave that folder behind.
        EXPECT_FALSE(QFileInfo::exists(home.filePath("data/Quorvane/Models/whisper-base-q8_0")));
    }
}
