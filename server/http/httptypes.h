#pragma once

#include <functional>
#include <memory>
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

class QIODevice;

namespace tolvan::server {

/// Largest request body a route accepts unless it was registered with its own limit.
inline constexpr qint64 kDefaultMaxBodyBytes = 4 * 1024 * 1024;

/// One HTTP request as the handlers see it, independent of the HTTP server library.
struct HttpRequest
{
    QByteArray method; // upper case: GET, POST, PUT, DELETE, PATCH, OPTIONS
    QString path;      // decoded path, no query
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;                       // the whole body, except on streamed routes
    QHostAddress remoteAddress;
    /// Streamed routes only: the temporary file (mode 0600, in the data dir) that holds the body,
    /// and its size. The file is removed once the reply has been sent; a handler that keeps the
    /// body renames the file into place (same file system) before it replies.
    QString bodyFile;
    qint64 bodySize = 0;

    QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
    /// The body for reading from the start: the streamed body's file, else a buffer over `body`.
    /// Null when the file cannot be opened.
    std::unique_ptr<QIODevice> openBody() const;
};

/// The writing end of a reply body made while it is sent (server-sent events and the like). What
/// is written goes out at once as an HTTP/1.1 chunk; `close` ends the body. Once the client has
/// gone, writes do nothing, `isOpen` is false and the callback given to `setOnClientGone` runs
/// (once). Use it on the thread that handles requests.
class ResponseStream
{
public:
    virtual ~ResponseStream() = default;
    virtual void write(const QByteArray &data) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual void setOnClientGone(std::function<void()> callback) = 0;
};

struct HttpResponse;
/// Sends the reply of a request that is answered later. Call it once, on the thread that handles
/// requests; calls after the connection has gone do nothing.
using ReplySender = std::function<void(HttpResponse)>;

/// One HTTP reply, or the promise of one: when `later` is set the other members are unused and
/// the server calls `later` with the function that sends the reply once it is known (work done on
/// another thread, for example). Replies on one connection still go out in request order.
struct HttpResponse
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    std::function<void(ReplySender)> later;
    /// When set, the body is read from this open device (from its current position to its end)
    /// as the connection drains, instead of `body`: large downloads are never held in memory.
    std::shared_ptr<QIODevice> stream;
    /// When set, the body is made while it is sent: once the reply's turn comes, the status line
    /// and headers go out (chunked transfer coding) and `chunked` is called with the body's
    /// writer. Later replies on the connection wait until it is closed.
    std::function<void(std::shared_ptr<ResponseStream>)> chunked;

    static HttpResponse json(int status, const QJsonObject &object);
    static HttpResponse empty(int status) { return HttpResponse{status, {}, {}, {}, {}, {}, {}}; }
    /// A reply whose body is read from `device` (opened for reading; its size must be known).
    static HttpResponse streamed(int status, std::shared_ptr<QIODevice> device,
                                 const QByteArray &contentType);
    /// A reply whose body `start` writes, piece by piece, through the ResponseStream it gets.
    static HttpResponse chunkedStream(int status, const QByteArray &contentType,
                                      std::function<void(std::shared_ptr<ResponseStream>)> start)
    {
        HttpResponse response;
        response.status = status;
        response.contentType = contentType;
        response.chunked = std::move(start);
        return response;
    }
    static HttpResponse deferred(std::function<void(ReplySender)> start)
    {
        HttpResponse response;
        response.later = std::move(start);
        return response;
    }
};

} // namespace tolvan::server
