// ModelDownload against the loopback HTTP test server, with the hub address in private settings.

#include "models/model_download.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "download/download_error.h"
#include "support/file_contents.h"
#include "support/http_test_server.h"
#include "support/qt_application.h"
#include "support/qt_printers.h"

using quorvane::DownloadError;
using quorvane::HubFile;
using quorvane::HubModel;
using quorvane::ModelDownload;
using quorvane::ModelDownloadError;
using quorvane::ModelVariant;
using quorvane::test::fileContents;
using quorvane::testing::HttpRoute;
using quorvane::testing::HttpTestServer;

// These tests check the fixed model tables, how a hub address is built from the settings, and real
// transfers from a local server into a model folder. The fixture points the settings at a
// temporary directory, and serveModel() both stores the server's address there and registers the
// route, so it must run before a download is started. Errors from a download arrive through its
// future, whether they arise before or during the transfer.
QUORVANE_QT_APPLICATION(QCoreApplication);

namespace {

// Repeatable bytes that depend on their position: index 1 gives 131 and index 2 gives 262 & 255 =
// 6. The i / 251 term breaks the 256-byte period, so index 256 gives 1 where index 0 gave 0, and a
// block joined at the wrong offset does not compare equal.
QByteArray modelBytes(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) data[i] = char((i * 131 + i / 251) & 0xff);
    return data;
}

class ModelDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // Keeps the user's own settings from being read or changed. It must precede the creation
        // of any settings object, since existing ones keep their path. The directory is new for
        // each test, so every test starts with nothing set.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.filePath("config"));
        // Only named here, not created: the download has to make the whole chain of folders
        // itself.
        root = home.filePath("data/Quorvane/Models");
    }

    // The organisation and application names must be those ModelDownload reads, or the value would
    // have no effect. sync() writes it out before the code under test looks for it.
    static void setSetting(const char* key, const QString& value) {
        QSettings settings(QStringLiteral("Quorvane"), QStringLiteral("Quorvane"));
        settings.setValue(QLatin1String(key), value);
        settings.sync();
    }

    // Serves the small variant the way the hub does.
    void serveModel(const QByteArray& data, HttpRoute storage = {}) {
        // Without this the download would go to the default public hub. The path below assumes the
        // default repository, so callers leave that setting alone.
        setSetting(ModelDownload::endpointKey, QString::fromLatin1(server.origin()));
        server.serveLikeTheHub("/ggerganov/whisper.cpp/resolve/main/ggml-small-q8_0.bin", data,
                               std::move(storage));
    }

    QString folder() const { return root + "/whisper-small-q8_0"; }

    QTemporaryDir home;
    QString root;
    HttpTestServer server;
};

}  // namespace

// Runs with no settings stored, so the addresses it expects are the built-in defaults.
TEST_F(ModelDownloadTest, VariantsAndTheirHubFiles) {
    const QList<ModelVariant> expected{
        {"whisper-small-q8_0", "ggml-small-q8_0.bin", "Small — быстрая, ~260 МБ"},
        {"whisper-large-v3-turbo-q5_0", "ggml-large-v3-turbo-q5_0.bin",
         "Large v3 Turbo — точнее, ~550 МБ"},
    };
    EXPECT_EQ(ModelDownload::variants(), expected);
    for (const ModelVariant& v : expected) {
        ASSERT_NE(ModelDownload::findVariant(v.name), nullptr);
        EXPECT_EQ(ModelDownload::url(v.name),
                  "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/" + v.file);
    }
    // An unknown name gives a null pointer, not an exception.
    EXPECT_EQ(ModelDownload::findVariant("openai_whisper-small"), nullptr);
}

// Needs no fixture, as it reads only the built-in table and transfers nothing.
TEST(ModelDownloadTable, EveryTransformersFileHasItsSizeAndChecksum) {
    const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
    QStringList repositories;
    for (const HubModel& model : ModelDownload::transformersModels()) {
        SCOPED_TRACE(model.repository.toStdString());
        repositories << model.repository;
        QStringList paths;
        QSet<QByteArray> checksums;
        for (const HubFile& file : model.files) {
            paths << file.path;
            EXPECT_GT(file.size, 0) << file.path.toStdString();
            EXPECT_TRUE(sha256.match(QString::fromLatin1(file.sha256)).hasMatch())
                << file.path.toStdString();
            checksums.insert(file.sha256);
        }
        // Makes the order of files within a model irrelevant, while a missing, extra or repeated
        // path still shows. The order of the repositories is checked as it stands.
        paths.sort();
        EXPECT_EQ(paths, (QStringList{"config.json", "generation_config.json", "merges.txt",
                                      "model.safetensors", "preprocessor_config.json",
                                      "tokenizer.json", "vocab.json"}));
        // Seven files need seven different checksums; one pasted into two entries would leave six
        // in the set.
        EXPECT_EQ(checksums.size(), model.files.size()) << "a checksum copied twice";
    }
    EXPECT_EQ(repositories,
              (QStringList{"openai/whisper-tiny", "openai/whisper-base", "openai/whisper-small"}));
}

TEST_F(ModelDownloadTest, HubAddressComesFromTheSettings) {
    struct Case {
        QString endpoint, repository;
        QString url;  // empty: refused
    };
    // The first three are accepted: a path prefix is kept, a trailing slash is not doubled, and
    // surrounding spaces are trimmed. The rest are refused because the repository is not exactly
    // one owner and one name in permitted characters, or because the address has no host, is no
    // URL or carries a query.
    const Case cases[] = {
        {"http://127.0.0.1:8080", "me/models",
         "http://127.0.0.1:8080/me/models/resolve/main/ggml-small-q8_0.bin"},
        {"https://mirror.example/hf/", "ggerganov/whisper.cpp",
         "https://mirror.example/hf/ggerganov/whisper.cpp/resolve/main/ggml-small-q8_0.bin"},
        {"  https://huggingface.co  ", " a.b/c_d-1 ",
         "https://huggingface.co/a.b/c_d-1/resolve/main/ggml-small-q8_0.bin"},
        {"https://huggingface.co", "../../etc", {}},
        {"https://huggingface.co", "owner/..", {}},
        {"https://huggingface.co", "owner/name/extra", {}},
        {"https://huggingface.co", "owner", {}},
        {"https://huggingface.co", "owner/na me", {}},
        {"https://huggingface.co", "", {}},
        {"not an address", "ggerganov/whisper.cpp", {}},
        {"https://", "ggerganov/whisper.cpp", {}},
        {"https://huggingface.co/?token=1", "ggerganov/whisper.cpp", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.endpoint + " " + c.repository).toStdString());
        setSetting(ModelDownload::endpointKey, c.endpoint);
        // Both keys are written for every case, so nothing carries over from the one before. A
        // stored empty repository is refused; the default applies only when the key is absent.
        setSetting(ModelDownload::repositoryKey, c.repository);
        if (c.url.isEmpty()) {
            EXPECT_THROW(ModelDownload::url("whisper-small-q8_0"), ModelDownloadError);
        } else {
            EXPECT_EQ(ModelDownload::url("whisper-small-q8_0"), c.url);
        }
    }
}

TEST_F(ModelDownloadTest, DownloadsIntoTheVariantsFolder) {
    const QByteArray data = modelBytes(250'000);
    serveModel(data);
    std::atomic<int> calls = 0;
    // Starts outside the range of progress values, so a callback that never ran cannot be mistaken
    // for one. Both variables are atomic because reports may come from another thread.
    std::atomic<double> last = -1;
    ModelDownload download("whisper-small-q8_0", root, [&](double f) {
        ++calls;
        last = f;
    });
    const QString result = download.start().result();
    EXPECT_EQ(result, folder());
    EXPECT_EQ(fileContents(folder() + "/ggml-small-q8_0.bin"), data);
    // The exact list also shows that no part file or tag is left after success.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{"ggml-small-q8_0.bin"});
    EXPECT_GE(calls, 2);
    EXPECT_EQ(last, 1.0);
}

TEST_F(ModelDownloadTest, HalfDownloadIsNoModelFolderAndIsResumed) {
    const QByteArray data = modelBytes(600'000);
    HttpRoute slow;
    // 600,000 bytes in pieces of 4000 take 150 steps of 10 ms, about 1.5 seconds. The tenth
    // awaited below is reached after some 15 steps, leaving plenty still to send when the cancel
    // comes.
    slow.trickleBytes = 4000;
    slow.trickleIntervalMs = 10;
    serveModel(data, slow);

    std::atomic<bool> modelFileSeen = false;
    std::atomic<double> latest = 0;
    auto download = std::make_unique<ModelDownload>("whisper-small-q8_0", root, [&](double f) {
        // A model folder is one that holds a ggml-*.bin file: the part file must not count.
        if (!QDir(folder()).entryList({"ggml-*.bin"}, QDir::Files).isEmpty()) modelFileSeen = true;
        latest = f;
    });
    QFuture<QString> future = download->start();
    // Bounds the wait, so a download that never reports progress fails the checks below instead of
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (latest < 0.1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    download->cancel();
    try {
        // Rethrows the error stored in the future, so reaching the next line means the download
        // succeeded despite the cancel.
        future.waitForFinished();
        FAIL() << "the cancelled download succeeded";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.reason(), DownloadError::Reason::cancelled);
    }
    // The download is destroyed before the folder is examined, so the size read below is the one
    // the next download starts from.
    download.reset();
    EXPECT_FALSE(modelFileSeen);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files),
              (QStringList{"ggml-small-q8_0.bin.part", "ggml-small-q8_0.bin.part.tag"}));
    const qint64 kept = QFileInfo(folder() + "/ggml-small-q8_0.bin.part").size();
    ASSERT_GT(kept, 0);

    server.clearRequests();
    // The same bytes under the same path, now at full speed. They must be identical, because the
    // kept part is joined to the new remainder and compared as a whole.
    serveModel(data);
    ModelDownload again("whisper-small-q8_0", root);
    EXPECT_EQ(again.start().result(), folder());
    EXPECT_EQ(fileContents(folder() + "/ggml-small-q8_0.bin"), data);
    const auto seen = server.requests();
    ASSERT_FALSE(seen.isEmpty());
    // The last request is the one that fetches data, after the redirect. With 60,000 bytes kept it
    // must ask for "bytes=60000-".
    EXPECT_EQ(seen.last().range, "bytes=" + QByteArray::number(kept) + "-");
}

TEST_F(ModelDownloadTest, FailuresBeforeAndDuringTheTransfer) {
    // An ordinary file where a parent folder is needed: nothing can be created beneath it, which
    // forces the folder error.
    QFile blocker(home.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Registers only the small variant, so asking for the large one gives the 404 case.
    serveModel(modelBytes(1000));
    struct Case {
        const char* name;
        QString variant, root, endpoint;
        QString message;  // the start of the description
    };
    // Messages are compared by their beginning, since the folder error goes on with a reason
    // supplied at run time. Plain http is refused only for the remote host; the local server's
    // address passes.
    const Case cases[] = {
        {"unknown variant", "openai_whisper-small", root, QString::fromLatin1(server.origin()),
         "неизвестный вариант модели «openai_whisper-small» (есть: whisper-small-q8_0, "
         "whisper-large-v3-turbo-q5_0)"},
        {"models folder cannot be created", "whisper-small-q8_0", home.filePath("file/models"),
         QString::fromLatin1(server.origin()),
         "не удалось создать папку «" + home.filePath("file/models/whisper-small-q8_0") + "»: "},
        {"plain http to a remote hub", "whisper-small-q8_0", root, "http://huggingface.co",
         "адрес загрузки не разрешён: http://huggingface.co/ggerganov/whisper.cpp/resolve/main/"
         "ggml-small-q8_0.bin"},
        {"missing on the hub", "whisper-large-v3-turbo-q5_0", root,
         QString::fromLatin1(server.origin()), "файл не найден на сервере (HTTP 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSetting(ModelDownload::endpointKey, c.endpoint);
        ModelDownload download(c.variant, c.root);
        // Outside the try block on purpose: even an unknown variant must be reported through the
        // future, not thrown by the constructor or by start().
        QFuture<QString> future = download.start();
        try {
            future.waitForFinished();
            ADD_FAILURE() << "succeeded";
        } catch (const std::exception& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(c.message)) << e.what();
        }
        EXPECT_TRUE(
            QDir(c.root + "/" + c.variant).entryList({"ggml-*.bin"}, QDir::Files).isEmpty());
    }
}
