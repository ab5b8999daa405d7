#pragma once

#include "httptypes.h"

#include <functional>
#include <memory>
#include <QObject>

class QHttpServer;
class QWebSocket;

namespace tolvan::server {

/// The one place that knows the HTTP server library. It turns every request into an HttpRequest,
/// hands it to one dispatch function, writes the HttpResponse, logs one line per request (method,
/// path, status, time; never the query, which may hold keys) and hands WebSocket upgrades on.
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
    Dispatch m_dispatch;
    WebSocketHandler m_webSocketHandler;
    std::unique_ptr<QHttpServer> m_server;
};

} // namespace tolvan::server
