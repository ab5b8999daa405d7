// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A lean HTTP/1.1 client for the load tools: one keep-alive connection, one request in flight.
// QNetworkAccessManager costs the load tool about half a millisecond of CPU per request (its
// thread hand-offs, header maps and reply objects), more than the service spends on the request;
// this one costs a small part of that, so that the figures measure the service.

#include <deque>
#include <functional>
#include <QByteArray>
#include <QObject>
#include <QTcpSocket>
#include <QUrl>

namespace tolvan::bench {

class LoadConnection : public QObject
{
public:
    /// Called with the reply's status (0 when the connection failed) and body.
    using Done = std::function<void(int status, const QByteArray &body)>;

    explicit LoadConnection(const QUrl &base, QObject *parent = nullptr);
    ~LoadConnection() override;

    /// Sends a JSON request; requests queue behind the one in flight.
    void send(const QByteArray &method, const QByteArray &path, const QByteArray &body,
              const QByteArray &token, Done done);
    /// Requests sent and not yet answered.
    int pending() const { return int(m_queue.size()); }

private:
    struct Request
    {
        QByteArray bytes;
        Done done;
    };
    void connectIfNeeded();
    void writeNext();
    void onReadyRead();
    void failAll();

    QTcpSocket m_socket;
    QString m_host;
    quint16 m_port = 0;
    QByteArray m_hostHeader;
    std::deque<Request> m_queue;
    bool m_written = false;
    QByteArray m_in;
};

} // namespace tolvan::bench
