// Load tool: starts tolvan-server, signs in N users in pairs, and has them send messages
// concurrently; prints messages per second and request latency p50/p99.
//
//   tolvan-message-load --server build/bin/tolvan-server [--database postgres://…]
//                       [--users 20] [--messages 20000] [--concurrency 32]

#include <algorithm>
#include <cstdio>
#include <memory>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <vector>

namespace {

struct Session
{
    QByteArray token;
    QString id;
    QString email;
    QString conversationId;
};

class Load
{
public:
    Load(QString base, int managers) : m_base(std::move(base))
    {
        // Each manager keeps its own pool of six connections per host.
        for (int i = 0; i < managers; ++i)
            m_managers.push_back(std::make_unique<QNetworkAccessManager>());
    }

    QJsonObject call(const QByteArray &method, const QString &path, const QJsonObject &body,
                     const QByteArray &token = {})
    {
        QNetworkReply *reply = send(0, method, path, body, token);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        return QJsonDocument::fromJson(reply->readAll()).object();
    }

    QNetworkReply *send(size_t manager, const QByteArray &method, const QString &path,
                        const QJsonObject &body, const QByteArray &token)
    {
        QNetworkRequest request(QUrl(m_base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        return m_managers[manager % m_managers.size()]->sendCustomRequest(
            request, method, QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    size_t managerCount() const { return m_managers.size(); }

private:
    QString m_base;
    std::vector<std::unique_ptr<QNetworkAccessManager>> m_managers;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption serverOpt("server", "Path of tolvan-server.", "path", "tolvan-server");
    QCommandLineOption databaseOpt("database", "postgres:// URL (default SQLite).", "url");
    QCommandLineOption usersOpt("users", "Users signing in.", "n", "20");
    QCommandLineOption messagesOpt("messages", "Messages to send in total.", "n", "20000");
    QCommandLineOption concurrencyOpt("concurrency", "Requests in flight.", "n", "32");
    parser.addOptions({serverOpt, databaseOpt, usersOpt, messagesOpt, concurrencyOpt});
    parser.process(app);
    const int userCount = std::max(2, parser.value(usersOpt).toInt() / 2 * 2);
    const int total = parser.value(messagesOpt).toInt();
    const int concurrency = std::max(1, parser.value(concurrencyOpt).toInt());

    QTemporaryDir dataDir;
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{"--listen", "127.0.0.1:0", "--data-dir", dataDir.path()};
    if (parser.isSet(databaseOpt))
        args << "--database" << parser.value(databaseOpt);
    server.setProcessEnvironment([] {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_LOGGING_RULES", "tolvan.http.info=false");
        return env;
    }());
    server.start(parser.value(serverOpt), args);
    if (!server.waitForStarted() || !server.waitForReadyRead(20000)) {
        std::fprintf(stderr, "Failed to start %s\n", qPrintable(parser.value(serverOpt)));
        return 1;
    }
    const QString banner = QString::fromUtf8(server.readAllStandardOutput());
    const auto match = QRegularExpression("Listening on (http://[^\\s]+)").match(banner);
    if (!match.hasMatch()) {
        std::fprintf(stderr, "Unexpected server output: %s\n", qPrintable(banner));
        return 1;
    }
    Load load(match.captured(1), (concurrency + 5) / 6);

    // Users in pairs; each pair becomes contacts and shares one conversation.
    std::vector<Session> sessions(static_cast<size_t>(userCount));
    for (int i = 0; i < userCount; ++i) {
        const QString name = QString("load%1").arg(i);
        const QJsonObject data = load.call("POST", "/api/auth/register",
                                           {{"username", name},
                                            {"email", name + "@bench.test"},
                                            {"password", "bench-pass"}})
                                     .value("data")
                                     .toObject();
        sessions[size_t(i)] = {data.value("token").toString().toUtf8(),
                               data.value("user").toObject().value("id").toString(),
                               name + "@bench.test",
                               {}};
    }
    for (int i = 0; i < userCount; i += 2) {
        Session &a = sessions[size_t(i)], &b = sessions[size_t(i + 1)];
        load.call("POST", "/api/contacts/request", {{"contactEmail", b.email}}, a.token);
        const QJsonArray requests = load.call("GET", "/api/contacts/pending", {}, b.token)
                                        .value("data")
                                        .toObject()
                                        .value("requests")
                                        .toArray();
        load.call("POST", "/api/contacts/accept",
                  {{"requestId", requests.first().toObject().value("id")}}, b.token);
        a.conversationId = b.conversationId =
            load.call("POST", "/api/conversations",
                      {{"type", "one_on_one"}, {"participantIds", QJsonArray{b.id}}}, a.token)
                .value("data")
                .toObject()
                .value("conversation")
                .toObject()
                .value("id")
                .toString();
    }

    std::vector<double> latencies;
    latencies.reserve(size_t(total));
    int started = 0, finished = 0, failed = 0;
    QElapsedTimer clock;
    QEventLoop loop;
    std::function<void()> next = [&] {
        if (started >= total)
            return;
        const int n = started++;
        const Session &s = sessions[size_t(n % userCount)];
        const qint64 t0 = clock.nsecsElapsed();
        QNetworkReply *reply =
            load.send(size_t(n), "POST", "/api/messages",
                      {{"conversationId", s.conversationId},
                       {"content", QString("message %1 from the load tool").arg(n)}},
                      s.token);
        QObject::connect(reply, &QNetworkReply::finished, [&, reply, t0] {
            latencies.push_back(double(clock.nsecsElapsed() - t0) / 1e6);
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 201)
                ++failed;
            reply->deleteLater();
            if (++finished == total)
                loop.quit();
            else
                next();
        });
    };
    clock.start();
    for (int i = 0; i < concurrency; ++i)
        next();
    loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;

    std::printf("engine=%s users=%d messages=%d concurrency=%d failed=%d\n",
                parser.isSet(databaseOpt) ? "postgres" : "sqlite", userCount, total, concurrency,
                failed);
    std::printf("throughput: %.0f messages/s\nlatency: p50 %.2f ms, p99 %.2f ms\n",
                double(total) / seconds, percentile(latencies, 0.50), percentile(latencies, 0.99));
    server.terminate();
    server.waitForFinished(5000);
    return failed == 0 ? 0 : 1;
}
