/*
 * Runs a scripted HTTP server on its own thread: a test sets routes from its thread, and the
 * server answers connections by copying the matching route. `accept` gathers a request head, then
 * `answer` records it, picks status, headers and payload, and sends the body at once, on a timer
 * or generated as the socket drains. The routes and the request log are shared between the threads
 * and guarded by one mutex. The listening socket is touched on the server thread alone, so
 * starting and stopping go through blocking calls into that thread.
 */
#include "support/http_test_server.h"

#include <QCryptographicHash>
#include <QHash>
#include <QHostAddress>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace quorvane::testing {

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 307:
            return "Temporary Redirect";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// "bytes=N-" or "bytes=N-M"; the end is clamped to the file.
std::optional<std::pair<qint64, qint64>> parseRange(const QByteArray& header, qint64 size) {
    // A suffix range such as "bytes=-5" does not match, so the caller falls back to the whole
    // file.
    static const QRegularExpression pattern(QStringLiteral(R"(^bytes=(\d+)-(\d*)$)"));
    const auto match = pattern.match(QString::fromLatin1(header.trimmed()));
    if (!match.hasMatch()) return std::nullopt;
    const qint64 first = match.captured(1).toLongLong();
    qint64 last = match.captured(2).isEmpty() ? size - 1 : match.captured(2).toLongLong();
    // For a file of 100 bytes, "bytes=40-" and "bytes=40-500" both give {40, 99}. A start beyond
    // the end is left as it is, for the caller to answer with 416.
    last = std::min(last, size - 1);
    return std::pair{first, last};
}

// Header names compare without regard to case and the first match wins. An absent header and an
// empty one look the same to the caller.
QByteArray headerValue(const QList<std::pair<QByteArray, QByteArray>>& headers,
                       const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key.toLower() == name.toLower()) return value;
    }
    return {};
}

// Sends a generated body as the socket drains, so that neither side of the test holds it.
void sendGenerated(QTcpSocket* socket, qint64 length, std::optional<qint64> cutAfter) {
    static constexpr qint64 piece = 256 * 1024;
    static constexpr qint64 queued = 1024 * 1024;
    // Shared because the closure is copied into the connection below while the direct call uses it
    // too; both must advance the same offset.
    auto sent = std::make_shared<qint64>(0);
    // With a cut the end is the smaller of cut and length; an endless body (negative length) ends
    // at the cut. Without a cut the length is passed on, so a negative one never ends.
    const qint64 end = cutAfter ? std::min<qint64>(*cutAfter, length < 0 ? *cutAfter : length)
                                : length;  // negative: never
    auto more = [socket, sent, end] {
        if (socket->state() != QAbstractSocket::ConnectedState) return;
        // Refills only up to about 1 MiB of unsent data; `bytesWritten` calls this again once the
        // client has taken some.
        while (socket->bytesToWrite() < queued) {
            if (end >= 0 && *sent >= end) {
                socket->disconnectFromHost();
                return;
            }
            const qint64 n = end < 0 ? piece : std::min(piece, end - *sent);
            socket->write(HttpRoute::generatedBytes(*sent, n));
            *sent += n;
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
    // The first pieces must be queued by hand, to get the chain of `bytesWritten` signals going.
    more();
}

}  // namespace

// Each byte depends only on its absolute offset, so pieces of any size join up and a test can
// check any part of a body by itself. The shifts keep the pattern from repeating every 256 bytes:
// offset 0 gives 0, offset 512 gives 1.
QByteArray HttpRoute::generatedBytes(qint64 offset, qsizetype length) {
    QByteArray data(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i) {
        const quint64 x = quint64(offset + i);
        data[i] = char((x * 131) ^ (x >> 9) ^ (x >> 17));
    }
    return data;
}

// `port` is written on the server thread during the constructor's blocking call and only read
// afterwards, so it needs no lock. `mutex` guards `routes` and `seen`.
struct HttpTestServer::State {
    QThread thread;
    QObject anchor;                      // lives on `thread`: the target of calls into it
    std::unique_ptr<QTcpServer> server;  // made, used and destroyed on `thread`
    quint16 port = 0;

    mutable std::mutex mutex;
    QHash<QByteArray, HttpRoute> routes;
    QList<HttpRequestSeen> seen;

    void accept(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& head);
};

// Handles one request per connection. A head may arrive in several reads, so it is collected in
// state that the closure shares and that goes away with the socket.
void HttpTestServer::State::accept(QTcpSocket* socket) {
    struct Reading {
        QByteArray head;
        bool answered = false;  // later bytes are ignored
    };
    auto reading = std::make_shared<Reading>();
    // Frees the socket as soon as the connection ends; as a child of the server it would otherwise
    // stay until the server is destroyed.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, reading] {
        const QByteArray data = socket->readAll();
        if (reading->answered) return;
        reading->head.append(data);
        // A blank line ends the head. Searching the collected bytes, not just the new ones, finds
        // it even when it is split between two reads.
        const qsizetype end = reading->head.indexOf("\r\n\r\n");
        if (end < 0) return;
        reading->answered = true;
        answer(socket, reading->head.left(end));
    });
}

void HttpTestServer::State::answer(QTcpSocket* socket, const QByteArray& head) {
    // Splitting at '\n' leaves a '\r' on the lines, which the trims below remove. `value()` gives
    // an empty string for a missing part, so a malformed request line cannot index out of range.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    HttpRequestSeen request;
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        const QByteArray name = colon > 0 ? lines[i].left(colon).trimmed().toLower() : "";
        if (name == "range") request.range = lines[i].mid(colon + 1).trimmed();
        if (name == "if-range") request.ifRange = lines[i].mid(colon + 1).trimmed();
    }

    std::optional<HttpRoute> found;
    {
        std::lock_guard lock(mutex);
        seen.append(request);
        // Routes are looked up without the query, while the logged path keeps it: "/a?x=1" is
        // answered by the route "/a".
        const QByteArray path = request.path.split('?').value(0);
        auto it = routes.find(path);
        if (it != routes.end()) {
            // The copy is taken before the count goes down, so with `cuts` at 1 this answer still
            // sees 1 and is cut, and the next one sees 0 and is whole. Working on a copy also lets
            // the test replace the route during a slow answer.
            found = *it;
            if (it->cuts > 0) --it->cuts;
        }
    }
    HttpRoute route = found ? *found : HttpRoute::error(404, "not found");

    int status = route.status;
    QByteArray payload = route.body;
    QList<std::pair<QByteArray, QByteArray>> headers = route.headers;
    const qint64 size = route.body.size();
    // If-Range: the piece only while the file is still the one the client has; a changed (or
    // unknown) entity tag gets the whole file.
    const bool rangeStillValid =
        request.ifRange.isEmpty() || request.ifRange == headerValue(route.headers, "ETag");
    if (status >= 300 && status < 400) {
        headers.append({"Location", route.location});
        payload.clear();
    } else if (status == 200 && route.generatedLength != 0) {
        // This branch comes before the range handling, so a generated body is sent whole whatever
        // Range was asked for.
        payload.clear();
    } else if (status == 200 && !request.range.isEmpty() && route.honourRange && rangeStillValid) {
        const auto range = parseRange(request.range, size);
        if (range && range->first >= size) {
            status = 416;
            payload.clear();
            headers.append({"Content-Range", "bytes */" + QByteArray::number(size)});
        } else if (range) {
            status = 206;
            // The shift moves the start but not the end: for 100 bytes, "bytes=40-" and a shift of
            // -10, the answer holds bytes 30 to 99 and its Content-Range says so.
            const qint64 first = std::clamp<qint64>(range->first + route.rangeShift, 0, size - 1);
            payload = route.body.mid(first, range->second - first + 1);
            headers.append({"Content-Range", "bytes " + QByteArray::number(first) + '-' +
                                                 QByteArray::number(range->second) + '/' +
                                                 QByteArray::number(size)});
        }
    }
    const bool generated = status == 200 && route.generatedLength != 0;
    // The length is fixed before the cut below shortens the payload, so a cut answer still
    // announces the full length and the client can tell that bytes are missing.
    const qint64 length = generated ? route.contentLength.value_or(route.generatedLength)
                                    : route.contentLength.value_or(payload.size());
    const bool cut = found && found->cuts > 0;
    if (cut) payload = payload.left(route.cutAfter);

    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                          "\r\nConnection: close\r\n";
    if (length >= 0) response += "Content-Length: " + QByteArray::number(length) + "\r\n";
    if (status == 200 || status == 206) response += "Accept-Ranges: bytes\r\n";
    for (const auto& [name, value] : headers) response += name + ": " + value + "\r\n";
    response += "\r\n";
    socket->write(response);

    if (generated) {
        sendGenerated(socket, route.generatedLength,
                      cut ? std::optional<qint64>(route.cutAfter) : std::nullopt);
        return;
    }

    // Both settings must be positive to trickle. `disconnectFromHost` closes only after the queued
    // bytes are written.
    if (route.trickleBytes <= 0 || route.trickleIntervalMs <= 0) {
        socket->write(payload);
        socket->disconnectFromHost();
        return;
    }
    // A child of the socket, so the timer dies with the connection.
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qint64>(0);
    // The first piece goes out after one interval, not at once. With 10 bytes and pieces of 4, the
    // ticks send 4, 4 and 2, and the last one closes.
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, payload, sent, route] {
        if (socket->state() != QAbstractSocket::ConnectedState) return timer->stop();
        socket->write(payload.mid(*sent, route.trickleBytes));
        *sent += route.trickleBytes;
        if (*sent >= payload.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(route.trickleIntervalMs);
}

HttpTestServer::HttpTestServer() : state_(std::make_unique<State>()) {
    State* s = state_.get();
    s->thread.setObjectName(QStringLiteral("http-test-server"));
    // The anchor must belong to the thread before calls are queued to it, since queued calls run
    // on the thread of their target.
    s->anchor.moveToThread(&s->thread);
    s->thread.start();
    QMetaObject::invokeMethod(
        &s->anchor,
        [s] {
            // Made inside the call so that the server and its sockets belong to this thread and
            // get their events from its loop.
            s->server = std::make_unique<QTcpServer>();
            QObject::connect(s->server.get(), &QTcpServer::newConnection, s->server.get(), [s] {
                while (QTcpSocket* socket = s->server->nextPendingConnection()) s->accept(socket);
            });
            if (s->server->listen(QHostAddress::LocalHost)) s->port = s->server->serverPort();
        },
        Qt::BlockingQueuedConnection);
    if (s->port == 0) {
        // The destructor does not run when a constructor throws, and destroying a running QThread
        // aborts the program, so the thread is ended here first.
        stop();
        throw std::runtime_error("the test HTTP server cannot listen on 127.0.0.1");
    }
}

HttpTestServer::~HttpTestServer() {
    stop();
}

// The server has to be destroyed on its own thread while the event loop still runs; quitting first
// would leave the blocking call waiting forever. For the same reason this must not be called from
// the server thread.
void HttpTestServer::stop() {
    State* s = state_.get();
    // Open connections are children of the server and go with it.
    QMetaObject::invokeMethod(
        &s->anchor, [s] { s->server.reset(); }, Qt::BlockingQueuedConnection);
    s->thread.quit();
    s->thread.wait();
}

// Replaces an earlier route for the path, together with what was left of its `cuts`.
void HttpTestServer::serve(const QByteArray& path, HttpRoute route) {
    std::lock_guard lock(state_->mutex);
    state_->routes.insert(path, std::move(route));
}

QByteArray HttpTestServer::serveLikeTheHub(const QByteArray& path, const QByteArray& data,
                                           HttpRoute storage) {
    const QByteArray storagePath = "/storage" + path;
    const QByteArray sha256 = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    serve(path, HttpRoute::redirect(origin() + storagePath + "?sig=secret")
                    .header("X-Linked-Size", QByteArray::number(data.size()))
                    .header("X-Linked-Etag", '"' + sha256 + '"')
                    .header("ETag", "\"0123abcd\""));
    // The storage server tags the file with its SHA-256 as well.
    if (headerValue(storage.headers, "ETag").isEmpty()) storage.header("ETag", '"' + sha256 + '"');
    // Replaces whatever body the caller put into `storage`; its other settings, such as cuts or a
    // trickle, apply to the storage answer and not to the redirect.
    storage.body = data;
    serve(storagePath, std::move(storage));
    return storagePath;
}

quint16 HttpTestServer::port() const {
    return state_->port;
}

QByteArray HttpTestServer::origin() const {
    return "http://127.0.0.1:" + QByteArray::number(state_->port);
}

QUrl HttpTestServer::url(const QByteArray& path) const {
    return QUrl(QString::fromLatin1(origin() + path));
}

// Returns a copy taken under the lock, so the list does not change while the test looks at it.
QList<HttpRequestSeen> HttpTestServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->seen;
}

void HttpTestServer::clearRequests() {
    std::lock_guard lock(state_->mutex);
    state_->seen.clear();
}

}  // namespace quorvane::testing
