#include "download/download.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "download/download_error.h"
#include "download/part_file.h"

namespace quorvane {

namespace {

using Reason = DownloadError::Reason;

// Progress is reported when it has moved this much, or after this long with any movement.
constexpr double progressStep = 0.01;
constexpr qint64 progressIntervalMs = 500;
// What the network layer may hold before the data is written out, and what is read at a time.
constexpr qint64 readBufferSize = 1 << 20;
constexpr qsizetype readChunkSize = 256 << 10;
constexpr int maxRedirects = 10;

// An address fit to be shown: signed CDN addresses carry their credentials in the query.
QString shown(const QUrl& url) {
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

std::optional<qint64> parseSize(const QByteArray& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0) return std::nullopt;
    return value;
}

// The SHA-256 an entity tag stands for, when it is one: 64 hex digits, possibly quoted and
// weak-prefixed (W/"…"). Other tags (MD5s, git object ids) give nothing.
QByteArray sha256FromTag(QByteArray tag) {
    tag = tag.trimmed();
    if (tag.startsWith("W/")) tag = tag.mid(2);
    if (tag.size() >= 2 && tag.startsWith('"') && tag.endsWith('"'))
        tag = tag.mid(1, tag.size() - 2);
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!hex.match(QString::fromLatin1(tag)).hasMatch()) return {};
    return tag.toLower();
}

// "bytes first-last/total" or "bytes */total"; total may be "*".
struct ContentRange {
    std::optional<qint64> first;
    std::optional<qint64> total;
};

std::optional<ContentRange> parseContentRange(const QByteArray& header) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*bytes\s+(?:(\d+)-(\d+)|\*)/(\d+|\*)\s*$)"));
    const auto match = pattern.match(QString::fromLatin1(header));
    if (!match.hasMatch()) return std::nullopt;
    ContentRange range;
    if (match.hasCaptured(1)) range.first = match.captured(1).toLongLong();
    if (match.captured(3) != QStringLiteral("*")) range.total = match.captured(3).toLongLong();
    return range;
}

QString httpStatusText(int status, const QByteArray& phrase, const QUrl& url) {
    const QString code = phrase.isEmpty()
                             ? QString::number(status)
                             : QStringLiteral("%1 %2").arg(status).arg(QString::fromLatin1(phrase));
    if (status == 404 || status == 410) {
        return QStringLiteral("файл не найден на сервере (HTTP %1): %2").arg(code, shown(url));
    }
    if (status == 401 || status == 403) {
        return QStringLiteral("сервер отказал в доступе (HTTP %1): %2").arg(code, shown(url));
    }
    if (status == 429) {
        return QStringLiteral("сервер перегружен запросами, попробуйте позже (HTTP %1)").arg(code);
    }
    if (status >= 500) return QStringLiteral("ошибка на сервере (HTTP %1)").arg(code);
    return QStringLiteral("сервер ответил HTTP %1: %2").arg(code, shown(url));
}

QString connectionText(QNetworkReply::NetworkError error, const QString& detail) {
    switch (error) {
        case QNetworkReply::HostNotFoundError:
            return QStringLiteral("сервер не найден (%1)").arg(detail);
        case QNetworkReply::ConnectionRefusedError:
            return QStringLiteral("сервер не принимает соединение (%1)").arg(detail);
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
            return QStringLiteral("сервер перестал отвечать (%1)").arg(detail);
        case QNetworkReply::TooManyRedirectsError:
            return QStringLiteral("слишком много перенаправлений (%1)").arg(detail);
        case QNetworkReply::SslHandshakeFailedError:
            return QStringLiteral("не удалось установить защищённое соединение (%1)").arg(detail);
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
            return QStringLiteral("нет подключения к сети (%1)").arg(detail);
        default:
            return QStringLiteral("соединение с сервером прервано (%1)").arg(detail);
    }
}

QString byteCount(qint64 n) {
    return QStringLiteral("%1 байт").arg(n);
}

// A limit as people say it: "4 ГБ", "5 МБ", or bytes.
QString limitText(qint64 n) {
    constexpr qint64 mb = qint64(1) << 20;
    constexpr qint64 gb = qint64(1) << 30;
    if (n >= gb && n % gb == 0) return QStringLiteral("%1 ГБ").arg(n / gb);
    if (n >= mb && n % mb == 0) return QStringLiteral("%1 МБ").arg(n / mb);
    return byteCount(n);
}

QString redirectRefusedText(const QUrl& target) {
    const bool plainHttp = target.scheme().toLower() == QStringLiteral("http");
    return QStringLiteral("сервер перенаправил загрузку на %1 адрес %2; загрузка прервана")
        .arg(plainHttp ? QStringLiteral("незащищённый") : QStringLiteral("запрещённый"),
             shown(target));
}

// A tag that If-Range may carry: strong ("…"), not weak (W/"…").
QByteArray strongTag(const QByteArray& header) {
    const QByteArray tag = header.trimmed();
    if (tag.size() < 2 || !tag.startsWith('"') || !tag.endsWith('"')) return {};
    return tag;
}

QByteArray readTag(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return strongTag(file.read(1024));
}

}  // namespace

bool Download::isAllowedAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https")) return true;
    if (scheme != QStringLiteral("http")) return false;
    const QHostAddress host(url.host());
    return !host.isNull() && host.isLoopback();
}

QString Download::partPath(const QString& destination) {
    return destination + QStringLiteral(".part");
}

QString Download::tagPath(const QString& destination) {
    return destination + QStringLiteral(".part.tag");
}

// One transfer, living on the download's own thread from start to end.
class DownloadJob : public QObject {
  public:
    DownloadJob(const DownloadRequest& request, const Download::Progress& progress,
                QPromise<QString>& promise, QEventLoop& loop, const std::atomic<bool>& cancelled)
        : request_(request),
          progress_(progress),
          promise_(promise),
          loop_(loop),
          cancelRequested_(cancelled) {
        connect(&rateTimer_, &QTimer::timeout, this, &DownloadJob::checkRate);
    }

    void begin();
    void cancel();

  private:
    // Asks for the file at the request's address (again), from the part file's end.
    void send();
    void sendTo(const QUrl& url);
    // Follows a redirect answer; false when it is refused (the job has then failed).
    bool followRedirect(const QUrl& target);
    bool acceptResponse();
    void onReadyRead();
    void onFinished();
    void complete();
    void report(bool force = false);
    // The size the whole file must have, when anything says so.
    std::optional<qint64> expectedTotal() const;
    QByteArray expectedSha256() const;
    bool restartFromZero();
    // Keeps `tag` beside the part file as what a resume is made against (empty: nothing).
    void keepTag(const QByteArray& tag);
    void writeChunk(const char* data, qint64 length);
    void checkRate();
    void noteAnnouncements(const QNetworkReply& reply);
    void fail(Reason reason, const QString& message, int httpStatus = 0);
    void failStorage(const QString& what);
    void end();
    void dropReply();

    const DownloadRequest& request_;
    const Download::Progress& progress_;
    QPromise<QString>& promise_;
    QEventLoop& loop_;
    const std::atomic<bool>& cancelRequested_;

    QNetworkAccessManager manager_;
    QNetworkReply* reply_ = nullptr;
    PartFile part_;
    QByteArray tag_;  // what the part file's bytes belong to; empty: no resume possible
    QByteArray chunk_{readChunkSize, Qt::Uninitialized};
    QCryptographicHash hash_{QCryptographicHash::Sha256};
    QTimer rateTimer_;
    qint64 receivedThisWindow_ = 0;
    bool ended_ = false;

    // Per attempt.
    bool accepted_ = false;
    bool alreadyWhole_ = false;
    bool resendAfterAbort_ = false;
    qint64 receivedThisAttempt_ = 0;
    int redirects_ = 0;
    std::optional<DownloadError> abortReason_;

    int resumes_ = 0;
    bool retriedRangeRefusal_ = false;
    std::optional<qint64> transferTotal_;  // from Content-Length / Content-Range
    std::optional<qint64> linkedSize_;     // X-Linked-Size
    QByteArray linkedSha256_;              // X-Linked-Etag
    QByteArray tagSha256_;                 // ETag
    double reported_ = -1;
    QDeadlineTimer reportTimer_;
};

void DownloadJob::begin() {
    if (cancelRequested_ || promise_.isCanceled())
        return fail(Reason::cancelled, QStringLiteral("загрузка отменена"));
    if (!Download::isAllowedAddress(request_.url)) {
        return fail(Reason::unsafeAddress,
                    QStringLiteral("адрес загрузки не разрешён: %1 (допускается только https, "
                                   "либо http на этом компьютере)")
                        .arg(shown(request_.url)));
    }
    const QString partPath = Download::partPath(request_.destination);
    if (!part_.open(partPath)) return failStorage(partPath);
    tag_ = readTag(Download::tagPath(request_.destination));
    // Only bytes known to belong to this file are continued: a part without a tag, or tagged
    // with another file's SHA-256, may come from anywhere.
    const QByteArray taggedSha = sha256FromTag(tag_);
    const bool otherFile = !taggedSha.isEmpty() && !request_.expectedSha256.isEmpty() &&
                           taggedSha != request_.expectedSha256.toLower();
    const auto total = expectedTotal();
    if (part_.size() > 0 && (tag_.isEmpty() || otherFile || (total && part_.size() > *total))) {
        if (!part_.truncate(0)) return failStorage(partPath);
    }
    // A resumed file is hashed from its first byte, so the check covers it whole.
    if (!part_.readAll([this](const QByteArray& block) { hash_.addData(block); })) {
        return failStorage(partPath);
    }
    send();
}

void DownloadJob::cancel() {
    if (ended_) return;
    if (!reply_) return fail(Reason::cancelled, QStringLiteral("загрузка отменена"));
    abortReason_ = DownloadError(Reason::cancelled, QStringLiteral("загрузка отменена"));
    reply_->abort();
}

void DownloadJob::send() {
    redirects_ = 0;
    sendTo(request_.url);
}

void DownloadJob::sendTo(const QUrl& url) {
    accepted_ = false;
    alreadyWhole_ = false;
    resendAfterAbort_ = false;
    receivedThisAttempt_ = 0;
    abortReason_.reset();
    QNetworkRequest request(url);
    // Redirects are followed here, each checked like the first address (the network layer's own
    // following ends a loop with a meaningless status).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(request_.stallTimeoutMs);
    // The bytes as stored: sizes and checksums are those of the file itself.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Quorvane"));
    // Without a tag the bytes so far cannot be vouched for: the file is fetched whole.
    if (part_.size() > 0 && tag_.isEmpty() && !restartFromZero()) return;
    if (part_.size() > 0) {
        request.setRawHeader("Range",
                             QByteArrayLiteral("bytes=") + QByteArray::number(part_.size()) + '-');
        request.setRawHeader("If-Range", tag_);
    }
    reply_ = manager_.get(request);
    reply_->setReadBufferSize(readBufferSize);
    receivedThisWindow_ = 0;
    if (request_.minBytesPerSecond > 0 && request_.rateWindowMs > 0) {
        rateTimer_.start(request_.rateWindowMs);
    }
    connect(reply_, &QNetworkReply::readyRead, this, &DownloadJob::onReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &DownloadJob::onFinished);
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
        // Qt re-sends a request by itself when a connection closes early, and the new answer
        // would start again from the first byte inside the same reply: appending it would
        // corrupt the file. Such a second answer is dropped and resumed from the part file.
        if (accepted_ && receivedThisAttempt_ > 0 && !abortReason_) {
            resendAfterAbort_ = true;
            reply_->abort();
        }
    });
}

bool DownloadJob::followRedirect(const QUrl& target) {
    if (++redirects_ > maxRedirects) {
        fail(Reason::connection,
             QStringLiteral("слишком много перенаправлений (больше %1), последнее на %2; загрузка "
                            "прервана")
                 .arg(maxRedirects)
                 .arg(shown(target)));
        return false;
    }
    if (!Download::isAllowedAddress(target)) {
        fail(Reason::unsafeAddress, redirectRefusedText(target));
        return false;
    }
    dropReply();
    sendTo(target);
    return true;
}

void DownloadJob::noteAnnouncements(const QNetworkReply& reply) {
    if (reply.hasRawHeader("X-Linked-Size")) {
        if (auto size = parseSize(reply.rawHeader("X-Linked-Size"))) linkedSize_ = size;
    }
    if (reply.hasRawHeader("X-Linked-Etag")) {
        if (auto sha = sha256FromTag(reply.rawHeader("X-Linked-Etag")); !sha.isEmpty()) {
            linkedSha256_ = sha;
        }
    }
    if (reply.hasRawHeader("ETag")) {
        if (auto sha = sha256FromTag(reply.rawHeader("ETag")); !sha.isEmpty()) tagSha256_ = sha;
    }
}

std::optional<qint64> DownloadJob::expectedTotal() const {
    if (request_.expectedSize) return request_.expectedSize;
    if (linkedSize_) return linkedSize_;
    return transferTotal_;
}

QByteArray DownloadJob::expectedSha256() const {
    if (!request_.expectedSha256.isEmpty()) return request_.expectedSha256.toLower();
    if (!linkedSha256_.isEmpty()) return linkedSha256_;
    return tagSha256_;
}

bool DownloadJob::restartFromZero() {
    keepTag({});
    if (!part_.truncate(0)) {
        failStorage(Download::partPath(request_.destination));
        return false;
    }
    hash_.reset();
    return true;
}

void DownloadJob::keepTag(const QByteArray& tag) {
    if (tag == tag_) return;
    tag_ = tag;
    const QString path = Download::tagPath(request_.destination);
    if (tag.isEmpty()) {
        QFile::remove(path);
        return;
    }
    // Written before the first byte of the part, so no part outlives its tag's absence. A tag
    // that cannot be kept only costs a resume.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(tag) != tag.size()) {
        file.close();
        QFile::remove(path);
        tag_.clear();
    }
}

void DownloadJob::checkRate() {
    if (!reply_ || ended_ || abortReason_) return;
    const qint64 floor = request_.minBytesPerSecond * request_.rateWindowMs / 1000;
    if (receivedThisWindow_ >= floor) {
        receivedThisWindow_ = 0;
        return;
    }
    abortReason_ = DownloadError(
        Reason::connection,
        QStringLiteral("загрузка идёт слишком медленно: за %1 с получено %2, нужно не меньше %3 "
                       "в секунду; загрузка прервана")
            .arg(request_.rateWindowMs / 1000.0)
            .arg(byteCount(receivedThisWindow_), limitText(request_.minBytesPerSecond)));
    reply_->abort();
}

// Looks at the final response's status and headers once per attempt, before its body is used.
// False when the attempt is over (failed, or sent again).
bool DownloadJob::acceptResponse() {
    if (accepted_) return true;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) return false;  // no response at all: a connection failure, see onFinished
    noteAnnouncements(*reply_);
    if (status >= 300 && status < 400 && reply_->hasRawHeader("Location")) {
        // The hub announces size and checksum on its redirect to the storage server.
        const QUrl target =
            reply_->url().resolved(QUrl::fromEncoded(reply_->rawHeader("Location")));
        followRedirect(target);
        return false;
    }
    const qint64 offset = part_.size();

    if (status == 416 && offset > 0) {
        // Asked for bytes past the end: either the part file is already whole, or it is longer
        // than what the server has now.
        const auto range = parseContentRange(reply_->rawHeader("Content-Range"));
        if (range && range->total) transferTotal_ = range->total;
        const auto total = expectedTotal();
        if (total && *total == offset) {
            accepted_ = true;
            alreadyWhole_ = true;
            return true;  // nothing to receive; onFinished verifies
        }
        if (retriedRangeRefusal_) {
            fail(Reason::httpStatus,
                 httpStatusText(
                     status,
                     reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(),
                     request_.url),
                 status);
            return false;
        }
        retriedRangeRefusal_ = true;
        if (!restartFromZero()) return false;
        dropReply();
        send();
        return false;
    }
    if (status != 200 && status != 206) {
        const QByteArray phrase =
            reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        fail(Reason::httpStatus, httpStatusText(status, phrase, request_.url), status);
        return false;
    }

    const auto length = parseSize(reply_->rawHeader("Content-Length"));  // of this response's body
    if (status == 206) {
        const auto range = parseContentRange(reply_->rawHeader("Content-Range"));
        if (!range || !range->first || *range->first != offset) {
            // Not the piece asked for: keep nothing of it and start clean next time.
            restartFromZero();
            fail(Reason::connection,
                 QStringLiteral("сервер прислал не тот кусок файла (Content-Range: %1, нужен с "
                                "байта %2)")
                     .arg(QString::fromLatin1(reply_->rawHeader("Content-Range")))
                     .arg(offset));
            return false;
        }
        const QByteArray tag = strongTag(reply_->rawHeader("ETag"));
        if (!tag.isEmpty() && tag != tag_) {
            // The server ignored If-Range and the file has changed: fetch it whole.
            if (!restartFromZero()) return false;
            dropReply();
            send();
            return false;
        }
        transferTotal_ = range->total;
    } else {
        // The whole file: the server ignored the Range request, the file changed since the part
        // was fetched, or no range was asked for.
        if (offset > 0 && !restartFromZero()) return false;
        transferTotal_ = length;
        QByteArray tag = strongTag(reply_->rawHeader("ETag"));
        if (tag.isEmpty() && !expectedSha256().isEmpty()) tag = '"' + expectedSha256() + '"';
        keepTag(tag);
    }

    const auto total = expectedTotal();
    if (total && transferTotal_ && *transferTotal_ != *total) {
        restartFromZero();
        fail(Reason::sizeMismatch, QStringLiteral("размер файла на сервере (%1) не совпадает с "
                                                  "ожидаемым (%2)")
                                       .arg(byteCount(*transferTotal_), byteCount(*total)));
        return false;
    }
    if (total && !request_.expectedSize && *total > request_.sizeCeiling) {
        restartFromZero();
        fail(Reason::sizeMismatch,
             QStringLiteral("файл на сервере (%1) больше предела в %2; загрузка прервана")
                 .arg(byteCount(*total), limitText(request_.sizeCeiling)));
        return false;
    }
    if (total) {
        const QStorageInfo storage(QFileInfo(request_.destination).absolutePath());
        const qint64 needed = *total - part_.size();
        if (storage.isValid() && storage.bytesAvailable() >= 0 &&
            storage.bytesAvailable() < needed) {
            fail(Reason::noSpace, QStringLiteral("на диске не хватает места: нужно %1, свободно "
                                                 "%2 (%3)")
                                      .arg(byteCount(needed), byteCount(storage.bytesAvailable()),
                                           storage.rootPath()));
            return false;
        }
    }
    accepted_ = true;
    report(true);
    return true;
}

void DownloadJob::onReadyRead() {
    if (ended_ || abortReason_ || resendAfterAbort_ || !acceptResponse() || !reply_->isReadable()) {
        return;
    }
    // Read a piece at a time into one buffer: the network layer holds at most readBufferSize.
    while (reply_ && !abortReason_ && !ended_ && reply_->bytesAvailable() > 0) {
        const qint64 n = reply_->read(chunk_.data(), chunk_.size());
        if (n <= 0) break;
        writeChunk(chunk_.constData(), n);
    }
    report();
}

void DownloadJob::writeChunk(const char* data, qint64 length) {
    if (const auto total = expectedTotal(); total && part_.size() + length > *total) {
        // More than the file can hold: a server that does not stop is not followed to the end
        // of the disk.
        restartFromZero();
        abortReason_ = DownloadError(
            Reason::sizeMismatch,
            QStringLiteral("сервер прислал больше данных, чем объявленный размер файла (%1)")
                .arg(byteCount(*total)));
        reply_->abort();
        return;
    } else if (!total && part_.size() + length > request_.sizeCeiling) {
        restartFromZero();
        abortReason_ = DownloadError(
            Reason::sizeMismatch,
            QStringLiteral("сервер не сообщил размер файла и прислал больше предела в %1; "
                           "загрузка прервана")
                .arg(limitText(request_.sizeCeiling)));
        reply_->abort();
        return;
    }
    if (!part_.append(data, length)) {
        const QString path = Download::partPath(request_.destination);
        abortReason_ =
            part_.diskFull()
                ? DownloadError(
                      Reason::noSpace,
                      QStringLiteral("на диске не хватает места (%1: %2)").arg(path, part_.error()))
                : DownloadError(
                      Reason::storage,
                      QStringLiteral("не удалось записать файл «%1»: %2").arg(path, part_.error()));
        reply_->abort();
        return;
    }
    hash_.addData(QByteArrayView(data, length));
    receivedThisAttempt_ += length;
    receivedThisWindow_ += length;
}

void DownloadJob::onFinished() {
    if (ended_) return;
    QNetworkReply* reply = reply_;
    if (!abortReason_ && !resendAfterAbort_ && acceptResponse()) onReadyRead();  // the rest
    if (ended_ || reply_ != reply) return;  // failed, or already sent again
    if (abortReason_) {
        const DownloadError error = *abortReason_;
        return fail(error.reason(), error.description());
    }
    if (resendAfterAbort_) {
        dropReply();
        return send();
    }
    if (cancelRequested_ || promise_.isCanceled()) {
        return fail(Reason::cancelled, QStringLiteral("загрузка отменена"));
    }
    auto error = reply->error();
    QString detail = reply->errorString();
    // The network layer may report a connection closed before the announced length as a
    // normal end; it is a cut all the same.
    const bool short_ = accepted_ && transferTotal_ && part_.size() < *transferTotal_;
    if (accepted_ && (alreadyWhole_ || (error == QNetworkReply::NoError && !short_))) {
        dropReply();
        return complete();
    }
    if (error == QNetworkReply::NoError) error = QNetworkReply::RemoteHostClosedError;
    if (short_) {
        detail = QStringLiteral("получено %1 из %2")
                     .arg(byteCount(part_.size()), byteCount(*transferTotal_));
    }
    dropReply();
    if (receivedThisAttempt_ > 0 && resumes_ < request_.maxResumes) {
        ++resumes_;
        return send();  // continues from the part file's end
    }
    fail(Reason::connection, connectionText(error, detail));
}

void DownloadJob::complete() {
    const QString partPath = Download::partPath(request_.destination);
    const qint64 size = part_.size();
    const auto mismatch = [&](qint64 expected) {
        restartFromZero();
        fail(Reason::sizeMismatch, QStringLiteral("получено %1, а размер файла %2")
                                       .arg(byteCount(size), byteCount(expected)));
    };
    if (request_.expectedSize && size != *request_.expectedSize) {
        return mismatch(*request_.expectedSize);
    }
    if (linkedSize_ && size != *linkedSize_) return mismatch(*linkedSize_);
    if (transferTotal_ && size != *transferTotal_) return mismatch(*transferTotal_);

    const QByteArray expected = expectedSha256();
    if (!expected.isEmpty()) {
        const QByteArray actual = hash_.result().toHex();
        if (actual != expected) {
            restartFromZero();
            return fail(Reason::checksumMismatch,
                        QStringLiteral("контрольная сумма файла не совпадает: SHA-256 %1, "
                                       "ожидалась %2")
                            .arg(QString::fromLatin1(actual), QString::fromLatin1(expected)));
        }
    }
    if (!part_.sync()) return failStorage(partPath);
    part_.close();
    keepTag({});
    if (!renameDurably(partPath, request_.destination)) {
        const int code = errno;
        return fail(Reason::storage, QStringLiteral("не удалось переименовать «%1» в «%2»: %3")
                                         .arg(partPath, request_.destination,
                                              QString::fromLocal8Bit(std::strerror(code))));
    }
    if (reported_ < 1.0) {
        reported_ = 1.0;
        if (progress_) progress_(1.0);
    }
    promise_.addResult(request_.destination);
    end();
}

void DownloadJob::report(bool force) {
    if (!progress_) return;
    const auto total = expectedTotal();
    if (!total || *total <= 0) return;
    const double fraction = std::min(1.0, double(part_.size()) / double(*total));
    if (fraction == reported_) return;
    const bool due = force || fraction >= 1.0 || fraction < reported_ ||
                     fraction - reported_ >= progressStep || reportTimer_.hasExpired();
    if (!due) return;
    reported_ = fraction;
    reportTimer_.setRemainingTime(progressIntervalMs);
    progress_(fraction);
}

void DownloadJob::fail(Reason reason, const QString& message, int httpStatus) {
    if (ended_) return;
    dropReply();
    promise_.setException(std::make_exception_ptr(DownloadError(reason, message, httpStatus)));
    // An empty part file is no use to a resume; neither is a part without a tag.
    if (part_.isOpen() && (part_.size() == 0 || tag_.isEmpty())) {
        QFile::remove(Download::partPath(request_.destination));
        keepTag({});
    }
    end();
}

void DownloadJob::failStorage(const QString& path) {
    const bool full = part_.diskFull();
    fail(full ? Reason::noSpace : Reason::storage,
         full ? QStringLiteral("на диске не хватает места (%1: %2)").arg(path, part_.error())
              : QStringLiteral("не удалось записать файл «%1»: %2").arg(path, part_.error()));
}

void DownloadJob::end() {
    ended_ = true;
    part_.close();
    loop_.quit();
}

void DownloadJob::dropReply() {
    rateTimer_.stop();
    if (!reply_) return;
    reply_->disconnect(this);
    reply_->deleteLater();
    reply_ = nullptr;
}

// Shared between the handle and the download's thread. The thread only runs while the handle
// exists (the handle's destructor waits for it), so it may keep a plain pointer.
struct Download::Shared {
    DownloadRequest request;
    Progress progress;
    QPromise<QString> promise;
    QFuture<QString> future;
    std::unique_ptr<QThread> thread;

    std::mutex mutex;
    DownloadJob* job = nullptr;  // while the thread's event loop runs
    bool started = false;
    std::atomic<bool> cancelRequested = false;
};

Download::Download(DownloadRequest request, Progress progress)
    : shared_(std::make_unique<Shared>()) {
    shared_->request = std::move(request);
    shared_->progress = std::move(progress);
    shared_->future = shared_->promise.future();
}

Download::~Download() {
    cancel();
    if (shared_->thread) shared_->thread->wait();
}

QFuture<QString> Download::start() {
    Shared* s = shared_.get();
    std::lock_guard lock(s->mutex);
    if (s->started) return s->future;
    s->started = true;
    s->promise.start();
    s->thread.reset(QThread::create([s] {
        {
            QEventLoop loop;
            DownloadJob job(s->request, s->progress, s->promise, loop, s->cancelRequested);
            {
                std::lock_guard lock(s->mutex);
                s->job = &job;
            }
            QMetaObject::invokeMethod(
                &job, [&job] { job.begin(); }, Qt::QueuedConnection);
            loop.exec();
            std::lock_guard lock(s->mutex);
            s->job = nullptr;
        }
        // The network objects are gone by now: whoever waits for the future may destroy the
        // Download at once.
        s->promise.finish();
    }));
    s->thread->setObjectName(QStringLiteral("download"));
    s->thread->start();
    return s->future;
}

void Download::cancel() {
    Shared* s = shared_.get();
    std::lock_guard lock(s->mutex);
    s->cancelRequested = true;
    if (!s->started) {
        // Never started: the future, if anyone holds it, reports the cancellation.
        s->started = true;
        s->promise.start();
        s->promise.setException(std::make_exception_ptr(
            DownloadError(Reason::cancelled, QStringLiteral("загрузка отменена"))));
        s->promise.finish();
        return;
    }
    if (s->job) {
        DownloadJob* job = s->job;
        QMetaObject::invokeMethod(
            job, [job] { job->cancel(); }, Qt::QueuedConnection);
    }
}

}  // namespace quorvane
