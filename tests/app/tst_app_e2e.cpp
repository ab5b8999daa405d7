// SPDX-License-Identifier: GPL-3.0-or-later
// The application's windows as the app makes them (host, window manager, the app's modules and
// pages) against a real tolvan-server: one client core and one realtime connection for every
// window, presence that follows the person across windows, a session the service ends, signing out,
// and a start while the service is down.
#include "apiclient.h"
#include "appmodules.h"
#include "authclient.h"
#include "clientcore.h"
#include "contacts.h"
#include "hostapp.h"
#include "mainscreen.h"
#include "offlinelists.h"
#include "pagecontext.h"
#include "presence.h"
#include "querycache.h"
#include "realtimeclient.h"
#include "session.h"
#include "testusers.h"
#include "userheader.h"
#include "windowlauncher.h"
#include "windowmanager.h"
#include "windowroot.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

using namespace tolvan;
using testsupport::await;

namespace {

constexpr int kWaitMs = 20'000;
const QString kPassword = QStringLiteral("secret123");

/// One start of the application over an application data directory: the host with the app's
/// modules, the window manager and the main window.
struct App
{
    host::HostApp host;
    QQmlEngine engine;
    std::unique_ptr<host::WindowManager> windows;
    client::ClientCore *core = nullptr;

    explicit App(const QString &appData, const std::function<void(client::ClientCore *)> &beforeWindows = {})
    {
        host.runStartupHooks();
        host.setUp(appData, std::nullopt);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        windows = std::make_unique<host::WindowManager>(&host, &engine, QString());
        host.setWindowService(windows.get());
        windows->registerCommands(host.commands());
        // Made before the main window only when the test must set it up first; else, as in the
        // app, the main window makes it.
        if (beforeWindows)
            beforeWindows(app::processCore(host));
        if (auto opened = windows->openMainWindow(); !opened)
            qFatal("main window: %s", qPrintable(opened.error()));
        core = app::processCore(host);
    }
    ~App()
    {
        host.setWindowService(nullptr);
        windows.reset();
    }

    windows::MainScreen *mainScreen() const
    {
        return windows->window(QStringLiteral("main"))->root()->findChild<windows::MainScreen *>();
    }
    bool signIn(const QString &email)
    {
        return bool(await(core->session()->signIn(email, kPassword, QStringLiteral("online"))));
    }
    host::HostWindow *openChat(const testsupport::UserWindow &with)
    {
        if (!windows->openChatWindow(with.userId, QStringLiteral("Friend")))
            return nullptr;
        return windows->window(QStringLiteral("chat-") + with.userId);
    }
    /// Every client core the open windows hold, and every WebSocket in the process's object trees.
    QSet<QObject *> cores() const
    {
        QSet<QObject *> out;
        for (const QString &label : windows->labels())
            out.insert(windows->window(label)->pageContext()->core());
        return out;
    }
    int webSockets() const
    {
        qsizetype n = host.findChildren<QWebSocket *>().size();
        for (const QString &label : windows->labels())
            n += windows->window(label)->findChildren<QWebSocket *>().size();
        return int(n);
    }
};

/// What `viewer` sees of `user` in its contact list ("online", "away", …); empty when not listed.
QString statusSeenBy(testsupport::UserWindow &viewer, const QString &userId)
{
    client::Contacts contacts(&viewer.core, viewer.events);
    const auto list = await(contacts.getContacts(QStringLiteral("accepted")));
    if (!list)
        return {};
    for (const QJsonValue &row : *list) {
        const QJsonObject user = row.toObject().value(QLatin1String("contactUser")).toObject();
        const QJsonValue id = user.value(QLatin1String("id"));
        if ((id.isString() ? id.toString() : QString::number(id.toInteger())) == userId)
            return user.value(QLatin1String("presenceStatus")).toString();
    }
    return {};
}

/// The accepted contacts kept in the profile for a start without the service, as stored.
QJsonArray keptContacts(const QString &dataDir)
{
    QFile file(dataDir + QStringLiteral("/offline-lists.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject lists =
        QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("lists")).toObject();
    for (const QJsonValue &entry : lists.value(QLatin1String("entries")).toArray())
        if (entry.toObject().value(QLatin1String("key")).toArray() ==
            QJsonArray{"contacts", "accepted"})
            return entry.toObject().value(QLatin1String("data")).toArray();
    return {};
}

/// The status the service keeps as the user's own choice (what their next start begins with).
QString chosenStatus(client::ClientCore *core)
{
    const client::ApiResponse me = await(core->api()->apiGet(QStringLiteral("/api/auth/me")));
    return me.dataObject().value(QLatin1String("user")).toObject().value(QLatin1String("presenceStatus")).toString();
}

} // namespace

class TestAppWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_users.start(), qPrintable(m_users.errorString()));
        app::installModules(m_users.config());
        m_alice = m_users.signUp(QStringLiteral("Alice"));
        QVERIFY(m_alice);
        for (const char *name : {"Bob", "Carol", "Dave"}) {
            auto friendWindow = m_users.signUp(QString::fromLatin1(name));
            QVERIFY(friendWindow);
            QVERIFY(!testsupport::befriend(*m_alice, *friendWindow).isEmpty());
            m_friends.push_back(std::move(friendWindow));
        }
    }

    void theFirstFrameShowsInitializing()
    {
        QTemporaryDir appData;
        App app(appData.path());
        // The window is up (its first frame may be drawn already, as it is offscreen) and nothing
        // has read the session yet: what it shows is the Initializing screen.
        windows::MainScreen *screen = app.mainScreen();
        QVERIFY(screen);
        QVERIFY(app.windows->window(QStringLiteral("main"))->isVisible());
        QVERIFY(screen->initializing());
        QVERIFY(!app.core->startup());
        const QImage first = app.windows->window(QStringLiteral("main"))->grabWindow();
        QVERIFY(!first.isNull());
        QVERIFY(screen->initializing());
        // Once a frame is out, the session is read (nobody signed in here): the sign-in screen.
        QTRY_VERIFY_WITH_TIMEOUT(app.core->startup(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(screen->initializing(), false, kWaitMs);
        QCOMPARE(screen->screen(), windows::MainScreen::SignIn);
    }

    void everyWindowSharesOneCoreAndOneConnection()
    {
        QTemporaryDir appData;
        App app(appData.path());
        QVERIFY(app.signIn(m_alice->email));
        QTRY_COMPARE_WITH_TIMEOUT(app.mainScreen()->screen(), windows::MainScreen::Main, kWaitMs);
        for (const auto &friendWindow : m_friends)
            QVERIFY(app.openChat(*friendWindow));
        QTRY_VERIFY_WITH_TIMEOUT(app.core->realtime()->isConnected(), kWaitMs);

        QCOMPARE(app.windows->labels().size(), 4);
        QCOMPARE(app.cores(), QSet<QObject *>{app.core});
        QCOMPARE(app.webSockets(), 1);

        // Bob watches who is online: Alice is there once, however many windows she has open.
        testsupport::UserWindow &bob = *m_friends.front();
        bob.core.presence()->initPresenceChannel(bob.userId);
        client::RealtimeChannel *online = bob.core.presence()->channel();
        QTRY_COMPARE_WITH_TIMEOUT(online->presenceState().value(m_alice->userId).toArray().size(), 1, kWaitMs);

        // A toast opens no connection and publishes nothing.
        client::WindowLauncher launcher(app.core->page());
        QVERIFY(await(launcher.openNotificationWindow(QStringLiteral("Bob says"), QStringLiteral("hi"), bob.userId)));
        QCOMPARE(app.windows->labels().size(), 5);
        QCOMPARE(app.cores(), QSet<QObject *>{app.core});
        QCOMPARE(app.webSockets(), 1);
        QTest::qWait(300);
        QCOMPARE(online->presenceState().value(m_alice->userId).toArray().size(), 1);
        bob.core.presence()->stop();
    }

    void activityInAnyWindowKeepsTheUserOnline()
    {
        QTemporaryDir appData;
        qint64 now = 0;
        App app(appData.path(), [&now](client::ClientCore *core) {
            core->presence()->setClock([&now] { return now; });
        });
        QVERIFY(app.signIn(m_alice->email));
        QTRY_VERIFY_WITH_TIMEOUT(app.core->presence()->isTracking(), kWaitMs);
        host::HostWindow *chat = app.openChat(*m_friends.front());
        QVERIFY(chat);
        host::HostWindow *main = app.windows->window(QStringLiteral("main"));
        testsupport::UserWindow &bob = *m_friends.front();
        client::Presence *presence = app.core->presence();
        windows::UserHeader header; // the user's own header in the main window
        header.setCore(app.core);
        QTRY_COMPARE(header.statusLabel(), QStringLiteral("Online"));

        // Typing in the chat window 200 s in; at 400 s the main window has seen nothing for 400 s,
        // but the person was active 200 s ago.
        now = 200'000;
        QTest::keyClick(chat, Qt::Key_Shift);
        now = 400'000;
        presence->checkInactivity();
        QCOMPARE(presence->currentStatus(), QStringLiteral("online"));
        QCOMPARE(statusSeenBy(bob, m_alice->userId), QStringLiteral("online"));

        // Nothing anywhere for 300 s: away, for others only; the chosen status stays.
        now = 500'001;
        presence->checkInactivity();
        QTRY_COMPARE_WITH_TIMEOUT(statusSeenBy(bob, m_alice->userId), QStringLiteral("away"), kWaitMs);
        QCOMPARE(chosenStatus(app.core), QStringLiteral("online"));
        QCOMPARE(header.statusLabel(), QStringLiteral("Away")); // as the contacts see it

        // The next input in any window brings the chosen status back.
        now = 600'000;
        QTest::mouseMove(main, QPoint(20, 20));
        QTest::keyClick(main, Qt::Key_Shift);
        QTRY_COMPARE_WITH_TIMEOUT(statusSeenBy(bob, m_alice->userId), QStringLiteral("online"), kWaitMs);
        QTRY_COMPARE(header.statusLabel(), QStringLiteral("Online"));
    }

    // A deliberate sign-out shows the user offline to the contacts at once, not after the grace a
    // dropped connection gets (30 s).
    void signingOutShowsTheUserOfflineAtOnce()
    {
        QTemporaryDir appData;
        App app(appData.path());
        QVERIFY(app.signIn(m_alice->email));
        testsupport::UserWindow &bob = *m_friends.front();
        QTRY_COMPARE_WITH_TIMEOUT(statusSeenBy(bob, m_alice->userId), QStringLiteral("online"), kWaitMs);
        QVERIFY(await(app.core->session()->signOut()));
        QTRY_COMPARE_WITH_TIMEOUT(statusSeenBy(bob, m_alice->userId), QStringLiteral("offline"), 10'000);
    }

    void aRevokedSessionTakesEveryWindowToSignIn()
    {
        QTemporaryDir appData;
        App app(appData.path());
        QVERIFY(app.signIn(m_alice->email));
        QTRY_COMPARE_WITH_TIMEOUT(app.mainScreen()->screen(), windows::MainScreen::Main, kWaitMs);
        QVERIFY(app.openChat(*m_friends.at(0)));
        QVERIFY(app.openChat(*m_friends.at(1)));

        // Signed out everywhere from elsewhere: the service ends every session of Alice's.
        const auto session = app.core->auth()->currentSession();
        QVERIFY(session);
        QNetworkRequest logout(QUrl(m_users.server().baseUrl() + QStringLiteral("/auth/v1/logout?scope=global")));
        logout.setRawHeader("apikey", m_users.server().anonKey().toUtf8());
        logout.setRawHeader("Authorization", "Bearer " + session->accessToken.toUtf8());
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.post(logout, QByteArray()));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), kWaitMs);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 204);

        // The next thing the app fetches finds out.
        app.core->cache()->invalidateQueries(client::QueryKey());
        QTRY_COMPARE_WITH_TIMEOUT(app.mainScreen()->screen(), windows::MainScreen::SignIn, kWaitMs);
        QCOMPARE(app.mainScreen()->signInForm()->error(), client::Session::sessionEndedText());
        QTRY_COMPARE_WITH_TIMEOUT(app.windows->labels(), QStringList{QStringLiteral("main")}, kWaitMs);
        QVERIFY(!app.core->auth()->currentSession());

        // Alice's test window was one of those sessions; it signs in again for the next tests.
        QVERIFY(m_alice->signIn(m_alice->email));
    }

    void signingOutEndsOnlyThisSessionAndClosesItsWindows()
    {
        QTemporaryDir appData;
        App app(appData.path());
        QVERIFY(app.signIn(m_alice->email));
        QTRY_COMPARE_WITH_TIMEOUT(app.mainScreen()->screen(), windows::MainScreen::Main, kWaitMs);
        QVERIFY(app.openChat(*m_friends.at(0)));
        client::WindowLauncher launcher(app.core->page());
        QVERIFY(await(launcher.openNotificationWindow(QStringLiteral("Bob says"), QStringLiteral("hi"),
                                                      m_friends.at(0)->userId)));
        QCOMPARE(app.windows->labels().size(), 3);

        QTRY_COMPARE_WITH_TIMEOUT(keptContacts(app.host.state().dataDir).size(), 3, kWaitMs);

        app.mainScreen()->signOut();
        QTRY_COMPARE_WITH_TIMEOUT(app.mainScreen()->screen(), windows::MainScreen::SignIn, kWaitMs);
        // Nothing of the user's lists stays behind in the profile.
        QTRY_VERIFY_WITH_TIMEOUT(keptContacts(app.host.state().dataDir).isEmpty(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(app.windows->labels(), QStringList{QStringLiteral("main")}, kWaitMs);
        QVERIFY(app.mainScreen()->signInForm()->error().isEmpty());

        // Alice's other session (another machine, another profile) is still good.
        const client::ApiResponse me = await(m_alice->core.api()->apiGet(QStringLiteral("/api/auth/me")));
        QVERIFY2(me.isGood(), qPrintable(me.error()));
    }

    void anOfflineStartRecoversWhenTheServiceStarts()
    {
        QTemporaryDir appData;
        {
            App first(appData.path());
            QVERIFY(first.signIn(m_alice->email));
            QTRY_COMPARE_WITH_TIMEOUT(first.mainScreen()->screen(), windows::MainScreen::Main, kWaitMs);
            // The lists the main window showed are kept in the profile.
            QTRY_COMPARE_WITH_TIMEOUT(keptContacts(first.host.state().dataDir).size(), 3, kWaitMs);
        }
        m_users.server().stop();
        App app(appData.path(), [](client::ClientCore *core) { core->setReconnectDelays({100, 200, 400}); });
        QTRY_COMPARE_WITH_TIMEOUT(app.mainScreen()->screen(), windows::MainScreen::Main, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!app.core->isServiceReachable(), kWaitMs);
        QVERIFY(app.core->serviceProblem().contains(m_users.server().baseUrl()));
        // The main window says so, above the signed-in screen.
        auto *line = app.windows->window(QStringLiteral("main"))->root()->findChild<QQuickItem *>(
            QStringLiteral("serviceProblem"));
        QVERIFY(line);
        QTRY_COMPARE_WITH_TIMEOUT(line->property("text").toString(), app.core->serviceProblem(), kWaitMs);
        QVERIFY(line->isVisible());
        // The own header says the user is not connected, not "(Online)".
        windows::UserHeader header;
        header.setCore(app.core);
        QCOMPARE(header.statusLabel(), QStringLiteral("Not connected"));
        // Who is signed in is known from the stored session.
        QTRY_COMPARE_WITH_TIMEOUT(app.core->cache()
                                      ->getQueryData(client::Session::currentUserKey())
                                      .value_or(QJsonValue())
                                      .toObject()
                                      .value(QLatin1String("displayName"))
                                      .toString(),
                                  QStringLiteral("Alice"), kWaitMs);
        // The contacts of the last session show instead of an empty list, every one offline.
        QTRY_COMPARE_WITH_TIMEOUT(
            app.core->cache()
                ->getQueryData({QStringLiteral("contacts"), QStringLiteral("accepted")})
                .value_or(QJsonValue())
                .toArray()
                .size(),
            3, kWaitMs);
        for (const QJsonValue &row :
             app.core->cache()
                 ->getQueryData({QStringLiteral("contacts"), QStringLiteral("accepted")})
                 ->toArray())
            QCOMPARE(
                row.toObject().value("contactUser").toObject().value("presenceStatus").toString(),
                QStringLiteral("offline"));
        QVERIFY(app.core->offlineLists()->isShowingKept());

        QVERIFY2(m_users.server().start(), qPrintable(m_users.server().errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(app.core->isServiceReachable(), kWaitMs);
        QVERIFY(app.core->serviceProblem().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!line->isVisible(), kWaitMs);
        // Caught up without a restart: the user and the list from the service, presence published.
        QTRY_VERIFY_WITH_TIMEOUT(!app.core->cache()
                                      ->getQueryData(client::Session::currentUserKey())
                                      .value_or(QJsonValue())
                                      .toObject()
                                      .contains(QLatin1String("fromStoredSession")),
                                 kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(
            app.core->cache()->getQueryData({QStringLiteral("contacts"), QStringLiteral("accepted")}).value_or(QJsonValue()).toArray().size(),
            3, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(app.core->presence()->isTracking(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(app.core->realtime()->isConnected(), kWaitMs);
        QCOMPARE(app.mainScreen()->screen(), windows::MainScreen::Main);
    }

private:
    testsupport::TestUsers m_users;
    std::unique_ptr<testsupport::UserWindow> m_alice;
    std::vector<std::unique_ptr<testsupport::UserWindow>> m_friends;
};

QTEST_MAIN(TestAppWindows)
#include "tst_app_e2e.moc"
