// SPDX-License-Identifier: GPL-3.0-or-later
// Load tool: starts tolvan-server, signs in N users in pairs, and has them send messages
// concurrently; prints messages per second and request latency p50/p99.
//
//   tolvan-message-load --server build/bin/tolvan-server [--database postgres://…]
//                       [--users 20] [--messages 20000] [--concurrency 32] [--instances N]
//
// Each request in flight has its own keep-alive connection; with several instances (PostgreSQL
// only) connection c goes to instance c mod N.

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
    QCommandLineOption usersOpt("users", "Users signing in.", "n", "20");
    QCommandLineOption messagesOpt("messages", "Messages to send in total.", "n", "20000");
    QCommandLineOption concurrencyOpt("concurrency", "Requests in flight.", "n", "32");
    QCommandLineOption instancesOpt("instances", "Service instances on one PostgreSQL database.",
                                    "n", "1");
    parser.addOptions(
        {serverOpt, databaseOpt, usersOpt, messagesOpt, concurrencyOpt, instancesOpt});
    parser.process(app);
    // Rounds the user count down to an even number, with a floor of 2, so users come in pairs: 21
    // becomes 20, and 1 becomes 0 and then 2.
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
    std::vector<std::unique_ptr<tolvan::bench::LoadConnection>> connections;
    // Connection i goes to base URL i mod the instance count, so 32 connections over 3 instances
    // split 11, 11 and 10.
    for (int i = 0; i < concurrency; ++i)
        connections.push_back(std::make_unique<tolvan::bench::LoadConnection>(
            QUrl(service.baseUrls().at(i % int(service.baseUrls().size())))));

    // Reserved for one latency per message, since every reply appends one whatever its status.
    std::vector<double> latencies;
    latencies.reserve(size_t(total));
    int started = 0, finished = 0, failed = 0;
    QElapsedTimer clock;
    QEventLoop loop;
    // Each slot runs a chain: it claims the next message number and its reply callback starts the
    // slot's following request, so at most `concurrency` requests are in flight. Once all messages
    // are claimed, a call returns without sending.
    std::function<void(int)> next = [&](int slot) {
        if (started >= total)
            return;
        const int n = started++;
        // Message n is sent as session n mod userCount: with 20 users, messages 0, 20, 40 and so
        // on all go from the first session.
        const tolvan::bench::LoadUser &s = sessions[size_t(n % userCount)];
        // The start time is taken before the body is built, so building and sending count in the
        // latency.
        const qint64 t0 = clock.nsecsElapsed();
        const QJsonObject body{{"conversationId", s.conversationId},
                               {"content", QString("message %1 from the load tool").arg(n)}};
        connections[size_t(slot)]->send(
            "POST", "/api/messages", QJsonDocument(body).toJson(QJsonDocument::Compact), s.token,
            [&, slot, t0](int status, const QByteArray &) {
                // Stored in milliseconds by dividing the nanosecond difference by 1e6.
                latencies.push_back(double(clock.nsecsElapsed() - t0) / 1e6);
                // Any status other than 201 counts as a failure, and the reply still counts
                // towards finished.
                if (status != 201)
                    ++failed;
                // The loop ends only when the last reply arrives, not when the last request is
                // sent.
                if (++finished == total)
                    loop.quit();
                else
                    next(slot);
            });
    };
    // Both CPU totals are read just before the clock starts, so the differences after the loop
    // cover only the sending.
    const qint64 serverCpu0 = service.serverCpuMs();
    const qint64 ownCpu0 = tolvan::bench::LoadService::ownCpuMs();
    clock.start();
    // Starts one request per slot; the callbacks keep every slot busy from here on.
    for (int i = 0; i < concurrency; ++i)
        next(i);
    loop.exec();
    // The wall time runs from the first send to the last reply, which is what the throughput line
    // divides by.
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const qint64 serverCpu = service.serverCpuMs() - serverCpu0;
    const qint64 ownCpu = tolvan::bench::LoadService::ownCpuMs() - ownCpu0;

    std::printf("engine=%s instances=%d users=%d messages=%d concurrency=%d failed=%d\n",
                parser.isSet(databaseOpt) ? "postgres" : "sqlite", int(service.baseUrls().size()),
                userCount, total, concurrency, failed);
    std::printf("throughput: %.0f messages/s\nlatency: p50 %.2f ms, p99 %.2f ms\n",
                double(total) / seconds, percentile(latencies, 0.50), percentile(latencies, 0.99));
    // CPU time per message from /proc: what the message costs, whatever else the machine runs.
    std::printf("cpu per message: service %.0f us, load tool %.0f us\n",
                double(serverCpu) * 1000.0 / total, double(ownCpu) * 1000.0 / total);
    // Exits with 1 when any message failed, even though all the figures were still printed.
    return failed == 0 ? 0 : 1;
}
