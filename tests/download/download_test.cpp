// Download against a real HTTP server on 127.0.0.1 (tests/support/http_test_server.h).

#include "download/download.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "download/download_error.h"
#include "support/file_contents.h"
#include "support/http_test_server.h"
#include "support/qt_printers.h"

using quorvane::Download;
using quorvane::DownloadError;
using quorvane::DownloadRequest;
using quorvane::testing::HttpRequestSeen;
using quorvane::testing::HttpRoute;
using quorvane::testing::HttpTestServer;
using Reason = quorvane::DownloadError::Reason;
using quorvane::test::fileContents;

#if defined(__SANITIZE_ADDRESS__)
// GCC and Clang announce the sanitizer differently, the first with a macro and the second through
// __has_feature. The feature test sits in an #if of its own because a preprocessor without
// __has_feature could not parse the call, even behind a defined() check on the same line.
#define QUORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QUORVANE_ADDRESS_SANITIZER
// The macro ends up as 0 or 1 in either build, so the large-file test can use it in a plain #if.
#define QUORVANE_ADDRESS_SANITIZER 0
#endif

namespace {

// Bytes that differ at every offset, so a piece written at the wrong place shows.
QByteArray fileData(qsizetype size, unsigned seed = 1) {
    QByteArray data(size, Qt::Uninitialized);
    // The same size and seed give the same bytes on every run, and the unsigned arithmetic wraps
    // by definition instead of overflowing. Tests pass another seed when they need data that must
    // not be mistaken for the served file.
    unsigned x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short cycles (bit 0 merely alternates), so
        // the byte is taken from bits 23 to 30. The cast drops the ninth bit that the shift
        // leaves.
        data[i] = char(x >> 23);
    }
    return data;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), or -1.
qint64 statusBytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The colon makes the whole field name match, not just a prefix of a longer one.
        if (line.startsWith(QByteArray(field) + ':')) {
            // The kernel reports kilobytes: "VmRSS:   2048 kB" is cut to "2048 kB", then to
            // "2048", and returns 2097152. A line without a number gives 0, which the caller's
            // check for a positive baseline also rejects.
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return -1;
}

// Starts the peak resident size (VmHWM) again from the current one.
bool resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // QFile buffers the byte and hands it to the kernel when it closes on return, so the reset
    // comes before the caller's next reading of the memory figures.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// The digits come out in lower case; tests call toUpper() on the result to show that the
// comparison ignores case.
QByteArray sha256Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Returns void because ASSERT_TRUE needs that. A failed open ends only this helper, not the test
// that called it. The data is flushed when the file closes on return, so a download started
// afterwards sees all of it.
void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// What one finished download left behind. After fetch() returns, either the path or the error is
// set, and progress holds the reported fractions in the order of the calls.
struct Outcome {
    std::optional<QString> path;
    std::optional<DownloadError> error;
    QList<double> progress;
};

// Runs a whole download and blocks until it is over, turning a thrown DownloadError into a value
// that tests can inspect. The outcome and the mutex are declared before the Download because its
// callback refers to both: locals are destroyed in reverse order, so they outlive it.
Outcome fetch(const DownloadRequest& request, std::function<void(double)> watch = {}) {
    Outcome outcome;
    std::mutex mutex;
    Download download(request, [&](double fraction) {
        if (watch) watch(fraction);
        std::lock_guard lock(mutex);
        outcome.progress.append(fraction);
    });
    try {
        // result() waits for the future and rethrows the exception stored in it. Anything other
        // than a DownloadError passes through and fails the calling test.
        outcome.path = download.start().result();
    } catch (const DownloadError& e) {
        outcome.error = e;
    }
    return outcome;
}

// Writes each request as its path, followed by its Range header if it had one, such as "/f" or "/f
// bytes=80000-". Expected traffic can then be compared as a plain list, in order of arrival.
QStringList ranges(const QList<HttpRequestSeen>& requests) {
    QStringList out;
    for (const auto& r : requests) {
        out << QString::fromLatin1(r.path + (r.range.isEmpty() ? "" : " " + r.range));
    }
    return out;
}

// Repeated equal fractions are allowed, steps backwards are not. The fatal check on an empty list
// comes first because first() and last() need at least one element.
void expectRising(const QList<double>& progress) {
    ASSERT_FALSE(progress.isEmpty());
    for (qsizetype i = 1; i < progress.size(); ++i) {
        EXPECT_LE(progress[i - 1], progress[i]) << "at call " << i;
    }
    EXPECT_GE(progress.first(), 0.0);
    EXPECT_EQ(progress.last(), 1.0);
}

// Each test gets a new fixture, and with it an empty directory and its own server. The cases
// inside one test share both, which is why their loops clear the request log and remove files left
// by the case before.
class DownloadTest : public ::testing::Test {
  protected:
    // A fatal failure here makes the framework skip the test body, so no test runs without a
    // usable directory.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString destination() const { return dir.filePath("model.bin"); }
    // The names of the part and tag files are asked from Download itself, so the tests put files
    // exactly where a transfer will look for them.
    QString part() const { return Download::partPath(destination()); }
    QString tag() const { return Download::tagPath(destination()); }
    // A part file left behind, with the entity tag it was fetched under (none when empty).
    void leavePart(const QByteArray& content, const QByteArray& entityTag) {
        writeFile(part(), content);
        // A tag from an earlier case would otherwise stay beside the new part and vouch for bytes
        // it does not belong to.
        QFile::remove(tag());
        if (!entityTag.isEmpty()) writeFile(tag(), entityTag);
    }
    // Fields not named here keep their defaults, which the DownloadDefaults test pins down. Tests
    // change single limits on the returned copy.
    DownloadRequest request(const QByteArray& path) const {
        return DownloadRequest{.url = server.url(path), .destination = destination()};
    }
    // The hub's shape: the resolve address redirects to a storage server and announces the
    // file's size and SHA-256 on the redirect.
    static constexpr char hubPath[] = "/org/repo/resolve/main/model.bin";
    // Returns the storage path that the redirect leads to, so a test can afterwards replace what
    // is served there without touching the announced size and checksum.
    QByteArray serveLikeTheHub(const QByteArray& data, HttpRoute storage) {
        return server.serveLikeTheHub(hubPath, data, std::move(storage));
    }

    QTemporaryDir dir;
    HttpTestServer server;
};

}  // namespace

TEST(DownloadAddress, OnlyHttpsOrLoopbackIsAllowed) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://huggingface.co/x", true}, {"https://127.0.0.1/x", true},
        {"http://127.0.0.1:8080/x", true},  {"http://127.45.6.7/x", true},
        {"http://[::1]:9/x", true},         {"http://huggingface.co/x", false},
        {"http://localhost/x", false},  // a name can resolve anywhere
        {"http://10.0.0.1/x", false},       {"http://127.0.0.1.example.com/x", false},
        {"ftp://127.0.0.1/x", false},       {"file:///etc/passwd", false},
        {"https:///nohost", false},         {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Download::isAllowedAddress(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
    }
}

TEST_F(DownloadTest, WholeFileArrivesVerifiedUnderItsFinalName) {
    const QByteArray data = fileData(300'000);
    const QByteArray sha = sha256Hex(data);
    struct Case {
        const char* name;
        // A function rather than a finished request, because each case must install its own route
        // for the same path just before it runs. Building all requests in advance would leave only
        // the last route in place.
        std::function<DownloadRequest()> setUp;
        QStringList requests;
    };
    const Case cases[] = {
        {"plain file",
         [&] {
             server.serve("/f", HttpRoute::file(data));
             return request("/f");
         },
         {"/f"}},
        {"quoted SHA-256 ETag",
         [&] {
             server.serve("/f", HttpRoute::file(data).header("ETag", '"' + sha + '"'));
             return request("/f");
         },
         {"/f"}},
        {"bare SHA-256 ETag",
         [&] {
             server.serve("/f", HttpRoute::file(data).header("ETag", sha));
             return request("/f");
         },
         {"/f"}},
        {"weak upper-case SHA-256 ETag",
         [&] {
             // The weak prefix and the capitals must both be removed before the comparison; the
             // value still counts as a checksum of the content.
             server.serve("/f", HttpRoute::file(data).header("ETag", "W/\"" + sha.toUpper() + '"'));
             return request("/f");
         },
         {"/f"}},
        {"the hub's redirect with X-Linked headers",
         [&] {
             // Two requests are expected: the resolve address, then the storage address it
             // redirects to, with its query string intact.
             serveLikeTheHub(data, {});
             return request("/org/repo/resolve/main/model.bin");
         },
         {hubPath, QString(hubPath).prepend("/storage") + "?sig=secret"}},
        {"size and checksum from the caller, no Content-Length",
         [&] {
             HttpRoute route = HttpRoute::file(data);
             // With -1 the answer has no Content-Length, so the size can come only from the
             // caller. Progress can still be a fraction because of that.
             route.contentLength = -1;
             server.serve("/f", route);
             DownloadRequest r = request("/f");
             r.expectedSize = data.size();
             r.expectedSha256 = sha.toUpper();
             return r;
         },
         {"/f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // The file from the previous case holds the same bytes, so leaving it would let a download
        // that wrote nothing pass.
        QFile::remove(destination());
        const Outcome out = fetch(c.setUp());
        // The streamed text is evaluated only when the assertion fails, which is when the error is
        // set, so the dereference never meets an empty optional. The same pattern is used in the
        // other tests.
        ASSERT_FALSE(out.error) << out.error->description().toStdString();
        EXPECT_EQ(out.path, destination());
        EXPECT_EQ(fileContents(destination()), data);
        EXPECT_FALSE(QFileInfo::exists(part()));
        expectRising(out.progress);
        // Leaves room for about one report per percent and rules out a report for every small
        // block received.
        EXPECT_LE(out.progress.size(), 110);
        // Qt's HTTP layer may send a request again by itself when a server closes the
        // connection at the end of a body, and drop that second answer.
        QStringList seen = ranges(server.requests());
        // Keeps the first occurrence of each entry, so the order of the redirect steps is still
        // checked.
        seen.removeDuplicates();
        EXPECT_EQ(seen, c.requests);
    }
}

TEST_F(DownloadTest, ContinuesWhereAConnectionWasCut) {
    const QByteArray data = fileData(400'000);
    // Cut directly and behind the hub's redirect: the Range header must survive the redirect.
    for (bool viaHub : {false, true}) {
        SCOPED_TRACE(viaHub ? "via the hub" : "direct");
        server.clearRequests();
        QFile::remove(destination());
        HttpRoute route = HttpRoute::file(data);
        // The part can be continued only if a strong tag identifies the bytes already received.
        if (!viaHub) route.header("ETag", "\"v1\"");  // the hub's storage tags with the SHA-256
        // One answer breaks off after 150000 bytes and the next is served in full, so exactly one
        // resume is needed to reach 400000.
        route.cuts = 1;
        route.cutAfter = 150'000;
        QByteArray path = "/f";
        if (viaHub) {
            serveLikeTheHub(data, route);
            path = hubPath;
        } else {
            server.serve(path, route);
        }
        const Outcome out = fetch(request(path));
        ASSERT_FALSE(out.error) << out.error->description().toStdString();
        EXPECT_EQ(fileContents(destination()), data);
        expectRising(out.progress);
        const QStringList seen = ranges(server.requests());
        ASSERT_FALSE(seen.isEmpty());
        // The resume has to ask for the first missing byte. With 150000 bytes on disk, at offsets
        // 0 to 149999, that is offset 150000.
        EXPECT_TRUE(seen.last().endsWith(" bytes=150000-")) << seen.join(", ").toStdString();
        // The network layer may also re-send the first request on its own and drop the answer.
        EXPECT_EQ(seen.filter(" bytes=").size(), viaHub ? 2 : 1) << seen.join(", ").toStdString();
    }
}

TEST_F(DownloadTest, PartFileLeftBehindIsContinuedOnlyAgainstItsTag) {
    const QByteArray data = fileData(200'000);
    const QByteArray shaTag = '"' + sha256Hex(data) + '"';
    const QByteArray garbage = fileData(80'000, 7);  // shows if any of it survives
    // One part file, its tag and the server's present state, with the exact requests that must
    // follow. For example, 80000 garbage bytes tagged "v1" are offered with "bytes=80000-" while
    // the server now has "v2". If-Range does not match, all 200000 bytes are sent, and they must
    // replace the garbage instead of being appended to it.
    struct Case {
        const char* name;
        QByteArray partContent;
        // Only a strong tag can be used in If-Range, because a weak one does not promise identical
        // bytes. A part with a weak tag is therefore treated like one with no tag.
        QByteArray partTag;    // kept beside the part; empty: none
        QByteArray serverTag;  // the file's ETag now
        bool honourRange;
        // When this is known and the part is already longer, asking for a range is pointless:
        // 250000 bytes against 200000 leads straight to a request from the start.
        std::optional<qint64> expectedSize;
        QByteArray expectedSha256;
        QStringList requests;
    };
    const Case cases[] = {
        {"continued with Range",
         data.left(80'000),
         shaTag,
         shaTag,
         true,
         {},
         {},
         {"/f bytes=80000-"}},
        {"server ignores Range: restarted",
         garbage,
         shaTag,
         shaTag,
         false,
         {},
         {},
         {"/f bytes=80000-"}},
        {"already whole (killed before the rename)",
         data,
         shaTag,
         shaTag,
         true,
         {},
         {},
         {"/f bytes=200000-"}},
        {"longer than the file: refused range, then from the start",
         fileData(250'000, 3),
         shaTag,
         shaTag,
         true,
         {},
         {},
         {"/f bytes=250000-", "/f"}},
        {"longer than the expected size: from the start",
         fileData(250'000, 3),
         shaTag,
         shaTag,
         true,
         data.size(),
         {},
         {"/f"}},
        // The server's tag is no checksum here, so only the tag can tell the bytes apart.
        {"no tag (a part from elsewhere): from the start",
         garbage,
         {},
         "\"v2\"",
         true,
         {},
         {},
         {"/f"}},
        {"weak tag: from the start", garbage, "W/\"v2\"", "\"v2\"", true, {}, {}, {"/f"}},
        {"the file changed since: If-Range gets the whole file",
         garbage,
         "\"v1\"",
         "\"v2\"",
         true,
         {},
         {},
         {"/f bytes=80000-"}},
        {"tagged with another SHA-256 than expected: from the start",
         garbage,
         '"' + sha256Hex("another file") + '"',
         "\"v2\"",
         true,
         {},
         sha256Hex(data),
         {"/f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        QFile::remove(destination());
        leavePart(c.partContent, c.partTag);
        HttpRoute route = HttpRoute::file(data).header("ETag", c.serverTag);
        // When false, the server answers a Range request with the whole file, so the download must
        // notice this from the answer and start the part again.
        route.honourRange = c.honourRange;
        server.serve("/f", route);
        DownloadRequest r = request("/f");
        r.expectedSize = c.expectedSize;
        r.expectedSha256 = c.expectedSha256;
        const Outcome out = fetch(r);
        ASSERT_FALSE(out.error) << out.error->description().toStdString();
        EXPECT_EQ(fileContents(destination()), data);
        EXPECT_FALSE(QFileInfo::exists(part()));
        EXPECT_FALSE(QFileInfo::exists(tag()));
        // Compared without removing duplicates: the refused range must be followed by exactly one
        // plain request, and the other cases must need only one.
        EXPECT_EQ(ranges(server.requests()), c.requests);
        for (const HttpRequestSeen& seen : server.requests()) {
            // If-Range accompanies a Range header and never appears alone. It carries the tag kept
            // beside the part, not the one the server has now.
            EXPECT_EQ(seen.ifRange, seen.range.isEmpty() ? QByteArray() : c.partTag)
                << seen.path.toStdString();
        }
        // Given the index -1 for an empty list, value() returns 0.0, so a run without any progress
        // fails here and does not read out of bounds.
        EXPECT_EQ(out.progress.value(out.progress.size() - 1), 1.0);
    }
}

TEST_F(DownloadTest, FailuresLeaveNothingUnderTheFinalName) {
    const QByteArray data = fileData(100'000);
    const QByteArray wrongSha = sha256Hex("something else");
    struct Case {
        const char* name;
        std::function<DownloadRequest()> setUp;
        Reason reason;
        QString message;  // a part of the description
        // True only for the case that has both received bytes and a strong tag to continue them
        // under. After a wrong checksum or size the bytes are of no use, so nothing may remain.
        bool partKept;    // the bytes so far stay for a resume
        bool reachesServer;
    };
    const Case cases[] = {
        {"404", [&] { return request("/missing"); }, Reason::httpStatus,
         "файл не найден на сервере (HTTP 404 Not Found): http://127.0.0.1", false, true},
        {"server error",
         [&] {
             server.serve("/f", HttpRoute::error(503, "busy"));
             return request("/f");
         },
         Reason::httpStatus, "ошибка на сервере (HTTP 503 Service Unavailable)", false, true},
        {"ETag checksum differs",
         [&] {
             server.serve("/f", HttpRoute::file(data).header("ETag", '"' + wrongSha + '"'));
             return request("/f");
         },
         Reason::checksumMismatch,
         "контрольная сумма файла не совпадает: SHA-256 " + sha256Hex(data) + ", ожидалась " +
             wrongSha,
         false, true},
        {"the hub's X-Linked-Etag differs",
         [&] {
             // The hub announces the size and checksum of one file, then the storage path is given
             // another of the same 100000 bytes in length. The sizes agree, so only the checksum
             // can expose the exchange.
             const QByteArray storage = serveLikeTheHub(fileData(100'000, 9), {});
             server.serve(storage, HttpRoute::file(data));
             return request("/org/repo/resolve/main/model.bin");
         },
         Reason::checksumMismatch, "контрольная сумма файла не совпадает", false, true},
        {"caller's checksum differs",
         [&] {
             server.serve("/f", HttpRoute::file(data));
             DownloadRequest r = request("/f");
             r.expectedSha256 = wrongSha;
             return r;
         },
         Reason::checksumMismatch, "ожидалась " + wrongSha, false, true},
        {"X-Linked-Size differs from what is served",
         [&] {
             // The announced size is one byte more than the Content-Length, which is enough for
             // the answer to be refused.
             server.serve("/f", HttpRoute::file(data).header("X-Linked-Size", "100001"));
             return request("/f");
         },
         Reason::sizeMismatch,
         "размер файла на сервере (100000 байт) не совпадает с ожидаемым (100001 байт)", false,
         true},
        {"caller's size differs",
         [&] {
             server.serve("/f", HttpRoute::file(data));
             DownloadRequest r = request("/f");
             r.expectedSize = 99'999;
             return r;
         },
         Reason::sizeMismatch, "не совпадает с ожидаемым (99999 байт)", false, true},
        {"more data than announced, without Content-Length",
         [&] {
             // Without a Content-Length there is no contradiction in the headers. It shows only
             // while the body arrives, once more than the announced 60000 bytes have come.
             HttpRoute route = HttpRoute::file(data).header("X-Linked-Size", "60000");
             route.contentLength = -1;
             server.serve("/f", route);
             return request("/f");
         },
         Reason::sizeMismatch, "больше данных, чем объявленный размер файла (60000 байт)", false,
         true},
        {"fewer bytes than announced, connection closed normally",
         [&] {
             // The closing connection is the regular end of a body without Content-Length, so the
             // missing 500 bytes count as a wrong size and not as a lost connection.
             HttpRoute route = HttpRoute::file(data);
             route.contentLength = -1;
             server.serve("/f", route);
             DownloadRequest r = request("/f");
             r.expectedSize = 100'500;
             return r;
         },
         Reason::sizeMismatch, "получено 100000 байт, а размер файла 100500 байт", false, true},
        {"connection cut every time before any data",
         [&] {
             HttpRoute route = HttpRoute::file(data);
             // More cuts than the download has resumes for, so it has to give up. No byte arrives,
             // hence there is no part to keep despite the repeated attempts.
             route.cuts = 100;
             route.cutAfter = 0;
             server.serve("/f", route);
             return request("/f");
         },
         Reason::connection, "соединение с сервером прервано (", false, true},
        {"cut again and again, each time with data",
         [&] {
             HttpRoute route = HttpRoute::file(data).header("ETag", "\"v1\"");
             route.cuts = 100;
             route.cutAfter = 10'000;
             server.serve("/f", route);
             DownloadRequest r = request("/f");
             // Two resumes cannot outlast 100 cuts, even though data comes in between. The strong
             // tag is what allows the received bytes to stay for a later download.
             r.maxResumes = 2;
             return r;
         },
         Reason::connection, "соединение с сервером прервано (", true, true},
        {"a resume answered with another piece of the file",
         [&] {
             leavePart(data.left(50'000), "\"v1\"");
             HttpRoute route = HttpRoute::file(data).header("ETag", "\"v1\"");
             // The request asks for byte 50000 onwards and the answer begins at 49000. Appending
             // it would repeat 1000 bytes and shift the rest, so the Content-Range has to be
             // checked before anything is written.
             route.rangeShift = -1000;
             server.serve("/f", route);
             return request("/f");
         },
         Reason::connection,
         "сервер прислал не тот кусок файла (Content-Range: bytes 49000-99999/100000, нужен с "
         "байта 50000)",
         false, true},
        {"plain http to a remote host",
         [&] {
             return DownloadRequest{.url = QUrl("http://huggingface.co/x.bin"),
                                    .destination = destination()};
         },
         Reason::unsafeAddress,
         "адрес загрузки не разрешён: http://huggingface.co/x.bin (допускается только https, "
         "либо http на этом компьютере)",
         false, false},
        {"not http at all",
         [&] {
             return DownloadRequest{.url = QUrl("file:///etc/hostname"),
                                    .destination = destination()};
         },
         Reason::unsafeAddress, "адрес загрузки не разрешён: file:///etc/hostname", false, false},
        {"redirect to plain http",
         [&] {
             // The query carries a token that must not appear in the error text; the expected
             // message ends the address before the question mark.
             server.serve("/f", HttpRoute::redirect("http://example.com/model.bin?token=secret"));
             return request("/f");
         },
         Reason::unsafeAddress,
         "сервер перенаправил загрузку на незащищённый адрес http://example.com/model.bin; "
         "загрузка прервана",
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // Must come before setUp() runs in the next statement, because one case leaves a part file
        // of its own there.
        QFile::remove(part());
        const Outcome out = fetch(c.setUp());
        ASSERT_TRUE(out.error) << "succeeded";
        EXPECT_EQ(out.error->reason(), c.reason);
        EXPECT_TRUE(out.error->description().contains(c.message))
            << out.error->description().toStdString();
        EXPECT_FALSE(out.error->description().contains("secret"))
            << out.error->description().toStdString();
        // what() has to carry the same text in UTF-8, since the messages are not plain ASCII.
        EXPECT_EQ(QString::fromUtf8(out.error->what()), out.error->description());
        EXPECT_FALSE(QFileInfo::exists(destination()));
        // The size of a missing file is reported as 0, so a missing part and an empty one both
        // count as not kept.
        EXPECT_EQ(QFileInfo(part()).size() > 0, c.partKept);
        EXPECT_EQ(server.requests().isEmpty(), !c.reachesServer);
        // The status is an error code exactly when the reason is httpStatus. A file served
        // normally but with a wrong checksum must not report 400 or more.
        EXPECT_EQ(out.error->httpStatus() >= 400, c.reason == Reason::httpStatus);
    }
}

TEST_F(DownloadTest, HostileServersAreStoppedWithTheirOwnReason) {
    const QByteArray data = fileData(100'000);
    struct Case {
        const char* name;
        std::function<DownloadRequest()> setUp;
        Reason reason;
        QString message;  // a part of the description
    };
    const Case cases[] = {
        {"endless body, no size announced anywhere",
         [&] {
             HttpRoute endless;
             endless.generatedLength = -1;
             endless.contentLength = -1;
             server.serve("/f", endless);
             DownloadRequest r = request("/f");
             // The ceiling of 3145728 bytes is a whole number of megabytes and is printed as 3 МБ,
             // while the 50000 of the next case is printed in bytes.
             r.sizeCeiling = qint64(3) << 20;
             return r;
         },
         Reason::sizeMismatch,
         "сервер не сообщил размер файла и прислал больше предела в 3 МБ; загрузка прервана"},
        {"announced size above the ceiling",
         [&] {
             HttpRoute route = HttpRoute::file(data);
             // The header alone must be enough for the refusal, as the body has only 100000 bytes.
             // The number also does not fit in 32 bits.
             route.contentLength = 5'000'000'000;
             server.serve("/f", route);
             DownloadRequest r = request("/f");
             r.sizeCeiling = 50'000;
             return r;
         },
         Reason::sizeMismatch,
         "файл на сервере (5000000000 байт) больше предела в 50000 байт; загрузка прервана"},
        {"body shorter than its Content-Length",
         [&] {
             HttpRoute route = HttpRoute::file(data);
             // Here the Content-Length promises 105000 bytes, so an end after 100000 is a broken
             // connection. Without that header the same shortfall is a size mismatch.
             route.contentLength = data.size() + 5000;
             server.serve("/f", route);
             return request("/f");
         },
         Reason::connection,
         "соединение с сервером прервано (получено 100000 байт из 105000 байт)"},
        {"redirect to file://",
         [&] {
             server.serve("/f", HttpRoute::redirect("file:///etc/passwd"));
             return request("/f");
         },
         Reason::unsafeAddress,
         "сервер перенаправил загрузку на запрещённый адрес file:///etc/passwd; загрузка прервана"},
        {"redirect loop",
         [&] {
             server.serve("/a", HttpRoute::redirect(server.origin() + "/b"));
             server.serve("/b", HttpRoute::redirect(server.origin() + "/a"));
             return request("/a");
         },
         Reason::connection, "слишком много перенаправлений ("},
        {"a byte every 300 ms, under a floor of 1 KB/s over 1 s",
         [&] {
             HttpRoute trickle = HttpRoute::file(data);
             trickle.trickleBytes = 1;
             trickle.trickleIntervalMs = 300;
             server.serve("/f", trickle);
             DownloadRequest r = request("/f");
             // Three whole intervals of 300 ms fit into 1000 ms, which gives the 3 bytes in the
             // message against the default floor of 1024 per second. With the default window of 60
             // seconds the case would exceed the time limit checked below.
             r.rateWindowMs = 1000;
             return r;
         },
         Reason::connection,
         "загрузка идёт слишком медленно: за 1 с получено 3 байт, нужно не меньше 1024 байт в "
         "секунду; загрузка прервана"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        const auto began = std::chrono::steady_clock::now();
        const Outcome out = fetch(c.setUp());
        ASSERT_TRUE(out.error) << "succeeded";
        EXPECT_EQ(out.error->reason(), c.reason);
        EXPECT_TRUE(out.error->description().contains(c.message))
            << out.error->description().toStdString();
        EXPECT_FALSE(QFileInfo::exists(destination()));
        // None of these bytes can be vouched for by a tag: nothing is kept for a resume.
        EXPECT_FALSE(QFileInfo::exists(part()));
        EXPECT_FALSE(QFileInfo::exists(tag()));
        // Checks that the endless body, the loop and the trickle are ended by the download's own
        // limits. The clock is a steady one, so changes to the system time do not matter.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
    }
}

TEST_F(DownloadTest, LargeFileIsStreamedToDiskInBoundedMemory) {
#if QUORVANE_ADDRESS_SANITIZER
    // The sanitizer's quarantine keeps freed buffers resident: the figure only means something
    // in a plain build, where the file is also the full size.
    constexpr qint64 size = qint64(32) << 20;
    constexpr bool measured = false;
#else
    constexpr qint64 size = qint64(300) << 20;
    constexpr bool measured = true;
#endif
    HttpRoute large;
    // The content can be computed from an offset, so the test compares pieces without holding a
    // reference copy that would itself add to the peak.
    large.generatedLength = size;
    server.serve("/large", large);
    // Everything the transfer needs is loaded before the baseline is taken.
    HttpRoute small;
    small.generatedLength = 100'000;
    server.serve("/small", small);
    ASSERT_FALSE(fetch(request("/small")).error);
    QFile::remove(destination());

    // The order matters: reset the peak, take the baseline, transfer, read the peak. Without the
    // reset, an earlier high point in this process could be taken for memory used by the transfer.
    ASSERT_TRUE(resetPeakMemory()) << "no /proc/self/clear_refs";
    const qint64 baseline = statusBytes("VmRSS");
    ASSERT_GT(baseline, 0);
    const Outcome out = fetch(request("/large"));
    // Read before the file is opened for checking, so that those buffers are not counted.
    const qint64 peak = statusBytes("VmHWM");
    ASSERT_FALSE(out.error) << out.error->description().toStdString();

    QFile file(destination());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_EQ(file.size(), size);
    // The beginning, an inner position and the last 4096 bytes are sampled; for 300 MB the inner
    // one lies at 100 MB. Together with the exact size this reveals lost or shifted blocks.
    for (const qint64 offset : {qint64(0), size / 3, size - 4096}) {
        file.seek(offset);
        EXPECT_EQ(file.read(4096), HttpRoute::generatedBytes(offset, 4096)) << "at " << offset;
    }
    const qint64 grown = peak - baseline;
    std::printf("peak resident size %lld MB above the baseline of %lld MB for a %lld MB file\n",
                static_cast<long long>(grown >> 20), static_cast<long long>(baseline >> 20),
                static_cast<long long>(size >> 20));
    if (measured) {
        // A download that collected the 300 MB file in memory would go far beyond this bound.
        EXPECT_LE(grown, qint64(64) << 20);
    }
}

// Other tests leave these limits alone and rely on them, so a changed default should show up here
// first.
TEST(DownloadDefaults, LimitsAreThoseOfThePlainRequest) {
    const DownloadRequest plain;
    EXPECT_EQ(plain.sizeCeiling, qint64(4) << 30);
    EXPECT_EQ(plain.minBytesPerSecond, 1024);
    EXPECT_EQ(plain.rateWindowMs, 60'000);
    EXPECT_EQ(plain.stallTimeoutMs, 60'000);
}

TEST_F(DownloadTest, SlowTrickleCancelledKeepsItsPartForAResume) {
    const QByteArray data = fileData(1'000'000);
    HttpRoute slow = HttpRoute::file(data).header("ETag", "\"v1\"");
    // At 4096 bytes every 10 ms the file needs about 245 pieces, or some 2.5 seconds. The 5
    // percent awaited below is reached after 13 pieces, which leaves plenty of the transfer to
    // cancel.
    slow.trickleBytes = 4096;
    slow.trickleIntervalMs = 10;
    server.serve("/f", slow);

    // Both values are written by the progress callback while this thread polls them, so they have
    // to be atomic.
    std::atomic<bool> visibleEarly = false;
    std::atomic<double> latest = 0;
    Download download(request("/f"), [&](double fraction) {
        if (QFileInfo::exists(destination())) visibleEarly = true;
        latest = fraction;
    });
    QFuture<QString> future = download.start();
    // Keeps a transfer that never progresses from hanging the test; the assertion after the loop
    // then tells which of the two ended it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (latest < 0.05 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(latest, 0.05) << "no progress from the trickle";
    download.cancel();
    try {
        // Waiting rethrows the stored exception and also ensures that the part file no longer
        // grows when its size is read below.
        future.waitForFinished();
        FAIL() << "a cancelled download succeeded";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.reason(), Reason::cancelled);
        EXPECT_EQ(e.description(), "загрузка отменена");
    }
    EXPECT_FALSE(visibleEarly);
    EXPECT_FALSE(QFileInfo::exists(destination()));
    const qint64 kept = QFileInfo(part()).size();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, data.size());
    // The kept bytes must be an exact prefix of the file, otherwise continuing at this length
    // would produce a damaged result.
    EXPECT_EQ(fileContents(part()), data.left(kept));

    EXPECT_EQ(fileContents(tag()), "\"v1\"");

    server.clearRequests();
    server.serve("/f", HttpRoute::file(data).header("ETag", "\"v1\""));
    const Outcome resumed = fetch(request("/f"));
    ASSERT_FALSE(resumed.error) << resumed.error->description().toStdString();
    EXPECT_EQ(fileContents(destination()), data);
    // The second download is a new object that knows only the files on disk. It must still ask for
    // exactly the missing rest.
    EXPECT_EQ(ranges(server.requests()), QStringList{"/f bytes=" + QString::number(kept) + "-"});
    // Progress counts the bytes already on disk: with 60000 of 1000000 kept, the first report is
    // 0.06 and not 0.
    EXPECT_NEAR(resumed.progress.first(), double(kept) / data.size(), 1e-9);
}

TEST_F(DownloadTest, DestroyingARunningDownloadCancelsIt) {
    HttpRoute slow = HttpRoute::file(fileData(1'000'000));
    slow.trickleBytes = 1000;
    slow.trickleIntervalMs = 20;
    server.serve("/f", slow);
    // Declared outside the block so that it can be examined after the Download is gone.
    QFuture<QString> future;
    {
        std::atomic<bool> started = false;
        Download download(request("/f"), [&](double) { started = true; });
        future = download.start();
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Checked without waiting: the destructor itself has to stop the transfer and finish the
    // future before it returns, since the callback refers to a local that is destroyed right after
    // it.
    ASSERT_TRUE(future.isFinished());
    EXPECT_THROW(future.result(), DownloadError);
    EXPECT_FALSE(QFileInfo::exists(destination()));
}

TEST_F(DownloadTest, CancelBeforeStartFailsTheFuture) {
    // The file is available, so the failure can come only from the cancellation.
    server.serve("/f", HttpRoute::file(fileData(1000)));
    Download download(request("/f"));
    download.cancel();
    // The earlier cancel() must be remembered: start() still returns a future, but it fails
    // without a request being sent.
    QFuture<QString> future = download.start();
    EXPECT_THROW(future.waitForFinished(), DownloadError);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(DownloadTest, StalledServerCountsAsALostConnection) {
    HttpRoute stalled = HttpRoute::file(fileData(100'000));
    stalled.trickleBytes = 1000;
    // Five seconds between pieces is far more than the 200 ms of silence allowed below, so the
    // timeout strikes in the first gap.
    stalled.trickleIntervalMs = 5000;
    server.serve("/f", stalled);
    DownloadRequest r = request("/f");
    r.stallTimeoutMs = 200;
    // Without resumes the first timeout is final and its own message reaches the caller.
    r.maxResumes = 0;
    const Outcome out = fetch(r);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->reason(), Reason::connection);
    EXPECT_TRUE(out.error->description().startsWith("сервер перестал отвечать ("))
        << out.error->description().toStdString();
}

TEST_F(DownloadTest, FullDiskIsSaidPlainly) {
    const QByteArray data = fileData(100'000);
    // Too big for any disk, known before anything is written.
    HttpRoute unknownLength = HttpRoute::file(data);
    // With a Content-Length of 100000 the contradiction with the expected size would be a mismatch
    // of its own.
    unknownLength.contentLength = -1;
    server.serve("/f", unknownLength);
    DownloadRequest huge = request("/f");
    // This is 1152921504606846976 bytes. It also exceeds the default ceiling of 4 GB, yet the
    // error expected is the one about disk space.
    huge.expectedSize = qint64(1) << 60;
    Outcome out = fetch(huge);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->reason(), Reason::noSpace);
    EXPECT_TRUE(out.error->description().startsWith(
        "на диске не хватает места: нужно 1152921504606846976 байт, свободно "))
        << out.error->description().toStdString();

    // A device that is full when written to.
    if (!QFileInfo::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // The part path becomes a link to a device that answers every write with "no space left", so
    // the error arises during the transfer and not in the check made beforehand.
    ASSERT_TRUE(QFile::link("/dev/full", part()));
    out = fetch(request("/f"));
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->reason(), Reason::noSpace);
    EXPECT_TRUE(out.error->description().startsWith("на диске не хватает места (" + part() + ": "))
        << out.error->description().toStdString();
    EXPECT_FALSE(QFileInfo::exists(destination()));
}
