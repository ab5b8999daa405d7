/*
 * A loopback HTTP server for tests. The constructor listens on a port the system picks and hands
 * each accepted socket's incoming bytes to read(). read() buffers those bytes per socket in
 * m_pending until the header block and the Content-Length body are complete. It then records the
 * request, answers once from the public response fields and closes the connection. Sockets delete
 * themselves on disconnect, and tests read the recorded lists after the client has finished.
 */
#pragma once

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace testsupport {

/// A small HTTP server on loopback standing in for an outside provider (an AI gateway, a news
/// feed): records each request and answers every one with `status`, `contentType` and `body`,
/// then closes the connection.
class FakeHttpServer
{
public:
    FakeHttpServer()
    {
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { read(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Listening on port 0 of loopback leaves the port to the system; url() reads it back with
        // serverPort().
        server.listen(QHostAddress::LocalHost);
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }

    int status = 200;
    QByteArray contentType = "text/event-stream";
    QByteArray body;
    /// When not empty, each path is answered with its body (status 200), any other with 404,
    /// instead of `status` and `body`.
    QHash<QByteArray, QByteArray> bodies;
    // These four lists grow together, one entry per complete request, so the same index refers to
    // the same request in each.
    QList<QJsonObject> requests;
    QList<QByteArray> paths;
    QList<QByteArray> authorizations;
    QList<QHash<QByteArray, QByteArray>> requestHeaders;

private:
    void read(QTcpSocket *socket)
    {
        // Bytes pile up per socket until the blank line after the headers has arrived and then
        // until the body is complete. For example, a header end at offset 100 with Content-Length
        // 20 waits for 124 bytes. Header names are trimmed and lower-cased, and a missing
        // Content-Length counts as 0.
        QByteArray &data = m_pending[socket];
        data += socket->readAll();
        const qsizetype headerEnd = data.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = data.left(headerEnd).split('\n');
        qsizetype length = 0;
        QHash<QByteArray, QByteArray> headers;
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        length = headers.value("content-length").toLongLong();
        if (data.size() < headerEnd + 4 + length)
            return;
        paths.append(lines.first().split(' ').value(1));
        authorizations.append(headers.value("authorization"));
        requestHeaders.append(headers);
        // A body that is not a JSON object is recorded as an empty object.
        requests.append(QJsonDocument::fromJson(data.mid(headerEnd + 4, length)).object());
        m_pending.remove(socket);
        const bool routed = !bodies.isEmpty();
        // With bodies {"/feed": X}, a request for "/feed" gets 200 with X and "/other" gets 404
        // with an empty body; with bodies empty, every request gets status and body.
        const int answer = !routed ? status : bodies.contains(paths.last()) ? 200 : 404;
        const QByteArray content = routed ? bodies.value(paths.last()) : body;
        socket->write("HTTP/1.1 " + QByteArray::number(answer) + " X\r\nContent-Type: " +
                      contentType + "\r\nContent-Length: " + QByteArray::number(content.size()) +
                      "\r\nConnection: close\r\n\r\n" + content);
        socket->disconnectFromHost();
    }

    QTcpServer server;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

} // namespace testsupport
