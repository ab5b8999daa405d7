// SPDX-License-Identifier: GPL-3.0-or-later
#include "loadservice.h"

#include <cstdio>
#include <functional>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <unistd.h>

namespace tolvan::bench {

namespace {
// Each manager keeps up to six connections per host; four give 24 sign-ups in flight, enough to
// keep the service's hashing threads busy.
constexpr int kManagers = 4;
// The number of sign-ups pairedUsers() keeps outstanding at once.
constexpr int kSignUpsInFlight = 24;

QNetworkRequest jsonRequest(const QString &url, const QByteArray &token)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    return request;
}

// utime + stime of /proc/<pid>/stat, in milliseconds.
qint64 cpuMsOf(const QString &statPath)
{
    QFile file(statPath);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // Fields after the command name (which may hold spaces) start after the last ')'.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    // Clock ticks are converted to milliseconds, assuming 100 ticks per second when sysconf gives
    // no answer.
    return (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / (ticks > 0 ? ticks : 100);
}

QJsonObject dataOf(QNetworkReply *reply)
{
    // Unparsable or non-object replies yield an empty object.
    return QJsonDocument::fromJson(reply->readAll()).object().value("data").toObject();
}
} // namespace

LoadService::LoadService()
{
    // Each manager keeps its own connection pool; pairedUsers() spreads sign-ups over the
    // managers.
    for (int i = 0; i < kManagers; ++i)
        m_managers.push_back(std::make_unique<QNetworkAccessManager>());
}

LoadService::~LoadService()
{
    stop();
}

std::optional<QString> LoadService::start(const QString &serverPath, const QString &databaseUrl,
                                          int instances)
{
    m_serverPath = serverPath;
    // Several instances on separate SQLite files would not share data, so more than one instance
    // needs a database URL.
    if (instances > 1 && databaseUrl.isEmpty())
        return QString("Several instances need a PostgreSQL database (--database)");
    // The signing secret exists before the instances start, so that they all share it.
    if (anonKey().isEmpty())
        return QString("Failed to run %1 print-anon-key").arg(serverPath);
    // Port 0 lets the system choose; each instance's real address is read from its output.
    QStringList args{"--listen", "127.0.0.1:0", "--data-dir", m_dataDir.path()};
    if (!databaseUrl.isEmpty())
        args << "--database" << databaseUrl;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_LOGGING_RULES", "tolvan.http.info=false");
    // At least one instance starts, even for zero or negative counts.
    for (int i = 0; i < std::max(1, instances); ++i) {
        auto server = std::make_unique<QProcess>();
        server->setProcessEnvironment(env);
        // stderr goes to this process's stderr, while stdout is read here to find the address.
        server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server->start(serverPath, args);
        if (!server->waitForStarted())
            return QString("Failed to start %1").arg(serverPath);
        // The service prints a few lines before the one with its address.
        static const QRegularExpression listening("Listening on (http://[^\\s]+)");
        QString banner;
        QRegularExpressionMatch match;
        // Output is accumulated until the "Listening on" line appears; each wait for more output
        // gives up after 20 s.
        while (!(match = listening.match(banner)).hasMatch()) {
            if (!server->waitForReadyRead(20000))
                return QString("Unexpected server output: %1").arg(banner);
            banner += QString::fromUtf8(server->readAllStandardOutput());
        }
        // baseUrl() returns the first instance's URL, because instances are stored in start order.
        m_baseUrls.append(match.captured(1));
        m_servers.push_back(std::move(server));
    }
    return std::nullopt;
}

QString LoadService::anonKey() const
{
    QProcess keyProcess;
    keyProcess.start(m_serverPath, {"print-anon-key", "--data-dir", m_dataDir.path()});
    // waitForFinished() waits up to its default 30 s; if the command fails, the output is empty
    // and start() reports it.
    keyProcess.waitForFinished();
    return QString::fromUtf8(keyProcess.readAllStandardOutput()).trimmed();
}

QJsonObject LoadService::call(const QByteArray &method, const QString &path,
                              const QJsonObject &body, const QByteArray &token)
{
    // Blocking calls always use the first manager and the first instance.
    QNetworkReply *reply =
        m_managers.front()->sendCustomRequest(jsonRequest(baseUrl() + path, token), method,
                                              QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A nested event loop blocks until the reply finishes, while other queued events keep running.
    loop.exec();
    // Deletion is deferred, so dataOf() can still read the reply.
    reply->deleteLater();
    return dataOf(reply);
}

std::vector<LoadUser> LoadService::pairedUsers(const QString &prefix, int count)
{
    // Rounds down to an even count with a floor of two: 5 gives 4, and 0 or 1 gives 2.
    const int userCount = std::max(2, count / 2 * 2);
    std::vector<LoadUser> users(static_cast<size_t>(userCount));
    int started = 0, finished = 0, failed = 0;
    QEventLoop loop;
    // Each call starts one sign-up, and each finished sign-up starts the next, so up to 24 stay in
    // flight until all are started.
    std::function<void()> next = [&] {
        if (started >= userCount)
            return;
        const int n = started++;
        const QString name = prefix + QString::number(n);
        const QJsonObject body{
            {"username", name}, {"email", name + "@bench.test"}, {"password", "bench-pass"}};
        // Sign-up n goes to manager n % 4.
        QNetworkReply *reply = m_managers[size_t(n) % m_managers.size()]->post(
            jsonRequest(baseUrl() + "/api/auth/register", {}),
            QJsonDocument(body).toJson(QJsonDocument::Compact));
        QObject::connect(reply, &QNetworkReply::finished, [&, reply, n, name] {
            const QJsonObject data = dataOf(reply);
            reply->deleteLater();
            users[size_t(n)] = {data.value("token").toString().toUtf8(),
                                data.value("user").toObject().value("id").toString(),
                                name + "@bench.test",
                                {}};
            // A sign-up counts as failed when its reply has no token; the loop still waits for all
            // replies.
            failed += users[size_t(n)].token.isEmpty() ? 1 : 0;
            if (++finished == userCount)
                loop.quit();
            else
                next();
        });
    };
    // With fewer than 24 users, the extra calls return early.
    for (int i = 0; i < kSignUpsInFlight; ++i)
        next();
    loop.exec();
    if (failed > 0) {
        std::fprintf(stderr, "%d of %d sign-ups failed\n", failed, userCount);
        return {};
    }

    // For each pair, a sends a contact request to b, b accepts the first pending request, and a
    // opens the one-on-one conversation.
    for (int i = 0; i < userCount; i += 2) {
        LoadUser &a = users[size_t(i)], &b = users[size_t(i + 1)];
        call("POST", "/api/contacts/request", {{"contactEmail", b.email}}, a.token);
        const QJsonArray requests =
            call("GET", "/api/contacts/pending", {}, b.token).value("requests").toArray();
        call("POST", "/api/contacts/accept",
             {{"requestId", requests.first().toObject().value("id")}}, b.token);
        a.conversationId = b.conversationId =
            call("POST", "/api/conversations",
                 {{"type", "one_on_one"}, {"participantIds", QJsonArray{b.id}}}, a.token)
                .value("conversation")
                .toObject()
                .value("id")
                .toString();
        if (a.conversationId.isEmpty()) {
            std::fprintf(stderr, "Failed to make the conversation of %s and %s\n",
                         qPrintable(a.email), qPrintable(b.email));
            return {};
        }
    }
    return users;
}

qint64 LoadService::serverCpuMs() const
{
    qint64 total = 0;
    for (const auto &server : m_servers) {
        // If any instance has exited, the total is reported as -1.
        if (server->state() == QProcess::NotRunning)
            return -1;
        const qint64 ms = cpuMsOf(QString("/proc/%1/stat").arg(server->processId()));
        if (ms < 0)
            return -1;
        total += ms;
    }
    return m_servers.empty() ? -1 : total;
}

qint64 LoadService::ownCpuMs()
{
    return cpuMsOf("/proc/self/stat");
}

void LoadService::stop()
{
    // All instances get terminate() before any wait, so they shut down in parallel, each given up
    // to 5 s.
    for (auto &server : m_servers)
        if (server->state() != QProcess::NotRunning)
            server->terminate();
    for (auto &server : m_servers)
        server->waitForFinished(5000);
    // Clearing the list makes the destructor's later stop() call do nothing.
    m_servers.clear();
}

} // namespace tolvan::bench
