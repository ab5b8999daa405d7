/*
 * Starts a service for tests and talks to it over HTTP. TestServer::start chooses the engine with
 * wantsPostgres(), creates a database when PostgreSQL is selected, starts the server on a
 * system-chosen port and only then builds the Client for that port. The user, contact and
 * conversation helpers all go through that client, so start must have succeeded before they are
 * called. Client::send blocks until a reply arrives or its time-out passes, and Reply reads the
 * service's success/data/error envelope.
 */
#pragma once

// Shared fixtures of the service tests: a real server on a random loopback port with a fresh
// database (SQLite in a temp dir, or a fresh PostgreSQL database), and a blocking JSON client.

#include "server.h"

#include <memory>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

namespace testsupport {

/// Which engine a test binary runs on: TOLVAN_TEST_ENGINE=postgres selects PostgreSQL through
/// the URL in the file TOLVAN_TEST_PG_STATE/url; anything else is SQLite.
inline bool wantsPostgres()
{
    return qEnvironmentVariable("TOLVAN_TEST_ENGINE") == QLatin1String("postgres");
}

/// A fresh PostgreSQL database URL, or an empty string with `skipReason` set (always a failure).
inline QString freshPostgresDatabase(QString *skipReason)
{
    const QString state = qEnvironmentVariable("TOLVAN_TEST_PG_STATE");
    QFile urlFile(state + QStringLiteral("/url"));
    if (!urlFile.open(QIODevice::ReadOnly)) {
        *skipReason = QStringLiteral("FAIL: the PostgreSQL fixture did not start (no %1)")
                          .arg(urlFile.fileName());
        return {};
    }
    const QString adminUrl = QString::fromUtf8(urlFile.readAll()).trimmed();
    const QUrl url(adminUrl);
    // The database name is "t_" followed by the first 16 hex digits of a fresh UUID, so each run
    // gets its own database.
    const QString name = QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128).left(16);
    {
        QSqlDatabase admin =
            QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("pgadmin"));
        admin.setHostName(url.host());
        admin.setPort(url.port());
        admin.setUserName(url.userName());
        admin.setDatabaseName(QStringLiteral("postgres"));
        if (!admin.open()) {
            *skipReason = QStringLiteral("FAIL: cannot reach the PostgreSQL fixture");
            return {};
        }
        // The admin connection is held in its own scope so that the handle is destroyed before
        // removeDatabase drops the connection named "pgadmin".
        QSqlQuery(admin).exec(QStringLiteral("CREATE DATABASE ") + name);
        admin.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pgadmin"));
    QString result = adminUrl;
    // Drops the trailing "postgres" (8 characters), so an admin URL ending in /postgres becomes
    // one ending in /t_ plus the 16 digits.
    result.chop(QStringLiteral("postgres").size());
    return result + name;
}

// The status stays 0 when no HTTP status came back. The body is an empty object when raw is not a
// JSON object, so success() is then false and data() and error() are empty.
struct Reply
{
    int status = 0;
    QJsonObject body;
    QByteArray raw;
    bool success() const { return body.value(QLatin1String("success")).toBool(); }
    QJsonObject data() const { return body.value(QLatin1String("data")).toObject(); }
    QString error() const { return body.value(QLatin1String("error")).toString(); }
};

/// A blocking HTTP client for tests (spins a local event loop, so the in-process server answers).
class Client
{
public:
    explicit Client(quint16 port) : m_base(QStringLiteral("http://127.0.0.1:%1").arg(port)) {}

    Reply send(const QByteArray &method, const QString &path, const QByteArray &body = {},
               const QByteArray &token = {},
               const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        QNetworkRequest request(QUrl(m_base + path));
        // get and del pass a null QByteArray and send no Content-Type, while post and put always
        // send JSON.
        if (!body.isNull())
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArrayLiteral("application/json"));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // After 15 seconds the loop quits anyway, and the reply is read as it stands.
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        loop.exec();
        Reply result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.raw = reply->readAll();
        result.body = QJsonDocument::fromJson(result.raw).object();
        reply->deleteLater();
        return result;
    }
    Reply get(const QString &path, const QByteArray &token = {})
    {
        return send("GET", path, QByteArray(), token);
    }
    Reply del(const QString &path, const QByteArray &token = {})
    {
        return send("DELETE", path, QByteArray(), token);
    }
    Reply post(const QString &path, const QJsonObject &body, const QByteArray &token = {})
    {
        return send("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    }
    Reply put(const QString &path, const QJsonObject &body, const QByteArray &token = {})
    {
        return send("PUT", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    }

private:
    QString m_base;
    QNetworkAccessManager m_network;
};

/// A signed-in test user.
struct User
{
    QString id;
    QString email;
    QByteArray token;
    QString refreshToken;
};

/// A running service with a fresh database.
class TestServer
{
public:
    /// Starts; on failure `error` says why.
    bool start(QString *error)
    {
        // With SQLite the URL stays empty and the server keeps its database in dir. When
        // PostgreSQL is selected, the reason for any failure is written straight into error.
        QString url;
        if (wantsPostgres()) {
            url = freshPostgresDatabase(error);
            if (url.isEmpty())
                return false;
        }
        server = std::make_unique<tolvan::server::Server>();
        tolvan::server::ServerOptions options;
        // Port 0 lets the server take any free port; the client is built from server->port() after
        // start.
        options.port = 0;
        options.dataDir = dir.path();
        options.databaseUrl = url;
        databaseUrl = url;
        if (auto failure = server->start(options)) {
            *error = QStringLiteral("FAIL: ") + *failure;
            return false;
        }
        client = std::make_unique<Client>(server->port());
        return true;
    }

    User registerUser(const QString &name)
    {
        const QString email = name + QStringLiteral("@example.test");
        const Reply reply =
            client->post(QStringLiteral("/api/auth/register"),
                         QJsonObject{{QStringLiteral("username"), name},
                                     {QStringLiteral("email"), email},
                                     {QStringLiteral("password"), QStringLiteral("secret-pass")},
                                     {QStringLiteral("displayName"), name}});
        const QJsonObject data = reply.data();
        return User{
            data.value(QLatin1String("user")).toObject().value(QLatin1String("id")).toString(),
            email, data.value(QLatin1String("token")).toString().toUtf8(),
            data.value(QLatin1String("refreshToken")).toString()};
    }

    /// Makes `a` and `b` contacts of each other; returns a's contact id for b.
    QString makeContacts(const User &a, const User &b)
    {
        // a asks for b by email, and b accepts every pending request whose userId is a's id. a's
        // accepted contacts are then scanned for b's id, and the result is empty if none matches.
        client->post(QStringLiteral("/api/contacts/request"),
                     QJsonObject{{QStringLiteral("contactEmail"), b.email}}, a.token);
        const Reply pending = client->get(QStringLiteral("/api/contacts/pending"), b.token);
        for (const auto &value : pending.data().value(QLatin1String("requests")).toArray()) {
            const QJsonObject request = value.toObject();
            if (request.value(QLatin1String("userId")).toString() == a.id)
                client->post(
                    QStringLiteral("/api/contacts/accept"),
                    QJsonObject{{QStringLiteral("requestId"), request.value(QLatin1String("id"))}},
                    b.token);
        }
        const Reply mine = client->get(QStringLiteral("/api/contacts?status=accepted"), a.token);
        for (const auto &value : mine.data().value(QLatin1String("contacts")).toArray())
            if (value.toObject().value(QLatin1String("contactUserId")).toString() == b.id)
                return value.toObject().value(QLatin1String("id")).toString();
        return {};
    }

    // Creates a one_on_one conversation between a and otherId and returns its id, or an empty
    // string when the reply has none.
    QString conversation(const User &a, const QString &otherId)
    {
        return client
            ->post(QStringLiteral("/api/conversations"),
                   QJsonObject{{QStringLiteral("type"), QStringLiteral("one_on_one")},
                               {QStringLiteral("participantIds"), QJsonArray{otherId}}},
                   a.token)
            .data()
            .value(QLatin1String("conversation"))
            .toObject()
            .value(QLatin1String("id"))
            .toString();
    }

    QTemporaryDir dir;
    QString databaseUrl; // empty for SQLite in dir
    std::unique_ptr<tolvan::server::Server> server;
    std::unique_ptr<Client> client;
};

} // namespace testsupport

// The do-while(false) makes the macro one statement, which is safe after an if. QFAIL returns from
// the enclosing function, so the macro belongs directly in a test slot.
#define TOLVAN_START_SERVER(ts)                                                                    \
    do {                                                                                           \
        QString startError;                                                                        \
        if (!(ts).start(&startError))                                                              \
            QFAIL(qPrintable(startError));                                                         \
    } while (false)
