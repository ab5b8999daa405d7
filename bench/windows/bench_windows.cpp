// SPDX-License-Identifier: GPL-3.0-or-later
// Memory of the app's windows against a real local service: the process's resident set with the
// signed-in main window showing N contacts, and what each open chat window adds to it. The windows
// are made by the host's window manager from their page addresses, exactly as the app makes them.
//
//     bench_windows [--contacts 100] [--chats 5] [--core-per-window]
//
// --core-per-window gives every window a client core of its own, started with the window, as the
// app did before one core served the whole process: the figure to compare with.
#include "benchseed.h"
#include "appmodules.h"
#include "clientcore.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "querycache.h"
#include "serverprocess.h"
#include "session.h"
#include "windowmanager.h"
#include "windowroot.h"

#include <cstdio>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTimer>

using namespace tolvan;
using tolvan::bench::rssMb;
using tolvan::bench::Seeder;

namespace {

/// The machine's load average over the last 1, 5 and 15 minutes, as `uptime` shows it.
QByteArray loadAverage()
{
    // Reads the first three space-separated fields of the kernel's load-average file. If the file
    // cannot be opened, it returns the text "unknown" so the report line still prints.
    QFile f("/proc/loadavg");
    if (!f.open(QIODevice::ReadOnly))
        return "unknown";
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.mid(0, 3).join(", ");
}

// Waits for a fixed time but keeps pumping the event loop in slices of at most 10 ms. Network
// replies, timers and window work therefore go on during the settling pauses taken before each
// memory reading.
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Checks the predicate before each pump, so a condition that already holds returns true at once.
// It returns false only after more than timeoutMs has passed with the predicate still false.
template <class Pred> bool spinUntil(Pred done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // The offscreen platform and the software scene graph let windows be built with no display or
    // GPU. Values the caller already set are kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // Silences debug, info and warning output so that only the printed report reaches the
    // terminal.
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    // Points the home and every XDG directory into a fresh temporary directory, so the run never
    // touches the user's real settings, data or cache. For example, XDG_CONFIG_HOME becomes
    // <tmp>/xdg_config_home.
    QTemporaryDir home;
    for (const char *name :
         {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, (home.path() + '/' + QString::fromLatin1(name).toLower()).toLocal8Bit());

    QApplication app(argc, argv);
    // Windows are opened and measured while the event loop is pumped by hand, so quitting is left
    // to main's return and not to a window closing.
    QApplication::setQuitOnLastWindowClosed(false);
    QCommandLineParser parser;
    parser.addOption({"contacts", "contacts of the signed-in user", "n", "100"});
    parser.addOption({"chats", "chat windows to open", "n", "5"});
    parser.addOption({"core-per-window", "a client core for each window, as the app had before"});
    parser.process(app);
    const int contacts = parser.value("contacts").toInt();
    // One chat window is opened per friend, so the count is capped by the contacts: --contacts 3
    // --chats 5 opens 3 windows.
    const int chats = std::min(parser.value("chats").toInt(), contacts);
    // Kept so the report can show whether the machine's load changed while the timed pauses ran.
    const QByteArray loadAtStart = loadAverage();

    testsupport::ServerProcess server;
    // The run needs a started service with a non-empty anonymous key. Otherwise it exits with
    // status 1 and the server's error text.
    if (!server.start() || server.anonKey().isEmpty()) {
        std::fprintf(stderr, "cannot start the service: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const client::ClientConfig config{server.baseUrl(), server.baseUrl(), server.anonKey(), 10};

    // Seeding: the owner and their contacts, every request accepted.
    QList<Seeder::User> friends;
    // The seeder lives in its own block, so it is gone before the app modules and windows start. A
    // failed befriend aborts with the index of the contact.
    Seeder::User owner;
    {
        Seeder seed(server.baseUrl());
        owner = seed.registerUser("owner", "Owner");
        for (int i = 0; i < contacts; ++i) {
            friends.append(
                seed.registerUser(QString("friend%1").arg(i), QString("Friend %1").arg(i)));
            if (!seed.befriend(owner, friends.last())) {
                std::fprintf(stderr, "seeding failed at contact %d\n", i);
                return 1;
            }
        }
    }

    host::HostApp host;
    app::installModules(config);
    host.runStartupHooks();
    // The factory is installed before any window opens, so the main window gets its own core too.
    // Each core is parented to its page and dies with it. The WindowRoot is owned by the core and
    // flagged true only for the index.html page.
    if (parser.isSet("core-per-window")) {
        host.setPageCoreFactory([config](host::PageContext *page, QWindow *window) -> QObject * {
            auto *core = new client::ClientCore(page, config, nullptr, page);
            auto *root =
                new client::WindowRoot(core, page->page() == QLatin1String("index.html"), core);
            root->start(window);
            return core;
        });
    }
    host.setUp(home.path() + "/appdata", std::nullopt);
    QQmlEngine engine;
    engine.addImportPath("qrc:/qt/qml");
    host::WindowManager windows(&host, &engine, QString());
    host.setWindowService(&windows);
    windows.registerCommands(host.commands());
    // The 500 ms settle lets start-up work finish before the baseline reading rssStart.
    spin(500);
    const double rssStart = rssMb();

    if (auto opened = windows.openMainWindow(); !opened) {
        std::fprintf(stderr, "main window: %s\n", qPrintable(opened.error()));
        return 1;
    }
    auto *core = qobject_cast<client::ClientCore *>(windows.window("main")->pageContext()->core());
    // The results of the auth wait and the sign-in wait are not checked. A failed sign-in shows up
    // below, because the contact list never fills.
    spinUntil(
        [&] { return core->session()->isAuthInitialized() && !core->session()->isAuthLoading(); },
        15'000);
    QFuture<Result<QJsonObject>> signedIn =
        core->session()->signIn(owner.email, "secret123", "online");
    spinUntil([&] { return signedIn.isFinished(); }, 15'000);
    // Success is judged from the query cache: the ("contacts", "accepted") entry must hold an
    // array of exactly `contacts` items within 30 s.
    const bool listed = spinUntil(
        [&] {
            const auto list = core->cache()->getQueryData({"contacts", "accepted"});
            return list && list->toArray().size() == contacts;
        },
        30'000);
    if (!listed) {
        std::fprintf(stderr, "the contact list never showed %d contacts\n", contacts);
        return 1;
    }
    spin(3000);
    const double rssMain = rssMb();

    // Each window's cost is the growth since the previous reading, taken after a 3 s settle. With
    // main at 200.0 and readings of 210.0 and 215.0, perChat is 10.0 and 5.0.
    QList<double> perChat;
    double before = rssMain;
    for (int i = 0; i < chats; ++i) {
        // chats never exceeds contacts, so friends.at(i) stays in range.
        if (auto opened = windows.openChatWindow(friends.at(i).id, friends.at(i).name); !opened) {
            std::fprintf(stderr, "chat window: %s\n", qPrintable(opened.error()));
            return 1;
        }
        spin(3000);
        const double now = rssMb();
        perChat.append(now - before);
        before = now;
    }
    std::printf("contacts %d, chat windows %d\n", contacts, chats);
    std::printf("resident set: %.1f MB before the main window, %.1f MB signed in with the list "
                "(+%.1f MB)\n",
                rssStart, rssMain, rssMain - rssStart);
    std::printf("each chat window added:");
    for (double d : perChat)
        std::printf(" %.1f", d);
    std::printf(" MB; mean %.1f MB; %.1f MB with all open\n",
                perChat.isEmpty() ? 0.0 : (before - rssMain) / perChat.size(), before);
    std::printf("load average: %s at the start, %s at the end\n", loadAtStart.constData(),
                loadAverage().constData());
    return 0;
}
