#include "httpserveradapter.h"

#include <QElapsedTimer>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>

#include <optional>

Q_LOGGING_CATEGORY(lcHttp, "tolvan.http")

namespace tolvan::server {

namespace {

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    default:
        return "OTHER";
    }
}

} // namespace

struct HttpServerAdapter::Pending
{
    QByteArray method;
    QString path;
    qint64 startedNs = 0;
    QHttpServerResponder responder;
    std::optional<HttpResponse> response;
};

namespace {
QElapsedTimer &uptime()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}
} // namespace

HttpServerAdapter::HttpServerAdapter(Dispatch dispatch, QObject *parent)
    : QObject(parent), m_dispatch(std::move(dispatch)), m_server(std::make_unique<QHttpServer>())
{
    m_server->setMissingHandler([this](const QHttpServerRequest &req,
                                       QHttpServerResponder &&responder) {
        const qint64 startedNs = uptime().nsecsElapsed();
        HttpRequest request;
        request.method = methodName(req.method());
        request.path = req.url().path();
        request.query = req.query();
        for (const auto &[name, value] : req.headers())
            request.headers.insert(name.toLower(), value);
        request.remoteAddress = req.remoteAddress();

        HttpResponse response;
        if (req.body().size() > kMaxBodyBytes) {
            response = HttpResponse::json(
                413,
                QJsonObject{{QStringLiteral("success"), false},
                            {QStringLiteral("error"), QStringLiteral("Request body too large")}});
        } else {
            request.body = req.body();
            response = m_dispatch(request);
        }

        QTcpSocket *socket = responder.socket();
        auto waiting = m_waiting.find(socket);
        if (!response.later && (waiting == m_waiting.end() || waiting->empty())) {
            answer(responder, request.method, request.path, startedNs, response);
            return;
        }
        if (waiting == m_waiting.end()) {
            waiting = m_waiting.insert(socket, {});
            connect(socket, &QObject::destroyed, this, [this, socket] { m_waiting.remove(socket); });
        }
        auto pending = std::make_shared<Pending>(
            Pending{request.method, request.path, startedNs, std::move(responder), std::nullopt});
        waiting->push_back(pending);
        if (!response.later) {
            // Ready, but an earlier request on this connection is still being worked on.
            pending->response = std::move(response);
            return;
        }
        const QPointer<HttpServerAdapter> self(this);
        const QPointer<QTcpSocket> connection(socket);
        const std::weak_ptr<Pending> slot = pending;
        response.later([self, connection, slot, socket](HttpResponse reply) {
            const auto target = slot.lock();
            if (!self || !connection || !target || target->response)
                return;
            target->response = std::move(reply);
            self->flush(socket);
        });
    });
    connect(m_server.get(), &QHttpServer::newWebSocketConnection, this, [this] {
        while (m_server->hasPendingWebSocketConnections()) {
            std::unique_ptr<QWebSocket> socket = m_server->nextPendingWebSocketConnection();
            if (m_webSocketHandler)
                m_webSocketHandler(std::move(socket));
            else
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        }
    });
}

HttpServerAdapter::~HttpServerAdapter()
{
    // Connections close with the server; replies still being worked on are dropped.
    m_waiting.clear();
    m_server.reset();
}

void HttpServerAdapter::answer(QHttpServerResponder &responder, const QByteArray &method,
                               const QString &path, qint64 startedNs,
                               const HttpResponse &response)
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(response.status));
    if (!response.body.isEmpty() || response.status != 204) {
        if (!response.contentType.isEmpty())
            responder.writeHeader("Content-Type", response.contentType);
        responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    }
    for (const auto &[name, value] : response.headers)
        responder.writeHeader(name, value);
    responder.writeBody(response.body);
    qCInfo(lcHttp).noquote() << method << path << response.status
                             << QString::number(double(uptime().nsecsElapsed() - startedNs) / 1e6,
                                                'f', 2) +
                                    "ms";
}

void HttpServerAdapter::flush(QTcpSocket *socket)
{
    for (;;) {
        const auto waiting = m_waiting.find(socket);
        if (waiting == m_waiting.end() || waiting->empty() || !waiting->front()->response)
            return;
        const std::shared_ptr<Pending> next = waiting->front();
        waiting->pop_front();
        if (socket->state() == QAbstractSocket::ConnectedState)
            answer(next->responder, next->method, next->path, next->startedNs, *next->response);
    }
}

void HttpServerAdapter::setWebSocketHandler(const QString &path, WebSocketHandler handler)
{
    m_webSocketHandler = std::move(handler);
    // Qt HTTP Server 6.4 upgrades a connection only when a route takes the request and writes
    // nothing; the responder form of a route leaves the socket to the WebSocket handshake.
    m_server->route(path, [](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
            return;
        const QByteArray body = R"({"success":false,"error":"WebSocket upgrade required"})";
        responder.write(body, {{"Content-Type", "application/json"}},
                        QHttpServerResponder::StatusCode::UpgradeRequired);
    });
}

quint16 HttpServerAdapter::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

} // namespace tolvan::server
