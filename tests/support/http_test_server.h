#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for download tests, with the misbehaviours real servers
// show: Range resumes (or a server that ignores them, or a file that changed under an If-Range),
// a connection cut half-way, a wrong length, a slow trickle, an endless or very large body made
// on the fly, redirects, error statuses.
//
//     HttpTestServer server;                           // listens on a free port at once
//     server.serve("/file.bin", HttpRoute::file(data)); // what a path answers; replaceable
//     Download job({server.url("/file.bin"), dest});    // any client
//     server.requests();                               // what arrived, with Range headers
//
// The server runs on a thread of its own, so a test may block its main thread waiting for a
// download. A QCoreApplication must exist. Every answer carries "Connection: close".

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

namespace quorvane::testing {

// How the server answers one path.
struct HttpRoute {
    QByteArray body;
    // 200 serves `body` as the file (206 for a Range request); 3xx redirects to `location`;
    // anything else is sent as that error status with `body` as the page.
    int status = 200;
    QByteArray location;
    bool honourRange = true;  // false: a Range request gets the whole file with 200
    qint64 rangeShift = 0;    // a 206 answer starts this many bytes away from the one asked for
    // Content-Length to announce instead of the true one; a negative value sends none (the
    // body then ends when the connection closes).
    std::optional<qint64> contentLength;
    // The next `cuts` answers close the connection after `cutAfter` bytes of their body.
    int cuts = 0;
    qint64 cutAfter = 0;
    // Sends the body `trickleBytes` at a time, `trickleIntervalMs` apart (0: all at once).
    int trickleBytes = 0;
    int trickleIntervalMs = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;  // extra ones: ETag, X-Linked-Size, ...
    // Instead of `body`, sends this many bytes of generatedBytes() made while sending, as fast as
    // the client takes them (the server never holds more than a little of it); a negative value
    // sends without end. Range requests are answered with the whole body.
    qint64 generatedLength = 0;

    // The bytes a generated body holds from `offset` on.
    static QByteArray generatedBytes(qint64 offset, qsizetype length);

    static HttpRoute file(QByteArray body) {
        HttpRoute route;
        route.body = std::move(body);
        return route;
    }
    static HttpRoute error(int status, QByteArray page) {
        HttpRoute route;
        route.status = status;
        route.body = std::move(page);
        return route;
    }
    static HttpRoute redirect(QByteArray location, int status = 302) {
        HttpRoute route;
        route.status = status;
        route.location = std::move(location);
        return route;
    }
    HttpRoute& header(QByteArray name, QByteArray value) {
        headers.append({std::move(name), std::move(value)});
        return *this;
    }
};

struct HttpRequestSeen {
    QByteArray method;
    QByteArray path;     // with its query
    QByteArray range;    // the Range header, empty when none
    QByteArray ifRange;  // the If-Range header, empty when none
};

class HttpTestServer {
  public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Sets what `path` (without query) answers; other paths answer 404.
    void serve(const QByteArray& path, HttpRoute route);
    // Serves `data` the way the model hub serves a large file: `path` redirects (302) to a
    // storage address with a signed query ("?sig=secret"), announcing X-Linked-Size and
    // X-Linked-Etag (the quoted SHA-256) and an ETag that is no checksum; the storage address
    // answers with `storage` holding `data` as its body, tagged with the quoted SHA-256 unless
    // `storage` has an ETag of its own. Returns the storage path.
    QByteArray serveLikeTheHub(const QByteArray& path, const QByteArray& data,
                               HttpRoute storage = {});
    quint16 port() const;
    // "http://127.0.0.1:<port>" followed by `path`.
    QUrl url(const QByteArray& path) const;
    QByteArray origin() const;
    // Every request so far, in arrival order.
    QList<HttpRequestSeen> requests() const;
    void clearRequests();

  private:
    void stop();

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvane::testing
