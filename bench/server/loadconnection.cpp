// SPDX-License-Identifier: GPL-3.0-or-later
#include "loadconnection.h"

namespace tolvan::bench {

// A URL without a port falls back to 80 for both the connection and the Host header, which is
// always "host:port".
LoadConnection::LoadConnection(const QUrl &base, QObject *parent)
    : QObject(parent), m_host(base.host()), m_port(quint16(base.port(80))),
      m_hostHeader((base.host() + ':' + QString::number(base.port(80))).toUtf8())
{
    // Disabling Nagle's algorithm lets each small request leave at once instead of waiting to be
    // coalesced.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // A queued request is written as soon as the connection comes up.
    connect(&m_socket, &QTcpSocket::connected, this, &LoadConnection::writeNext);
    connect(&m_socket, &QTcpSocket::readyRead, this, &LoadConnection::onReadyRead);
    connect(&m_socket, &QTcpSocket::disconnected, this, &LoadConnection::failAll);
    // Errors while connected are left to the disconnected signal; errors before connecting fail
    // everything queued.
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            failAll();
    });
}

LoadConnection::~LoadConnection()
{
    // The socket outlives the other members; what it signals while closing is not wanted.
    m_socket.disconnect(this);
}

void LoadConnection::send(const QByteArray &method, const QByteArray &path, const QByteArray &body,
                          const QByteArray &token, Done done)
{
    QByteArray bytes;
    // The 160 spare bytes hold the request line and fixed headers.
    bytes.reserve(160 + token.size() + body.size());
    bytes +=
        method + ' ' + path + " HTTP/1.1\r\nHost: " + m_hostHeader +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\n";
    if (!token.isEmpty())
        bytes += "Authorization: Bearer " + token + "\r\n";
    bytes += "\r\n" + body;
    m_queue.push_back({std::move(bytes), std::move(done)});
    connectIfNeeded();
    // Writes only when connected with nothing in flight; otherwise the connected signal or the
    // next reply sends it.
    if (m_socket.state() == QAbstractSocket::ConnectedState && !m_written)
        writeNext();
}

void LoadConnection::connectIfNeeded()
{
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        m_socket.connectToHost(m_host, m_port);
}

void LoadConnection::writeNext()
{
    // m_written marks the single request on the wire; the next waits until its reply is parsed.
    if (m_written || m_queue.empty())
        return;
    m_written = true;
    m_socket.write(m_queue.front().bytes);
}

void LoadConnection::onReadyRead()
{
    m_in += m_socket.readAll();
    // One read can hold several replies, or a reply and the start of the next, so the buffer is
    // consumed in a loop.
    while (m_written) {
        const qsizetype headEnd = m_in.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        // "HTTP/1.1 201 Created"
        const int status = m_in.mid(9, 3).toInt();
        qsizetype length = 0;
        // The head is lowercased so header names match case-insensitively; it keeps the CRLF after
        // the last header so that header can match too, and searching for a leading CRLF skips the
        // status line.
        const QByteArray head = m_in.left(headEnd + 2).toLower();
        const qsizetype at = head.indexOf("\r\ncontent-length:");
        if (at >= 0) {
            const qsizetype end = head.indexOf("\r\n", at + 2);
            // 17 is the length of "\r\ncontent-length:"; with no such header the body length stays
            // 0.
            length = head.mid(at + 17, end - at - 17).trimmed().toLongLong();
        }
        // Waits for more data until the full body has arrived.
        if (m_in.size() < headEnd + 4 + length)
            return;
        const QByteArray body = m_in.mid(headEnd + 4, length);
        m_in.remove(0, headEnd + 4 + length);
        // The request is removed and the next one written before the callback runs, so the
        // callback may call send() itself.
        Request done = std::move(m_queue.front());
        m_queue.pop_front();
        m_written = false;
        writeNext();
        done.done(status, body);
    }
}

void LoadConnection::failAll()
{
    m_in.clear();
    m_written = false;
    // Swapping first means callbacks that send new requests fill a fresh queue and reconnect
    // through connectIfNeeded().
    std::deque<Request> failed;
    failed.swap(m_queue);
    for (Request &request : failed)
        request.done(0, {});
}

} // namespace tolvan::bench
