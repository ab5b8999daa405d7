// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the signed-in screen offscreen with a long contact list, scrolls it from top to bottom
// and back at one step per 16 ms tick, and reports frame times and memory. Also times how long the
// list takes to follow one contact's status change.
//
//     bench_contactlist [--contacts 1000] [--groups 20] [--bots 5] [--seconds 10]
#include "benchseed.h"
#include "assetfonts.h"
#include "clientconfig.h"
#include "clientcore.h"
#include "contactlistmodel.h"
#include "querycache.h"
#include "session.h"
#include "tokenstorage.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <numeric>
#include <cstdio>
#include <memory>

#include "qmlplugins.h"

using namespace tolvan;
using tolvan::bench::rssMb;

namespace {

// Contact i gets presence kPresences[i % 6], so all six states repeat down the list.
const char *kPresences[] = {"online", "away", "busy", "offline", "be_right_back", "appear_offline"};

struct Data
{
    // `membershipMap` maps each group id to an array of contact ids; `memberships` holds the same
    // pairs as separate objects.
    QJsonArray accepted, groups, memberships, bots;
    QJsonObject membershipMap;
};

// Contact i gets id "k<i>" and user "u<i>". Its personal message is empty when i is a multiple of
// 3, and it has a picture when i is a multiple of 4. Groups are dealt round robin: 5 contacts in 2
// groups put k0, k2, k4 in g0 and k1, k3 in g1. With zero groups, no memberships are made.
Data makeData(int contacts, int groups, int bots)
{
    Data d;
    for (int g = 0; g < groups; ++g)
        d.groups.append(QJsonObject{{"id", QString("g%1").arg(g)}, {"name", QString("Group %1").arg(g + 1)},
                                    {"displayOrder", g}});
    for (int i = 0; i < contacts; ++i) {
        const QString id = QString("k%1").arg(i);
        d.accepted.append(QJsonObject{
            {"id", id},
            {"status", "accepted"},
            {"contactUser",
             QJsonObject{{"id", QString("u%1").arg(i)},
                         {"email", QString("user%1@example.test").arg(i)},
                         {"username", QString("user%1").arg(i)},
                         {"displayName", QString("Contact number %1").arg(i)},
                         {"personalMessage", i % 3 ? QString("Personal message %1").arg(i) : QString()},
                         {"displayPictureUrl", i % 4 == 0 ? QJsonValue("/default-profile-pictures/friendly_dog.png")
                                                          : QJsonValue()},
                         {"presenceStatus", kPresences[i % 6]}}}});
        if (groups > 0) {
            const QString g = QString("g%1").arg(i % groups);
            // value() returns a copy, so the array is read, extended and inserted back.
            QJsonArray members = d.membershipMap.value(g).toArray();
            members.append(id);
            d.membershipMap.insert(g, members);
            d.memberships.append(QJsonObject{{"groupId", g}, {"contactId", id}});
        }
    }
    for (int b = 0; b < bots; ++b)
        d.bots.append(QJsonObject{{"id", QString("b%1").arg(b)},
                                  {"username", QString("bot%1").arg(b)},
                                  {"displayName", QString("Bot %1").arg(b)},
                                  {"personalMessage", "Ask me anything"},
                                  {"displayPictureUrl", QString("generated-avatar:Bot %1").arg(b)},
                                  {"presenceStatus", "online"}});
    return d;
}

/// A client core whose cache already holds the lists (no service is reachable: nothing is
/// fetched while the entries are fresh).
std::unique_ptr<client::ClientCore> makeCore(const Data &d)
{
    // The service address is port 1 on the loopback address, so the cache entries below must carry
    // every list the screen shows.
    client::ClientConfig config{"http://127.0.0.1:1", "http://127.0.0.1:1", "anon", 10};
    auto core = std::make_unique<client::ClientCore>(nullptr, config, std::make_shared<client::MemoryTokenStorage>());
    client::QueryCache *cache = core->cache();
    cache->setQueryData(client::Session::currentUserKey(),
                        QJsonObject{{"id", "me"}, {"username", "me"}, {"displayName", "Me"}, {"presenceStatus", "online"}});
    // Blocked contacts are seeded as an empty array rather than left absent.
    cache->setQueryData({"contacts", "accepted"}, d.accepted);
    cache->setQueryData({"contacts", "blocked"}, QJsonArray());
    cache->setQueryData({"contact-groups", "list"}, d.groups);
    cache->setQueryData({"contact-group-memberships"}, d.membershipMap);
    cache->setQueryData({"bots"}, d.bots);
    return core;
}

// The root Window requires `core`, which open() supplies through createWithInitialProperties.
const QByteArray kScreen = R"(
    import QtQuick
    import Tolvan.Ui
    import Tolvan.Contacts
    Window {
        id: root
        required property var core
        width: 400; height: 800; visible: true
        MainWindowFrame {
            anchors.fill: parent
            ContactListScreen { anchors.fill: parent; core: root.core }
        }
    })";

std::unique_ptr<QQuickWindow> open(QQmlEngine &engine, client::ClientCore *core)
{
    QQmlComponent component(&engine);
    component.setData(kScreen, QUrl("qrc:/bench/Screen.qml"));
    // The unique_ptr owns the created object until it is handed to the caller as a window.
    std::unique_ptr<QObject> object(
        component.createWithInitialProperties({{"core", QVariant::fromValue<QObject *>(core)}}));
    // qFatal ends the process, so a QML error never reaches the caller.
    if (!object)
        qFatal("%s", qPrintable(component.errorString()));
    return std::unique_ptr<QQuickWindow>(qobject_cast<QQuickWindow *>(object.release()));
}

// Keeps the event loop running for `ms`, with each processEvents call limited to 5 ms. Timers,
// bindings and frames therefore progress while main waits.
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Nearest rank with rounding: for 20 values at p 0.95, 0.95 × 19 + 0.5 = 18.55 gives index 18. A p
// of 1.0 gives the maximum, and an empty list gives 0.
double percentile(QList<double> v, double p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.at(std::min<qsizetype>(v.size() - 1, qsizetype(p * (v.size() - 1) + 0.5)));
}

} // namespace

int main(int argc, char **argv)
{
    // The platform and scene back end are set only when unset, so they can be chosen from outside.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // Warnings are silenced as well, keeping the printed report alone on stdout.
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"contacts", "contacts", "n", "1000"});
    parser.addOption({"groups", "custom groups", "n", "20"});
    parser.addOption({"bots", "bots", "n", "5"});
    parser.addOption({"seconds", "scrolling time", "s", "10"});
    parser.process(app);
    // A value that is not a number turns into 0.
    const int contacts = parser.value("contacts").toInt();
    const int groups = parser.value("groups").toInt();
    const int bots = parser.value("bots").toInt();
    const int seconds = parser.value("seconds").toInt();

    QQuickStyle::setStyle("Basic");
    assets::registerFonts();
    QQmlEngine engine;
    engine.addImportPath("qrc:/qt/qml");

    // Baseline: the same screen with an empty list (engine, fonts and pictures warmed up).
    const Data empty = makeData(0, 0, bots);
    // The baseline has the same bots but no contacts, so the later memory difference comes from
    // the contacts. Its window is destroyed at the end of the block, before the full list opens.
    auto emptyCore = makeCore(empty);
    double rssEmpty = 0;
    {
        auto window = open(engine, emptyCore.get());
        // 1.5 s of events lets loading and the first frames settle before the resident set is
        // read.
        spin(1500);
        rssEmpty = rssMb();
    }
    // A short spin lets deferred deletions of the baseline window run.
    spin(200);

    const Data data = makeData(contacts, groups, bots);
    auto core = makeCore(data);
    auto window = open(engine, core.get());
    spin(1500);
    // The list is found by its objectName; the process stops when it is missing.
    auto *view = window->findChild<QQuickItem *>("contactListView");
    if (!view)
        qFatal("no list view");
    const double rows = view->property("count").toDouble();

    QList<double> frameMs;
    QElapsedTimer frameClock;
    // Each frame is timed from beforeSynchronizing to frameSwapped. Direct connections run the
    // lambdas on the emitting thread at the moment of emission. The isValid check skips a swap
    // that arrives before any synchronization started the clock.
    QObject::connect(window.get(), &QQuickWindow::beforeSynchronizing, window.get(),
                     [&] { frameClock.start(); }, Qt::DirectConnection);
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [&] {
        if (frameClock.isValid())
            frameMs.append(frameClock.nsecsElapsed() / 1e6);
    }, Qt::DirectConnection);

    // Scroll down and back up, 24 px per 16 ms tick.
    double step = 24;
    // A precise 16 ms timer drives one scroll step per tick.
    QTimer tick;
    tick.setInterval(16);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double maxY = view->property("contentHeight").toDouble() - view->height();
        double y = view->property("contentY").toDouble() + step;
        // An overshoot at either end flips the direction and clamps the position. With
        // contentHeight 900 and height 800, maxY is 100, so contentY 96 + 24 = 120 becomes 100 and
        // the step becomes -24. When the content is shorter than the view, maxY is negative and y
        // is clamped to 0.
        if (y > maxY || y < 0) {
            step = -step;
            y = std::clamp(y, 0.0, std::max(0.0, maxY));
        }
        view->setProperty("contentY", y);
    });
    QElapsedTimer wall;
    wall.start();
    tick.start();
    spin(seconds * 1000);
    tick.stop();
    // Elapsed time is measured on the wall clock, so the frame rate below is frames per real
    // second of scrolling.
    const double elapsed = wall.elapsed() / 1000.0;
    const double rssFull = rssMb();

    // Following one contact's status change: the whole list is derived again and synced.
    tolvan::windows::ContactListModel model;
    tolvan::windows::ContactListSources sources;
    sources.accepted = data.accepted;
    sources.groups = data.groups;
    sources.memberships = data.membershipMap;
    sources.bots = data.bots;
    // This model runs apart from the window, so the timing covers deriving the rows alone.
    model.setSources(sources);
    const int updates = 200;
    QElapsedTimer updateClock;
    updateClock.start();
    // Each round changes one contact and sets the whole sources again. An online contact goes
    // offline, and any other goes online: k0 "online" becomes "offline", k1 "away" becomes
    // "online".
    for (int i = 0; i < updates; ++i) {
        // Array elements are values, so the contact is copied, edited and written back with
        // replace.
        QJsonObject c = sources.accepted.at(i).toObject();
        QJsonObject u = c.value("contactUser").toObject();
        u["presenceStatus"] = u.value("presenceStatus").toString() == "online" ? "offline" : "online";
        c["contactUser"] = u;
        sources.accepted.replace(i, c);
        model.setSources(sources);
    }
    // Total nanoseconds become milliseconds and are divided by 200, giving the mean time per
    // update.
    const double updateMs = updateClock.nsecsElapsed() / 1e6 / updates;

    std::printf("contacts %d, groups %d, bots %d, list rows %.0f\n", contacts, groups, bots, rows);
    std::printf("frames %lld in %.1f s: %.1f frames/s\n", qint64(frameMs.size()), elapsed, frameMs.size() / elapsed);
    std::printf("frame time ms: mean %.2f, p50 %.2f, p95 %.2f, max %.2f\n",
                frameMs.isEmpty() ? 0.0 : std::accumulate(frameMs.begin(), frameMs.end(), 0.0) / frameMs.size(),
                percentile(frameMs, 0.5), percentile(frameMs, 0.95), percentile(frameMs, 1.0));
    // The growth over the baseline is scaled to 100 contacts: 1000 contacts and a 40 MB rise print
    // 4.00. Zero contacts print 0.
    std::printf("memory: %.1f MB with an empty list, %.1f MB with the list, %.2f MB per 100 contacts\n", rssEmpty,
                rssFull, contacts > 0 ? (rssFull - rssEmpty) / (contacts / 100.0) : 0.0);
    std::printf("one status change re-derived and synced: %.3f ms\n", updateMs);
    return 0;
}
