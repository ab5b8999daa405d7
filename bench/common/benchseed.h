// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the benchmarks share: the resident set of a process, and blocking calls to a local service
// for seeding users and their contacts.
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace tolvan::bench {

/// `VmRSS` of a process in MB (this one when `pid` is 0), 0 when it cannot be read.
inline double rssMb(qint64 pid = 0)
{
    QFile f(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

/// Blocking calls to the service API for seeding the users.
class Seeder
{
public:
    explicit Seeder(QString baseUrl) : m_base(std::move(baseUrl)) {}

    QJsonObject call(const QByteArray &method, const QString &path, const QJsonObject &body = {},
                     const QString &token = {})
    {
        QNetworkRequest request(QUrl(m_base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        QNetworkReply *reply =
            m_network.sendCustomRequest(request, method, QJsonDocument(body).toJson());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        return QJsonDocument::fromJson(reply->readAll()).object().value("data").toObject();
    }

    struct User
    {
        QString id, email, token, name;
    };
    User registerUser(const QString &username, const QString &name)
    {
        const QString email = username + "@example.com";
        const QJsonObject data = call("POST", "/api/auth/register",
                                      {{"username", username},
                                       {"email", email},
                                       {"password", "secret123"},
                                       {"displayName", name}});
        const QJsonValue id = data.value("user").toObject().value("id");
        return {id.isString() ? id.toString() : QString::number(id.toInteger()), email,
                data.value("token").toString(), name};
    }

    /// `owner` asks `peer` to be a contact and `peer` accepts; false when no request arrived.
    bool befriend(const User &owner, const User &peer)
    {
        call("POST", "/api/contacts/request", {{"contactEmail", peer.email}}, owner.token);
        const QJsonArray pending =
            call("GET", "/api/contacts/pending", {}, peer.token).value("requests").toArray();
        if (pending.isEmpty())
            return false;
        call("POST", "/api/contacts/accept",
             {{"requestId", pending.last().toObject().value("id").toString()}}, peer.token);
        return true;
    }

private:
    QString m_base;
    QNetworkAccessManager m_network;
};

} // namespace tolvan::bench
