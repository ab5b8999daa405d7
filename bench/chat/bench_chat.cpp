// SPDX-License-Identifier: GPL-3.0-or-later
// Chat figures against a real local service:
//  1. message latency: Ann's chat window sends, until Bob's chat window model holds the message,
//     with background users chatting in pairs meanwhile (p50, p99);
//  2. opening a chat window with 50 messages until its first frame with them is rendered.
// Usage: bench_chat [samples=100] [background users=100]
#include "apiclient.h"
#include "assetfonts.h"
#include "chatwindow.h"
#include "clientcore.h"
#include "composer.h"
#include "hostapp.h"
#include "messagelistmodel.h"
#include "pagecontext.h"
#include "querycache.h"
#include "serverprocess.h"
#include "session.h"
#include "tokenstorage.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QEventLoop>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "qmlplugins.h"

using namespace tolvan;

namespace {
testsupport::ServerProcess *server = nullptr;

std::unique_ptr<client::ClientCore> newCore()
{
    client::ClientConfig config{server->baseUrl(), server->baseUrl(), server->anonKey(), 10};
    return std::make_unique<client::ClientCore>(nullptr, config, std::make_shared<client::MemoryTokenStorage>());
}

/// Runs the event loop until `done` holds or the time is up. Unlike QTest::qWaitFor, which sleeps
/// 10 ms between rounds of events, this one sleeps only in the event loop, so a reply or a notice
/// is handled the moment it arrives and the figures carry no polling delay.
template <class Pred>
bool waitUntil(Pred done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start();
    deadline.start(timeoutMs);
    loop.exec();
    return done();
}

template <class T>
T await(QFuture<T> f)
{
    waitUntil([&] { return f.isFinished(); }, 60000);
    return f.takeResult();
}

QString userIdOf(client::ClientCore &core)
{
    return core.cache()->getQueryData(client::Session::currentUserKey())->toObject().value("id").toString();
}

void befriend(client::ClientCore &a, client::ClientCore &b, const QString &bEmail)
{
    (void)await(a.api()->apiPost("/api/contacts/request", QJsonObject{{"contactEmail", bEmail}}));
    const auto pending = await(b.api()->apiGet("/api/contacts/pending"));
    for (const QJsonValue &r : pending.dataObject().value("requests").toArray())
        (void)await(b.api()->apiPost("/api/contacts/accept", QJsonObject{{"requestId", r.toObject().value("id")}}));
}

/// CPU time of this thread, which the other work on a shared machine does not inflate.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double percentile(QList<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[std::min<qsizetype>(v.size() - 1, qsizetype(p * (v.size() - 1) + 0.5))];
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;tolvan.*.warning=false");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle("Basic");
    assets::registerFonts();
    const int samples = argc > 1 ? atoi(argv[1]) : 100;
    const int background = argc > 2 ? atoi(argv[2]) : 100;

    testsupport::ServerProcess service;
    if (!service.start() || service.anonKey().isEmpty()) {
        fprintf(stderr, "the service did not start: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    server = &service;

    auto ann = newCore();
    auto bob = newCore();
    (void)await(ann->session()->registerUser("ann", "ann@bench.test", "bench-pass-1", "Ann"));
    (void)await(bob->session()->registerUser("bob", "bob@bench.test", "bench-pass-2", "Bob"));
    befriend(*ann, *bob, "bob@bench.test");

    // Background users chatting in pairs, each pair with its own conversation and a message every
    // 500 ms from each side, and each user subscribed to its messages like a main window.
    std::vector<std::unique_ptr<client::ClientCore>> others;
    std::vector<std::unique_ptr<chat::ChatWindow>> otherWindows;
    for (int i = 0; i < background; ++i) {
        auto core = newCore();
        const QString name = QStringLiteral("user%1").arg(i);
        (void)await(core->session()->registerUser(name, name + "@bench.test", "bench-pass-x", name));
        others.push_back(std::move(core));
        if (i % 2 == 1)
            befriend(*others[i - 1], *others[i], QStringLiteral("user%1@bench.test").arg(i));
    }
    for (int i = 0; i + 1 < background; i += 2) {
        for (int side = 0; side < 2; ++side) {
            auto window = std::make_unique<chat::ChatWindow>();
            window->start(others[i + side].get(), userIdOf(*others[i + 1 - side]), QString());
            otherWindows.push_back(std::move(window));
        }
    }
    QTimer chatter;
    int turn = 0;
    int backgroundSent = 0;
    QObject::connect(&chatter, &QTimer::timeout, [&] {
        if (otherWindows.empty())
            return;
        auto &w = otherWindows[turn++ % otherWindows.size()];
        if (w->canSendHandwriting()) {
            w->composer()->setText(QStringLiteral("background %1").arg(turn));
            w->send();
            ++backgroundSent;
        }
    });
    if (!otherWindows.empty())
        chatter.start(std::max(1, 500 / int(otherWindows.size())));

    chat::ChatWindow annWindow;
    chat::ChatWindow bobWindow;
    bool subscribed = false;
    QObject::connect(&bobWindow, &chat::ChatWindow::messagesSubscribed, [&] { subscribed = true; });
    annWindow.start(ann.get(), userIdOf(*bob), "Bob");
    bobWindow.start(bob.get(), userIdOf(*ann), "Ann");
    waitUntil([&] { return subscribed && annWindow.canSendHandwriting() && bobWindow.canSendHandwriting(); }, 60000);

    QList<double> latencies;
    QElapsedTimer phase;
    phase.start();
    const int backgroundBefore = backgroundSent;
    // Once the first page is full the row count stops growing, so arrival is the sample becoming
    // the newest message of Bob's list.
    auto newestContent = [](chat::ChatWindow &w) {
        const int rows = w.messages()->rowCount();
        return rows > 0 ? w.messages()->messageAt(rows - 1).value("content").toString() : QString();
    };
    // Where the time goes: the row notice reaching Bob's window, then the page fetched again.
    QList<double> notices;
    QElapsedTimer t;
    QString expected;
    QList<double> replies;
    QObject::connect(&annWindow, &chat::ChatWindow::messageSent, [&] { replies.append(t.nsecsElapsed() / 1e6); });
    QObject::connect(&bobWindow, &chat::ChatWindow::messageInserted, [&](const QJsonObject &row) {
        if (row.value("content").toString() == expected)
            notices.append(t.nsecsElapsed() / 1e6);
    });
    for (int i = 0; i < samples; ++i) {
        const QString text = QStringLiteral("sample %1").arg(i);
        expected = text;
        annWindow.composer()->setText(text);
        t.start();
        annWindow.send();
        if (!waitUntil([&] { return newestContent(bobWindow) == text; }, 10000)) {
            fprintf(stderr, "sample %d did not arrive\n", i);
            continue;
        }
        latencies.append(t.nsecsElapsed() / 1e6);
        waitUntil([&] { return !annWindow.sending(); }, 10000);
    }
    chatter.stop();
    const double phaseSeconds = phase.nsecsElapsed() / 1e9;
    printf("background: %d messages sent by %d users during the samples (%.0f per second)\n",
           backgroundSent - backgroundBefore, int(otherWindows.size()),
           (backgroundSent - backgroundBefore) / std::max(phaseSeconds, 1e-3));
    printf("message latency (%d samples, %d background users): p50 %.1f ms, p99 %.1f ms "
           "(Ann's send answered: p50 %.1f ms; row notice in Bob's window: p50 %.1f ms, p99 %.1f ms)\n",
           int(latencies.size()), background, percentile(latencies, 0.5), percentile(latencies, 0.99),
           percentile(replies, 0.5), percentile(notices, 0.5), percentile(notices, 0.99));

    // Open Bob's chat window on a conversation holding at least 50 messages.
    for (int i = samples; i < 50; ++i) {
        annWindow.composer()->setText(QStringLiteral("filler %1").arg(i));
        annWindow.send();
        waitUntil([&] { return !annWindow.sending(); }, 10000);
    }
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    host::HostApp host;
    QList<double> opens;
    QList<double> loads;
    for (int run = 0; run < 5; ++run) {
        auto core = newCore();
        (void)await(core->session()->signIn("bob@bench.test", "bench-pass-2", "online"));
        host::PageContext page(&host, "chat-ann", "chat-window.html", {{"contactUserId", userIdOf(*ann)}, {"contactName", "Ann"}});
        page.setCore(core.get());
        QQuickWindow window;
        window.resize(520, 600);
        bool framed = false;
        double loadedMs = -1;
        chat::ChatWindow *chat = nullptr;
        QElapsedTimer t;
        // The first frame drawn after the messages are in the model (rendered on this thread by
        // the software back end, so the frame holds them).
        QObject::connect(&window, &QQuickWindow::afterFrameEnd, &window, [&] {
            if (loadedMs >= 0 && !framed) {
                framed = true;
                opens.append(t.nsecsElapsed() / 1e6);
            }
        }, Qt::DirectConnection);
        t.start();
        const double cpuStart = threadCpuMs();
        QQmlComponent component(&engine, QUrl("qrc:/qt/qml/Tolvan/Chat/ChatWindowPage.qml"));
        auto *root = qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{"page", QVariant::fromValue<QObject *>(&page)}}));
        if (!root) {
            fprintf(stderr, "the page did not load: %s\n", qPrintable(component.errorString()));
            return 1;
        }
        const double createdMs = t.nsecsElapsed() / 1e6;
        const double createdCpuMs = threadCpuMs() - cpuStart;
        chat = root->property("chat").value<chat::ChatWindow *>();
        double conversationMs = -1;
        QObject::connect(chat, &chat::ChatWindow::conversationChanged, &window, [&] {
            if (conversationMs < 0 && !chat->conversationId().isEmpty())
                conversationMs = t.nsecsElapsed() / 1e6;
        });
        QObject::connect(chat->messages(), &QAbstractItemModel::rowsInserted, &window, [&] {
            if (loadedMs < 0 && chat->messages()->rowCount() >= 50)
                loadedMs = t.nsecsElapsed() / 1e6;
        });
        root->setParentItem(window.contentItem());
        root->setSize(QSizeF(520, 600));
        window.show();
        if (!waitUntil([&] { return framed; }, 20000))
            fprintf(stderr, "run %d: no frame with the messages (%d rows)\n", run, chat->messages()->rowCount());
        else
            loads.append(loadedMs);
        printf("  run %d: page made %.1f ms (cpu %.1f ms), conversation %.1f ms, messages %.1f ms, frame %.1f ms\n", run,
               createdMs, createdCpuMs, conversationMs, loadedMs, framed ? opens.last() : -1.0);
        delete root;
    }
    printf("chat window open with 50 messages: in the model after median %.1f ms, first frame with them "
           "(%d runs) median %.1f ms, worst %.1f ms, first in the process %.1f ms\n",
           percentile(loads, 0.5), int(opens.size()), percentile(opens, 0.5), percentile(opens, 1.0),
           opens.isEmpty() ? 0.0 : opens.first());
    return 0;
}
