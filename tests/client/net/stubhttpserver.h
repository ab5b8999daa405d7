// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for client tests: one handler answers every request, and
// every request is recorded.

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// A request as parsed off the socket, one per complete set of headers and body.
struct StubRequest
{
    QByteArray method;
    QString path;  // with the query
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    // A body that is not a JSON object gives an empty object.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

struct StubReply
{
    int status = 200;
    QByteArray body;
    // The type used when a test builds a reply without naming one.
    QByteArray contentType = "application/json";
    static StubReply json(int status, const QJsonObject &o)
    {
        return {status, QJsonDocument(o).toJson(QJsonDocument::Compact), "application/json"};
    }
};

class StubHttpServer : public QTcpServer
{
public:
    std::function<StubReply(const StubRequest &)> handler;
    QList<StubRequest> requests;

    // Port 0 lets the system pick a free port, which url() and serverPort() read back.
    StubHttpServer() { listen(QHostAddress::LocalHost, 0); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

    // A plain string prefix in arrival order, so "/api/a" also matches "/api/ab".
    QList<StubRequest> requestsTo(const QString &pathPrefix) const
    {
        QList<StubRequest> out;
        for (const auto &r : requests)
            if (r.path.startsWith(pathPrefix))
                out.append(r);
        return out;
    }

protected:
    void incomingConnection(qintptr fd) override
    {
        // Parented to the server, so sockets still open are deleted with it.
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(fd);
        // One buffer per connection, captured by the lambda, so requests split over several reads
        // or several in one read are all handled.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            while (true) {
                const int headerEnd = buffer->indexOf("\r\n\r\n");
                if (headerEnd < 0)
                    return;
                StubRequest request;
                // Split on \n only. Trimming the request line and each header name and value drops
                // the trailing \r.
                const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                request.method = first.value(0);
                request.path = QString::fromUtf8(first.value(1));
                for (int i = 1; i < lines.size(); ++i) {
                    const int colon = lines[i].indexOf(':');
                    if (colon > 0)
                        request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
                }
                // A missing or unreadable Content-Length counts as 0, so a body is read only when
                // the header gives its size.
                const int length = request.headers.value("content-length").toInt();
                // The body has not fully arrived: the buffer is kept and parsed again on the next
                // readyRead.
                if (buffer->size() < headerEnd + 4 + length)
                    return;
                request.body = buffer->mid(headerEnd + 4, length);
                // Removes exactly this request, so the loop goes on to any next request already in
                // the buffer.
                buffer->remove(0, headerEnd + 4 + length);
                requests.append(request);
                // With no handler, every request is answered 404 with body "{}" and the default
                // JSON type.
                const StubReply reply = handler ? handler(request) : StubReply{404, "{}"};
                // The reason phrase is always "X"; only the status number varies.
                QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Type: " + reply.contentType
                                 + "\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body;
                socket->write(out);
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
};
