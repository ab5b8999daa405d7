// SPDX-License-Identifier: GPL-3.0-or-later
// Realtime load tool: starts tolvan-server, opens N WebSocket subscribers (pairs of users, each
// subscribed to the row changes of its own conversation), inserts messages through the service
// API at steady rates, and prints delivery latency p50/p99 per rate (API send to WebSocket
// receipt) and the highest rate whose p99 stays under 50 ms.
//
//   tolvan-realtime-load --server build/bin/tolvan-server [--subscribers 500]
//                        [--rates 250,500,1000,1500] [--seconds 5] [--database postgres://…]
//                        [--instances N]
//
// With several instances (PostgreSQL only) subscriber i connects to instance i mod N and message
// the messages are sent over 32 keep-alive connections spread over the instances, so most
// deliveries cross from one instance to another.

#include "loadconnection.h"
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
#include <QTimer>
#include <QWebSocket>
#include <vector>

namespace {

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
    QCommandLineOption subscribersOpt("subscribers", "WebSocket subscribers.", "n", "500");
    QCommandLineOption ratesOpt("rates", "Message rates to try (per second).", "list",
                                "250,500,1000,1500");
    QCommandLineOption secondsOpt("seconds", "Seconds per rate.", "n", "5");
    QCommandLineOption instancesOpt("instances", "Service instances on one PostgreSQL database.",
                                    "n", "1");
    parser.addOptions({serverOpt, databaseOpt, subscribersOpt, ratesOpt, secondsOpt, instancesOpt});
    parser.process(app);
    const int subscribers = std::max(2, parser.value(subscribersOpt).toInt() / 2 * 2);
    const int seconds = std::max(1, parser.value(secondsOpt).toInt());

    tolvan::bench::LoadService service;
    const int instances = std::max(1, parser.value(instancesOpt).toInt());
    if (auto error = service.start(parser.value(serverOpt), parser.value(databaseOpt), instances)) {
        std::fprintf(stderr, "%s\n", qPrintable(*error));
        return 1;
    }
    QStringList bases = service.baseUrls();
    const QString anonKey = service.anonKey();
    const std::vector<tolvan::bench::LoadUser> members = service.pairedUsers("rt", subscribers);
    if (members.empty())
        return 1;

    QElapsedTimer clock;
    clock.start();
    std::vector<double> latencies;
    qint64 received = 0;
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    int joined = 0;
    // At most this many handshakes at once: the service caps the connections of one address that
    // are still plain HTTP, and a refused WebSocket does not try again.
    constexpr int kOpening = 64;
    int opening = 0;
    std::vector<std::function<void()>> opens;
    for (int i = 0; i < subscribers; ++i) {
        QString wsBase = bases.at(i % int(bases.size()));
        wsBase.replace("http://", "ws://");
        auto socket = std::make_unique<QWebSocket>();
        QWebSocket *s = socket.get();
        const tolvan::bench::LoadUser member = members[size_t(i)];
        const QString conversationId = member.conversationId;
        QObject::connect(s, &QWebSocket::connected, [&opening] { --opening; });
        QObject::connect(s, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                         [&opening, s](QAbstractSocket::SocketError) {
                             if (s->state() != QAbstractSocket::ConnectedState)
                                 --opening;
                         });
        QObject::connect(s, &QWebSocket::connected, [s, member, conversationId] {
            const QJsonArray join{
                "1", "1", "realtime:bench-" + conversationId, "phx_join",
                QJsonObject{
                    {"access_token", QString::fromUtf8(member.token)},
                    {"config",
                     QJsonObject{{"postgres_changes",
                                  QJsonArray{QJsonObject{
                                      {"event", "INSERT"},
                                      {"schema", "public"},
                                      {"table", "messages"},
                                      {"filter", "conversation_id=eq." + conversationId}}}}}}}};
            s->sendTextMessage(
                QString::fromUtf8(QJsonDocument(join).toJson(QJsonDocument::Compact)));
        });
        QObject::connect(s, &QWebSocket::textMessageReceived, [&](const QString &text) {
            const QJsonArray frame = QJsonDocument::fromJson(text.toUtf8()).array();
            const QString event = frame.at(3).toString();
            if (event == "phx_reply" && frame.at(2).toString() != "phoenix") {
                ++joined;
            } else if (event == "postgres_changes") {
                const QString content = frame.at(4)
                                            .toObject()
                                            .value("data")
                                            .toObject()
                                            .value("record")
                                            .toObject()
                                            .value("content")
                                            .toString();
                latencies.push_back(double(clock.nsecsElapsed()) / 1e6 - content.toDouble());
                ++received;
            }
        });
        const QUrl url(wsBase + "/realtime/v1/websocket?apikey=" + anonKey + "&vsn=2.0.0");
        opens.push_back([s, url, &opening] {
            ++opening;
            s->open(url);
        });
        sockets.push_back(std::move(socket));
    }
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        for (auto &s : sockets)
            s->sendTextMessage(R"([null,"hb","phoenix","heartbeat",{}])");
    });
    heartbeat.start(20000);
    QElapsedTimer waitJoin;
    waitJoin.start();
    size_t opened = 0;
    while (joined < subscribers && waitJoin.elapsed() < 60000) {
        while (opened < opens.size() && opening < kOpening)
            opens[opened++]();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    std::printf("engine=%s instances=%d subscribers=%d joined=%d\n",
                parser.isSet(databaseOpt) ? "postgres" : "sqlite", int(bases.size()), subscribers,
                joined);

    // Keep-alive connections for the sends, spread over the instances; a send waits behind the
    // one in flight on its connection, and that wait counts in its latency.
    std::vector<std::unique_ptr<tolvan::bench::LoadConnection>> senders;
    for (int i = 0; i < 32; ++i)
        senders.push_back(
            std::make_unique<tolvan::bench::LoadConnection>(QUrl(bases.at(i % int(bases.size())))));
    int best = 0;
    for (const QString &rateText : parser.value(ratesOpt).split(',')) {
        const int rate = rateText.toInt();
        latencies.clear();
        received = 0;
        const int total = rate * seconds;
        int sent = 0;
        int failures = 0;
        QEventLoop loop;
        QTimer pacer;
        const qint64 serverCpuBefore = service.serverCpuMs();
        const qint64 ownCpuBefore = tolvan::bench::LoadService::ownCpuMs();
        const qint64 start = clock.nsecsElapsed();
        // Send in 10 ms slices to hold the rate steady.
        QObject::connect(&pacer, &QTimer::timeout, [&] {
            const qint64 due =
                std::min<qint64>(total, (clock.nsecsElapsed() - start) * rate / 1000000000LL + 1);
            while (sent < due) {
                const int pair = sent % (subscribers / 2);
                const tolvan::bench::LoadUser &from = members[size_t(pair * 2)];
                const QJsonObject body{
                    {"conversationId", from.conversationId},
                    {"content", QString::number(double(clock.nsecsElapsed()) / 1e6, 'f', 3)}};
                senders[size_t(sent) % senders.size()]->send(
                    "POST", "/api/messages", QJsonDocument(body).toJson(QJsonDocument::Compact),
                    from.token, [&failures](int status, const QByteArray &) {
                        if (status != 201)
                            ++failures;
                    });
                ++sent;
            }
            if (sent >= total)
                pacer.stop();
        });
        pacer.start(10);
        QTimer::singleShot(seconds * 1000 + 3000, &loop, &QEventLoop::quit);
        loop.exec();
        const double p50 = percentile(latencies, 0.5), p99 = percentile(latencies, 0.99);
        std::printf(
            "rate %5d msg/s: delivered %lld of %d, failures %d, latency p50 %.2f ms, p99 %.2f ms\n",
            rate, received, total * 2, failures, p50, p99);
        // CPU time per message sent (both deliveries included): what the rate needs of a core,
        // whatever else the machine is running.
        const qint64 serverCpu = service.serverCpuMs() - serverCpuBefore;
        const qint64 ownCpu = tolvan::bench::LoadService::ownCpuMs() - ownCpuBefore;
        if (serverCpuBefore >= 0 && ownCpuBefore >= 0)
            std::printf("    CPU per message: service %.0f us, load tool %.0f us\n",
                        double(serverCpu) * 1000.0 / total, double(ownCpu) * 1000.0 / total);
        std::fflush(stdout);
        if (p99 < 50 && received >= qint64(total) * 2 && failures == 0)
            best = std::max(best, rate);
    }
    std::printf("highest rate with p99 under 50 ms: %d msg/s\n", best);
    for (auto &s : sockets)
        s->abort();
    return 0;
}
