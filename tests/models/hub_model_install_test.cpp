// Installing a transformers-layout model from a loopback hub: a generated Whisper folder is
// served file by file, downloaded, imported and cleaned up as one job; transfers cut half-way,
// damaged files and a model the importer refuses end it without a model file.

#include "models/hub_model_install.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "download/download_error.h"
#include "engine/whisper_import/hub_folder.h"
#include "models/model_store.h"
#include "support/file_contents.h"
#include "support/http_test_server.h"
#include "support/qt_application.h"
#include "support/qt_printers.h"

using namespace quorvane;
using quorvane::test::fileContents;
using quorvane::testing::HttpRoute;
using quorvane::testing::HttpTestServer;
namespace hub = quorvane::whisper_import::testing;

// Each test publishes a small generated model folder on a local server, runs an install job
// against it and judges the outcome by the returned folder or exception, the files on disk and the
// server's request log. SetUp fills two parallel records that must agree: the bytes to serve, and
// the pinned sizes and checksums the job checks against. Routes have to be in place before a job
// starts, and a later route for the same path replaces the earlier one. The cancel tests drive the
// job directly instead of through install(), because they must act while it runs.
QUORVANE_QT_APPLICATION(QCoreApplication);

namespace {

constexpr char repository[] = "test/whisper-tiny";

QByteArray hubPath(const QString& file) {
    return QByteArray("/") + repository + "/resolve/main/" + file.toUtf8();
}

class HubModelInstallTest : public ::testing::Test {
  public:
    // The table test calls this again for every case, so it has to rebuild everything it fills.
    // The file list is appended to, and without the reset of the model a second run would list
    // each file twice.
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        root = home.filePath("models");
        model = {};
        files.clear();
        const QString source = QString::fromStdString(hub::hubFolder(hub::tinyArgs({})).string());
        model.repository = QLatin1String(repository);
        for (const QString& name : QDir(source).entryList(QDir::Files, QDir::Name)) {
            // Present in the generated folder but kept out of the served model, so it is neither
            // pinned nor offered for download.
            if (name == QLatin1String("reference.bin")) continue;
            files[name] = fileContents(source + u'/' + name);
        }
        // Sizes and checksums are taken from the bytes that will be served. A test that changes
        // one side afterwards gets a mismatch unless it updates the other as well.
        for (auto it = files.begin(); it != files.end(); ++it) {
            model.files << HubFile{it.key(), it.value().size(), sha256(it.value())};
        }
    }

    static QByteArray sha256(const QByteArray& data) {
        return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    }

    // Every file as the hub serves it: the weights through a redirect, the rest directly.
    void serveAll(HttpRoute weights = {}) {
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (it.key() == QLatin1String("model.safetensors")) {
                // Only the weights take the caller's route options, so cuts and slow sending never
                // touch the small files.
                server.serveLikeTheHub(hubPath(it.key()), it.value(), weights);
            } else {
                server.serve(hubPath(it.key()), HttpRoute::file(it.value()));
            }
        }
    }

    // Built from the current state of the model at the moment of the call, so a test may edit the
    // pinned entries up to the start of the job.
    HubModelInstallRequest request() const {
        return {model, root, QString::fromLatin1(server.origin())};
    }

    // Runs a job to its end: the folder, or the error it failed with.
    QString install(std::exception_ptr* failure = nullptr) {
        // The lock covers reports that come from a thread other than the test's. Tests read the
        // list without it, but only once install() has returned and the job is destroyed.
        HubModelInstall job(request(), [this](double fraction) {
            const std::lock_guard lock(progressMutex);
            progress.push_back(fraction);
        });
        try {
            // Waits for the job and rethrows the exception it ended with, which the handler below
            // turns into an empty folder name. Without a failure pointer the error itself is
            // dropped, and the caller sees only the empty result.
            return job.start().result();
        } catch (...) {
            if (failure) *failure = std::current_exception();
        }
        return {};
    }

    // These three spell out the expected layout for test/whisper-tiny: the folder takes the part
    // after the slash plus the weight type, the file drops the whisper- prefix as well, and
    // staging turns the slash into two dashes.
    QString modelFolder() const { return root + "/whisper-tiny-q8_0"; }
    QString modelFile() const { return modelFolder() + "/ggml-tiny-q8_0.bin"; }
    QString staging() const { return root + "/.downloads/test--whisper-tiny"; }

    // Counts every request for the path since the last clearRequests(), repeated and resumed ones
    // included. The log is copied first so that both iterators belong to the same list.
    int requestsFor(const QString& file) const {
        const auto seen = server.requests();
        return int(std::count_if(seen.begin(), seen.end(),
                                 [&](const auto& r) { return r.path == hubPath(file); }));
    }

    QTemporaryDir home;
    QString root;
    HubModel model;
    QMap<QString, QByteArray> files;
    HttpTestServer server;
    std::mutex progressMutex;
    std::vector<double> progress;
};

// Returns a copy of the stored error when it has the expected type. Otherwise the test is marked
// failed and a logic_error is thrown, since there is no value to return.
template <typename Error>
Error errorOf(const std::exception_ptr& failure) {
    try {
        // Rethrowing a null pointer is undefined, so a job that succeeded has to skip this and
        // reach the failure below.
        if (failure) std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
    }
    ADD_FAILURE() << "the job did not fail";
    throw std::logic_error("no error of the expected type");
}

TEST_F(HubModelInstallTest, DownloadsImportsAndRemovesTheOriginals) {
    serveAll();
    const QString folder = install();
    ASSERT_EQ(folder, modelFolder());
    // The request names no weight type, so this also fixes Q8_0 as the one used by default.
    EXPECT_EQ(HubModelInstall::modelFolder(root, repository, whisper_import::WeightType::Q8_0),
              folder);
    // Only the model file stays, in a folder the program finds; the staging folder is gone.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              QStringList{"ggml-tiny-q8_0.bin"});
    EXPECT_EQ(fileContents(modelFile()).left(4), QByteArray("lmgg"));  // ggml magic, LE
    // The shared parent has to go too, not just this repository's folder inside it.
    EXPECT_FALSE(QFileInfo::exists(root + "/.downloads"));
    EXPECT_EQ(ModelStore::discover(root), QStringList{folder});
    // The files the importer does not read are not fetched.
    EXPECT_EQ(requestsFor("merges.txt"), 0);
    EXPECT_EQ(requestsFor("config.json"), 1);
    EXPECT_EQ(requestsFor("model.safetensors"), 1);

    // One bar for the whole job: rising, ending at 1, and still moving after the downloads
    // (the import's share).
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    qint64 downloaded = 0;
    // Sums only what is really transferred; the model also lists files that are skipped.
    for (const HubFile& f : HubModelInstall::filesToFetch(model)) downloaded += f.size;
    const qint64 weights = files["model.safetensors"].size();
    // The import weighs as much as the weights file plus one. With 1000 bytes downloaded and
    // weights of 900, downloads end at 1000/1901, about 0.526, and some report must then fall
    // between 0.536 and 1. The 0.01 margin keeps the last download report from passing as import
    // progress.
    const double downloadShare = double(downloaded) / double(downloaded + weights + 1);
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [&](double p) {
        return p > downloadShare + 0.01 && p < 1.0;
    })) << "no progress during the import";
}

TEST_F(HubModelInstallTest, ACutTransferLeavesNoModelAndTheNextJobResumesIt) {
    const qint64 whole = files["model.safetensors"].size();
    HttpRoute cut;
    // Each answer ends after a tenth: more cuts than the download's own resumes get over.
    cut.cuts = 20;
    // Ten answers of this length would nearly complete the file, so the test relies on the job
    // giving up sooner; the size checks on the part file confirm that it did.
    cut.cutAfter = whole / 10;
    serveAll(cut);
    std::exception_ptr failure;
    EXPECT_TRUE(install(&failure).isEmpty());
    EXPECT_EQ(errorOf<DownloadError>(failure).reason(), DownloadError::Reason::connection);
    EXPECT_FALSE(QFileInfo::exists(modelFolder()));
    EXPECT_TRUE(ModelStore::discover(root).isEmpty());  // the staging folder is hidden
    // Read before the second job runs, because that job finishes the file and removes the staging
    // folder.
    const qint64 part = QFileInfo(staging() + "/model.safetensors.part").size();
    EXPECT_GT(part, 0);
    EXPECT_LT(part, whole);

    // The next job takes the staged files as they are and continues the cut one.
    server.clearRequests();
    // Replaces the cutting route with a whole one. The log was cleared just before, so the counts
    // below belong to the second job alone.
    serveAll();
    ASSERT_EQ(install(), modelFolder());
    EXPECT_EQ(requestsFor("config.json"), 0);
    const auto seen = server.requests();
    // A part file of 4096 bytes must give the range "bytes=4096-". Any request may carry it, as
    // the redirect adds others to the log.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const auto& r) {
        return r.range == "bytes=" + QByteArray::number(part) + "-";
    })) << "the weights were not resumed";
    EXPECT_TRUE(QFileInfo::exists(modelFile()));
    EXPECT_FALSE(QFileInfo::exists(staging()));
}

TEST_F(HubModelInstallTest, FailuresSayWhatWentWrongAndLeaveNoModelFile) {
    struct Case {
        const char* name;
        std::function<void(HubModelInstallTest&)> arrange;
        std::function<void(const std::exception_ptr&)> check;
    };
    const Case cases[] = {
        {"weights damaged in transit",
         [](HubModelInstallTest& t) {
             QByteArray damaged = t.files["model.safetensors"];
             // XOR with a nonzero mask is certain to change the byte and keeps the length, so the
             // size still matches and only the checksum can reveal the damage.
             damaged[damaged.size() / 3] = char(damaged[damaged.size() / 3] ^ 0x5a);
             t.serveAll();
             // Has to follow serveAll(), which would put the intact bytes back.
             t.server.serveLikeTheHub(hubPath("model.safetensors"), damaged);
         },
         [](const std::exception_ptr& f) {
             EXPECT_EQ(errorOf<DownloadError>(f).reason(), DownloadError::Reason::checksumMismatch);
         }},
        {"a file the hub does not serve",
         [](HubModelInstallTest& t) {
             t.serveAll();
             t.server.serve(hubPath("generation_config.json"), HttpRoute::error(403, "Forbidden"));
         },
         [](const std::exception_ptr& f) {
             const DownloadError error = errorOf<DownloadError>(f);
             EXPECT_EQ(error.reason(), DownloadError::Reason::httpStatus);
             EXPECT_EQ(error.httpStatus(), 403);
         }},
        {"a model the importer refuses",
         [](HubModelInstallTest& t) {
             // Served as pinned, so the download accepts it; the import does not.
             QByteArray config = t.files["config.json"];
             // The new key is as long as the old one, so only the checksum really changes. The
             // served bytes and the pinned entry are updated together to get past the download
             // check.
             config.replace("\"d_model\"", "\"d_modul\"");
             t.files["config.json"] = config;
             for (HubFile& f : t.model.files) {
                 if (f.path == QLatin1String("config.json")) {
                     f.size = config.size();
                     f.sha256 = sha256(config);
                 }
             }
             t.serveAll();
         },
         [](const std::exception_ptr& f) {
             const QString text = errorOf<ModelDownloadError>(f).description();
             EXPECT_TRUE(
                 text.startsWith(QStringLiteral("Модель test/whisper-tiny скачана, но не "
                                                "импортирована: config.json")))
                 << text.toStdString();
             EXPECT_TRUE(text.contains(QStringLiteral("d_model"))) << text.toStdString();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one root and one server. Files staged by an earlier case would be reused by
        // the next and hide its failure, so the tree is deleted and the records rebuilt.
        QDir(root).removeRecursively();
        SetUp();
        c.arrange(*this);
        std::exception_ptr failure;
        EXPECT_TRUE(install(&failure).isEmpty());
        c.check(failure);
        EXPECT_FALSE(QFileInfo::exists(modelFile()));
        // An empty model folder may remain after a failure, but nothing in it, hidden files
        // included.
        EXPECT_TRUE(!QFileInfo::exists(modelFolder()) ||
                    QDir(modelFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << QDir(modelFolder()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
        EXPECT_TRUE(ModelStore::discover(root).isEmpty());
    }
}

TEST_F(HubModelInstallTest, CancellingStopsTheDownload) {
    HttpRoute slow;
    // Sending 4096 bytes every 50 ms is about 80 KB a second, which leaves time to cancel during
    // the transfer.
    slow.trickleBytes = 4096;
    slow.trickleIntervalMs = 50;
    serveAll(slow);
    std::exception_ptr failure;
    {
        HubModelInstall job(request(), [this](double fraction) {
            const std::lock_guard lock(progressMutex);
            progress.push_back(fraction);
        });
        QFuture<QString> future = job.start();
        while (requestsFor("model.safetensors") == 0) QThread::msleep(10);
        // Given only after the weights have been requested, so it meets a running transfer and not
        // a job that is still starting.
        job.cancel();
        try {
            future.result();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    EXPECT_EQ(errorOf<DownloadError>(failure).reason(), DownloadError::Reason::cancelled);
    EXPECT_FALSE(QFileInfo::exists(modelFolder()));
}

// A cancel while the weights are being imported: the job ends at the next tensor, without a
// model file or folder, and keeps the downloaded originals for the next job. The import is held
// at its first report until the cancel has been given, so the cancel lands mid-import.
TEST_F(HubModelInstallTest, CancellingDuringTheImportEndsItAtTheNextTensor) {
    serveAll();
    qint64 downloaded = 0;
    for (const HubFile& f : HubModelInstall::filesToFetch(model)) downloaded += f.size;
    const double downloadShare =
        double(downloaded) / double(downloaded + files["model.safetensors"].size() + 1);

    // Guards the two flags and the counter, which the progress callback and the test thread share.
    // All of them are declared outside the block below so that they outlive the job.
    std::mutex gate;
    std::condition_variable changed;
    bool importing = false, cancelGiven = false;
    int reportsAfterCancel = 0;
    std::exception_ptr failure;
    {
        HubModelInstall job(request(), [&](double fraction) {
            std::unique_lock lock(gate);
            // Tested first, so that a report after the cancel is counted and returns at once
            // instead of waiting again.
            if (cancelGiven) {
                ++reportsAfterCancel;
                return;
            }
            // The tolerance absorbs rounding in the last download report, which would otherwise be
            // taken for the start of the import.
            if (fraction <= downloadShare + 1e-9) return;  // still downloading
            importing = true;
            changed.notify_all();
            // Holds the reporting thread inside the callback. Waiting releases the gate, which
            // lets the test thread see the import start and later set the flag.
            changed.wait(lock, [&] { return cancelGiven; });
        });
        QFuture<QString> future = job.start();
        {
            std::unique_lock lock(gate);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return importing; }))
                << "the import never reported";
        }
        // Must come before the flag is set: a callback released first could let another tensor be
        // converted and reported before the job learns of the cancel.
        job.cancel();
        {
            const std::lock_guard lock(gate);
            cancelGiven = true;
        }
        changed.notify_all();
        try {
            future.result();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    EXPECT_EQ(errorOf<DownloadError>(failure).reason(), DownloadError::Reason::cancelled);
    EXPECT_EQ(reportsAfterCancel, 0) << "tensors were still converted after the cancel";
    EXPECT_FALSE(QFileInfo::exists(modelFolder()));
    EXPECT_TRUE(ModelStore::discover(root).isEmpty());
    // The full size under the final name, without .part, shows that the download was complete when
    // the cancel arrived.
    EXPECT_EQ(QFileInfo(staging() + "/model.safetensors").size(),
              files["model.safetensors"].size());

    // The next job imports the kept originals without fetching them again.
    server.clearRequests();
    ASSERT_EQ(install(), modelFolder());
    EXPECT_EQ(requestsFor("model.safetensors"), 0);
    EXPECT_TRUE(QFileInfo::exists(modelFile()));
}

}  // namespace
