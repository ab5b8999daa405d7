#pragma once

#include "httptypes.h"

#include <deque>
#include <functional>
#include <memory>
#include <QHash>
#include <QObject>

class QHttpServer;
class QHttpServerResponder;
class QTcpSocket;
class QWebSocket;

namespace tolvan::server {

/// The one place that knows the HTTP server library. It turns every request into an HttpRequest,
/// hands it to one dispatch function, writes the HttpResponse, logs one line per request (method,
/// path, status, time; never the query, which may hold keys) and hands WebSocket upgrades on.
/// A reply given later (HttpResponse::later) is written when its sender is called; until then the
/// event loop serves other requests, and replies on one connection keep the order of the requests.
class HttpServerAdapter : public QObject
{
    Q_OBJECT
public:
    using Dispatch = std::function<HttpResponse(const HttpRequest &)>;
    using WebSocketHandler = std::function<void(std::unique_ptr<QWebSocket>)>;

    explicit HttpServerAdapter(Dispatch dispatch, QObject *parent = nullptr);
    ~HttpServerAdapter() override;

    /// Accepts WebSocket upgrades at `path` and hands the connections to `handler` (which checks
    /// the rest of the request). Plain requests to `path` get 426.
    void setWebSocketHandler(const QString &path, WebSocketHandler handler);
    /// Binds; returns the bound port, or 0 when the address cannot be bound.
    quint16 listen(const QHostAddress &address, quint16 port);

    /// Largest request body accepted; larger requests get 413.
    static constexpr qint64 kMaxBodyBytes = 4 * 1024 * 1024;

private:
    struct Pending;
    void answer(QHttpServerResponder &responder, const QByteArray &method, const QString &path,
                qint64 startedNs, const HttpResponse &response);
    void flush(QTcpSocket *socket);

    Dispatch m_dispatch;
    WebSocketHandler m_webSocketHandler;
    // Replies not yet written, oldest first, per connection that has had a deferred reply.
    QHash<QTcpSocket *, std::deque<std::shared_ptr<Pending>>> m_waiting;
    std::unique_ptr<QHttpServer> m_server;
};

} // namespace tolvan::server
