// Load tool: starts tolvan-server, signs in N users in pairs, and has them send messages
// concurrently; prints messages per second and request latency p50/p99.
//
//   tolvan-message-load --server build/bin/tolvan-server [--database postgres://…]
//                       [--users 20] [--messages 20000] [--concurrency 32] [--instances N]
//
// With several instances (PostgreSQL only) request n goes to instance n mod N.

#include "loadservice.h"

#include <algorithm>
#include <cstdio>
#include <functional>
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
#include <vector>

namespace {

class Senders
{
public:
    Senders(QStringList bases, int managers) : m_bases(std::move(bases))
    {
        // Each manager keeps its own pool of six connections per host.
        for (int i = 0; i < managers; ++i)
            m_managers.push_back(std::make_unique<QNetworkAccessManager>());
    }

    QNetworkReply *send(size_t manager, const QByteArray &method, const QString &path,
                        const QJsonObject &body, const QByteArray &token)
    {
        QNetworkRequest request(QUrl(m_bases.at(int(manager % size_t(m_bases.size()))) + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        return m_managers[manager % m_managers.size()]->sendCustomRequest(
            request, method, QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

private:
    QStringList m_bases;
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
    QCommandLineOption instancesOpt("instances", "Service instances on one PostgreSQL database.",
                                    "n", "1");
    parser.addOptions(
        {serverOpt, databaseOpt, usersOpt, messagesOpt, concurrencyOpt, instancesOpt});
    parser.process(app);
    const int userCount = std::max(2, parser.value(usersOpt).toInt() / 2 * 2);
    const int total = parser.value(messagesOpt).toInt();
    const int concurrency = std::max(1, parser.value(concurrencyOpt).toInt());

    tolvan::bench::LoadService service;
    if (auto error = service.start(parser.value(serverOpt), parser.value(databaseOpt),
                                   std::max(1, parser.value(instancesOpt).toInt()))) {
        std::fprintf(stderr, "%s\n", qPrintable(*error));
        return 1;
    }
    const std::vector<tolvan::bench::LoadUser> sessions = service.pairedUsers("load", userCount);
    if (sessions.empty())
        return 1;
    // At least one manager (six connections) per instance.
    Senders load(service.baseUrls(),
                 std::max(int(service.baseUrls().size()), (concurrency + 5) / 6));

    std::vector<double> latencies;
    latencies.reserve(size_t(total));
    int started = 0, finished = 0, failed = 0;
    QElapsedTimer clock;
    QEventLoop loop;
    std::function<void()> next = [&] {
        if (started >= total)
            return;
        const int n = started++;
        const tolvan::bench::LoadUser &s = sessions[size_t(n % userCount)];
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

    std::printf("engine=%s instances=%d users=%d messages=%d concurrency=%d failed=%d\n",
                parser.isSet(databaseOpt) ? "postgres" : "sqlite", int(service.baseUrls().size()),
                userCount, total, concurrency, failed);
    std::printf("throughput: %.0f messages/s\nlatency: p50 %.2f ms, p99 %.2f ms\n",
                double(total) / seconds, percentile(latencies, 0.50), percentile(latencies, 0.99));
    return failed == 0 ? 0 : 1;
}
