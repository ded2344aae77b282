#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace quorvane {

// What to fetch and where to put it.
struct DownloadRequest {
    QUrl url;
    // The final file. Its folder must exist; the data goes to "<destination>.part" first.
    QString destination;
    // Known in advance (a catalogue entry). Without them the size and SHA-256 the server
    // announces are checked instead, when it announces any.
    std::optional<qint64> expectedSize = std::nullopt;
    QByteArray expectedSha256 = {};  // hex, either case; empty when unknown
    // When nothing announces the file's size, a transfer is stopped at this many bytes; a size
    // the server announces above it is refused at once (expectedSize is not bound by it).
    qint64 sizeCeiling = qint64(4) << 30;
    // A transfer that receives nothing for this long counts as a lost connection.
    int stallTimeoutMs = 60'000;
    // A transfer that brings fewer than minBytesPerSecond on average over rateWindowMs is
    // stopped as too slow (0: no floor).
    qint64 minBytesPerSecond = 1024;
    int rateWindowMs = 60'000;
    // Resumes after a lost connection within one job, as long as each attempt brought data.
    int maxResumes = 3;
};

// Fetches one file over HTTPS with progress, resuming and verification.
//
// - Only https: addresses are accepted, and http: on loopback addresses (127.0.0.0/8, ::1);
//   redirects are followed under the same rule, anything else fails with unsafeAddress.
// - The data goes to "<destination>.part", through a bounded read buffer: memory does not grow
//   with the file. Beside it "<destination>.part.tag" keeps the entity tag the part's bytes
//   belong to (the response's strong ETag, else the quoted SHA-256 known for the file). An
//   existing part file (a lost connection, a killed process) is continued with a Range request
//   that carries this tag as If-Range; a part without a tag, or one whose tag names another
//   SHA-256 than the one now expected, starts again from byte 0, and so does a server that
//   answers the whole file (200).
// - A body shorter than its Content-Length is a lost connection. A body without a length (one
//   that ends when the connection closes, or a chunked one, which the network layer may also
//   end at a close before its last chunk) cannot be told from a cut one: it is checked by the
//   size and SHA-256 known for the file alone. When nothing announces a size, a transfer past
//   sizeCeiling is stopped; one slower than the rate floor as well.
// - When complete, the size must equal every size known (the request's, the hub's
//   X-Linked-Size, the transfer's Content-Length / Content-Range), and the SHA-256 the first
//   one known of: the request's, X-Linked-Etag, an ETag that holds a SHA-256 (quoted or weak
//   tags too). A file that fails the check is deleted; a server sending more than the known
//   size is stopped there. A verified file is synced to disk and then renamed to
//   `destination`, so the final name only ever holds a whole, checked file.
// - Nothing from the server chooses a file name or where data is written.
//
// Threads: construct, start and cancel from any thread; nothing needs the caller's event loop,
// so a thread may also simply wait for the future. The transfer runs on a thread of its own
// with its own event loop. The progress callback is called on that thread with the fraction
// done (0 to 1, rising except when a server restarts the file), only when the total size is
// known: after each 1 % of the file, and at most twice a second in between. The future also
// finishes on that thread (after the last progress call): it gives the destination path, or
// fails with DownloadError. Destroying a running Download cancels it and waits until its
// thread has ended; so never destroy it from its own callback or a continuation that runs on
// its thread.
class Download {
  public:
    using Progress = std::function<void(double fraction)>;

    explicit Download(DownloadRequest request, Progress progress = {});
    ~Download();
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // Starts the transfer; a second call returns the same future.
    QFuture<QString> start();

    // Stops the transfer; the future fails with DownloadError::Reason::cancelled and the part
    // file stays for a later resume. Does nothing once the download has ended.
    void cancel();

    // "<destination>.part".
    static QString partPath(const QString& destination);
    // "<destination>.part.tag": the entity tag a resume is made against.
    static QString tagPath(const QString& destination);

    // https: anywhere, or http: on a loopback address given as an IP literal.
    static bool isAllowedAddress(const QUrl& url);

  private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace quorvane
