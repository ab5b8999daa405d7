#pragma once

#include "httptypes.h"
#include "router.h"

#include <functional>
#include <memory>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QSslConfiguration;
class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace tolvan::server {

class ServiceConfig;

/// Bytes a socket has been given and not yet sent, over TLS too.
qint64 unsentBytes(const QTcpSocket *socket);

/// The service's HTTP/1.1 server on a QTcpServer. It turns every request into an HttpRequest,
/// hands it to one dispatch function, writes the HttpResponse, logs one line per request (method,
/// path, status, time; never the query, which may hold keys) and hands WebSocket upgrades on.
/// A reply given later (HttpResponse::later) is written when its sender is called; until then the
/// event loop serves other requests, and replies on one connection keep the order of the requests.
///
/// It guards the service against clients that send too much or too slowly: request lines, header
/// blocks and bodies are limited before they are buffered (414, 431, 413), bodies of streamed
/// routes go to a temporary file as they arrive, idle and half-sent connections time out, each
/// address has a connection cap, and when connections or descriptors run out the oldest idle
/// keep-alive connection makes room, so a fresh request is still answered.
class HttpServerAdapter : public QObject
{
    Q_OBJECT
public:
    using Dispatch = std::function<HttpResponse(const HttpRequest &)>;
    using BodyPlanner = std::function<BodyPlan(const HttpRequest &head)>;
    using WebSocketHandler = std::function<void(std::unique_ptr<QWebSocket>)>;

    struct Limits
    {
        int idleTimeoutMs = 60'000;   // a connection with no request under way
        int headerTimeoutMs = 20'000; // from a request's first byte to the end of its head
        int bodyTimeoutMs = 30'000;   // without any of the body arriving
        int writeTimeoutMs = 60'000;  // without the peer taking any of the reply
        int maxConnectionsPerAddress = 256;
        int maxConnections = 0; // 0: derived from the process's descriptor limit
        int maxPipelined = 32;  // requests read ahead of their replies on one connection
        qsizetype maxRequestLine = 8 * 1024;
        qsizetype maxHeaderBytes = 64 * 1024;
        /// Addresses without a per-address cap: trusted reverse proxies, which carry many clients'
        /// connections (TOLVAN_TRUSTED_PROXIES).
        QStringList uncappedAddresses;

        /// The limits of the [http] settings, the trusted proxies uncapped.
        static Limits fromConfig(const ServiceConfig &config);
    };

    explicit HttpServerAdapter(Dispatch dispatch, QObject *parent = nullptr);
    ~HttpServerAdapter() override;

    /// Decides each request's body limit and whether it is streamed; without one every body may
    /// have kDefaultMaxBodyBytes and is held in memory.
    void setBodyPlanner(BodyPlanner planner);
    /// Where streamed bodies are written (created 0700 when missing; leftovers are removed).
    void setTemporaryDirectory(const QString &path);
    void setLimits(const Limits &limits);
    /// Accepts WebSocket upgrades at `path` and hands the connections to `handler` (which checks
    /// the rest of the request). Plain requests to `path` get 426.
    void setWebSocketHandler(const QString &path, WebSocketHandler handler);
    /// Serves HTTPS and WSS instead of plain HTTP and WS (TLS 1.2 or later as `configuration`
    /// says), with its certificate chain and key for every connection accepted from then on.
    /// Called before listen() it switches the server to TLS; later calls replace the certificate
    /// for new connections (a reload), while open connections keep theirs.
    void setTlsConfiguration(const QSslConfiguration &configuration);
    bool isTls() const;
    /// Binds; returns the bound port, or 0 when the address cannot be bound.
    quint16 listen(const QHostAddress &address, quint16 port);

    /// Open HTTP connections (upgraded WebSockets not counted).
    int connectionCount() const { return int(m_connections.size()); }

    /// Largest request body accepted on routes without their own limit; larger requests get 413.
    static constexpr qint64 kMaxBodyBytes = kDefaultMaxBodyBytes;

private:
    class Connection;
    friend class Connection;

    void attachServer();
    void onNewConnections();
    void onAcceptError();
    void admit(QTcpSocket *socket);
    void refuse(QTcpSocket *socket);
    bool evictIdle(const QString &address);
    void release(Connection *connection);
    void handOver(Connection *connection, QTcpSocket *socket);
    int connectionCap() const;
    int effectiveConnectionCap() const;

    Dispatch m_dispatch;
    BodyPlanner m_planner;
    WebSocketHandler m_webSocketHandler;
    QString m_webSocketPath;
    QString m_tempDir;
    Limits m_limits;
    std::unique_ptr<QTcpServer> m_server;
    std::unique_ptr<QWebSocketServer> m_webSockets;
    QTimer *m_resumeTimer = nullptr;
    QHash<Connection *, QString> m_connections;
    QHash<QString, int> m_perAddress;
    /// TLS sockets handed to the WebSocket server, by peer, until their WebSocket is made.
    QHash<QString, QPointer<QTcpSocket>> m_upgrading;
    int m_webSocketCount = 0;
    qint64 m_lastAcceptWarningMs = -1'000'000;
};

} // namespace tolvan::server
