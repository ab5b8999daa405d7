// SPDX-License-Identifier: GPL-3.0-or-later
// Client cores against a real tolvan-server on a loopback port: two users in one process, their
// sessions, token refresh, sign-out, presence and row notices, and a service restart.

#include "apiclient.h"
#include "authclient.h"
#include "awaitfuture.h"
#include "clientcore.h"
#include "presence.h"
#include "querycache.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "serverprocess.h"
#include "serviceinfo.h"
#include "session.h"
#include "tokenstorage.h"

#include <QtTest>
#include <QUrlQuery>

using namespace tolvan::client;
using tolvan::testsupport::ServerProcess;

namespace {

// Runs whole client cores against one server process, which initTestCase starts once and every
// test then shares, so the server keeps data from test to test. Each test makes fresh users with
// registered(), which builds a core over a token store and signs a new account up. befriend() has
// two users ask for each other by email, and watchUser() records the UPDATE notices for one user's
// row of the users table. Every wait for the server is bounded by kWaitMs, either through
// awaitFuture or through QTRY macros, which run the event loop while they poll. A test resumes a
// session by building a second core over the same token store.
constexpr int kWaitMs = 30'000;

/// One user's window: a client core and what it registered as.
struct Window
{
    // Owns the window's client; resetting it ends that user's client while the server session and
    // the token store remain.
    std::unique_ptr<ClientCore> core;
    // Left empty when registration fails, so tests check it before using it.
    QString id;
    QString email;
};

/// A realtime channel with its statuses and notices, recorded.
struct Watch
{
    // Filled in by watchUser; the callbacks reach statuses and notices through a pointer to this
    // Watch, which is why watchUser keeps it on the heap.
    RealtimeChannel *channel = nullptr;
    QStringList statuses;
    QList<QJsonObject> notices;
    // Counts every SUBSCRIBED entry, so a channel that joined, lost the server and joined again
    // gives 2.
    int subscribedCount() const { return int(statuses.count(QStringLiteral("SUBSCRIBED"))); }
};

// A presence state maps a key to an array of metas, and this reads "status" from the first one; a
// missing key yields an empty string, because each step on an absent value gives an empty value.
QString presenceOf(const QJsonObject &state, const QString &key)
{
    return state.value(key).toArray().at(0).toObject().value("status").toString();
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void twoUsersSeePresenceAndRowNotices();
    void sessionSurvivesRestartOfTheApp();
    void tokenRefreshBeforeExpiryAndAfterRotation();
    void signOutClearsTheCache();
    void realtimeRejoinsAfterServiceRestart();
    void keyComesFromTheService();

private:
    // Built fresh on each call from the running server, so it carries the current URL and the
    // anonymous key that initTestCase checked.
    ClientConfig config() { return ClientConfig{m_server.baseUrl(), m_server.baseUrl(), m_server.anonKey(), 10}; }
    // With no storage given, core() supplies a new memory store, which keeps this user's tokens
    // apart from every other core's.
    Window registered(const QString &name, std::shared_ptr<TokenStorage> storage = {});
    std::unique_ptr<ClientCore> core(std::shared_ptr<TokenStorage> storage);
    void befriend(Window &a, Window &b);
    std::unique_ptr<Watch> watchUser(Window &viewer, const QString &channelName, const QString &userId);

    ServerProcess m_server;
    // Goes up for every account made in the process, so usernames stay unique even though the
    // server keeps the accounts of earlier tests.
    int m_users = 0;
};

void TestEndToEnd::initTestCase()
{
    // A failure here stops the whole test case, because every later test depends on the running
    // server.
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    // config() passes this key to every core, so an empty key would make every core keyless.
    QVERIFY2(!m_server.anonKey().isEmpty(), qPrintable(m_server.errorString()));
}

std::unique_ptr<ClientCore> TestEndToEnd::core(std::shared_ptr<TokenStorage> storage)
{
    // When a store is given, a second core can read what an earlier core wrote;
    // keyComesFromTheService builds its core by hand instead, because it needs a config with the
    // key removed.
    return std::make_unique<ClientCore>(nullptr, config(),
                                        storage ? std::move(storage) : std::make_shared<MemoryTokenStorage>());
}

Window TestEndToEnd::registered(const QString &name, std::shared_ptr<TokenStorage> storage)
{
    Window w;
    w.core = core(std::move(storage));
    const QString username = QStringLiteral("%1_%2").arg(name).arg(++m_users);
    w.email = username + QStringLiteral("@example.com");
    // On failure only a warning is logged and id stays empty; callers turn that into a test
    // failure by checking id.
    const auto user = awaitFuture(w.core->session()->registerUser(username, w.email, "correct-horse", name), kWaitMs);
    if (user)
        w.id = user.value().value("id").toString();
    else
        qWarning() << "registration failed:" << user.error();
    return w;
}

void TestEndToEnd::befriend(Window &a, Window &b)
{
    // The first request is the one that produces the contacts INSERT notice that
    // twoUsersSeePresenceAndRowNotices checks, which carries the asker's id as user_id.
    const ApiResponse asked =
        awaitFuture(a.core->api()->apiPost("/api/contacts/request", QJsonObject{{"contactEmail", b.email}}), kWaitMs);
    // A failed QVERIFY in a helper returns from the helper only, so the test is marked failed but
    // its caller goes on.
    QVERIFY2(asked.isGood(), qPrintable(asked.error()));
    const ApiResponse back =
        awaitFuture(b.core->api()->apiPost("/api/contacts/request", QJsonObject{{"contactEmail", a.email}}), kWaitMs);
    QVERIFY2(back.isGood(), qPrintable(back.error()));
}

std::unique_ptr<Watch> TestEndToEnd::watchUser(Window &viewer, const QString &channelName, const QString &userId)
{
    // Kept on the heap so that the raw pointer captured by the callbacks below stays valid when
    // the unique_ptr is returned.
    auto watch = std::make_unique<Watch>();
    Watch *w = watch.get();
    w->channel = viewer.core->realtime()->channel(channelName);
    // Only UPDATE changes to the one row whose id matches reach this channel.
    w->channel->onPostgresChanges("UPDATE", "public", "users", "id=eq." + userId,
                                  [w](const QJsonObject &notice) { w->notices.append(notice); });
    // Callers wait for "SUBSCRIBED" here before they change data, because a change made earlier
    // could be missed.
    w->channel->subscribe([w](const QString &status, const QString &) { w->statuses.append(status); });
    return watch;
}

void TestEndToEnd::twoUsersSeePresenceAndRowNotices()
{
    Window ann = registered("ann");
    Window bob = registered("bob");
    // Two empty ids would also compare equal, which is why emptiness is checked first.
    QVERIFY(!ann.id.isEmpty() && !bob.id.isEmpty() && ann.id != bob.id);

    // A contact request is a row notice for the user asked.
    QList<QJsonObject> requests;
    // The name carries bob's id, so each user's contact-request channel has a name of its own.
    RealtimeChannel *asked = bob.core->realtime()->channel("contact-requests:" + bob.id);
    asked->onPostgresChanges("INSERT", "public", "contacts", "contact_user_id=eq." + bob.id,
                             [&requests](const QJsonObject &n) { requests.append(n); });
    QStringList askedStatuses;
    asked->subscribe([&askedStatuses](const QString &status, const QString &) { askedStatuses.append(status); });
    // The subscription has to be live before the request is sent, or the INSERT notice could
    // arrive before anything listens for it.
    QTRY_COMPARE_WITH_TIMEOUT(askedStatuses, QStringList{"SUBSCRIBED"}, kWaitMs);
    befriend(ann, bob);
    QTRY_VERIFY_WITH_TIMEOUT(!requests.isEmpty(), kWaitMs);
    QCOMPARE(requests.first().value("eventType").toString(), "INSERT");
    QCOMPARE(requests.first().value("new").toObject().value("user_id").toString(), ann.id);
    // An INSERT has no earlier row, so "old" comes through empty.
    QVERIFY(requests.first().value("old").toObject().isEmpty());

    // Presence on "presence:online": each sees the other, with the tracked payload.
    ann.core->presence()->initPresenceChannel(ann.id);
    bob.core->presence()->initPresenceChannel(bob.id);
    // Taken as the newest channel of each core; the name check below confirms that it is the
    // presence channel.
    RealtimeChannel *annPresence = ann.core->realtime()->channels().constLast();
    RealtimeChannel *bobPresence = bob.core->realtime()->channels().constLast();
    QCOMPARE(annPresence->name(), "presence:online");
    QTRY_VERIFY_WITH_TIMEOUT(annPresence->presenceState().contains(bob.id), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(bobPresence->presenceState().contains(ann.id), kWaitMs);
    const QJsonObject seen = annPresence->presenceState().value(bob.id).toArray().at(0).toObject();
    QCOMPARE(seen.value("userId").toString(), bob.id);
    QCOMPARE(seen.value("status").toString(), "online");
    // The tracked payload includes a timestamp in ISO format with milliseconds.
    QVERIFY(QDateTime::fromString(seen.value("online_at").toString(), Qt::ISODateWithMs).isValid());

    // Row notices of the `users` table, filtered by id: ann's own change does not match the
    // filter, so the first notice ann hears is bob's.
    auto watch = watchUser(ann, "watch-bob", bob.id);
    QTRY_COMPARE_WITH_TIMEOUT(watch->statuses, QStringList{"SUBSCRIBED"}, kWaitMs);
    // Ann's own update happens first, and only the filter keeps it out of watch->notices.
    QVERIFY(awaitFuture(ann.core->presence()->setPresenceStatus("be_right_back"), kWaitMs));
    QVERIFY(awaitFuture(bob.core->presence()->setPresenceStatus("busy"), kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!watch->notices.isEmpty(), kWaitMs);
    const QJsonObject notice = watch->notices.first();
    QCOMPARE(notice.value("eventType").toString(), "UPDATE");
    QCOMPARE(notice.value("new").toObject().value("id").toString(), bob.id);
    QCOMPARE(notice.value("new").toObject().value("presence_status").toString(), "busy");
    QCOMPARE(notice.value("old").toObject().value("id").toString(), bob.id);
    // The email column is absent from the new row that the notice carries.
    QVERIFY(!notice.value("new").toObject().contains("email"));

    // The status change is tracked again on the presence channel.
    QTRY_COMPARE_WITH_TIMEOUT(presenceOf(annPresence->presenceState(), bob.id), "busy", kWaitMs);

    // Removing the channel stops its notices; the watch of a later change shows they still flow.
    auto later = watchUser(ann, "watch-bob-again", bob.id);
    QTRY_COMPARE_WITH_TIMEOUT(later->statuses, QStringList{"SUBSCRIBED"}, kWaitMs);
    // Taken before the removal, so any notice that reached the removed channel afterwards would
    // raise the count.
    const int before = int(watch->notices.size());
    // Awaiting the result ensures the leave has finished before bob's next change.
    QCOMPARE(awaitFuture(ann.core->realtime()->removeChannel(watch->channel), kWaitMs), "ok");
    QVERIFY(awaitFuture(bob.core->presence()->setPresenceStatus("online"), kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!later->notices.isEmpty(), kWaitMs);
    QCOMPARE(watch->notices.size(), before);
    // The removed channel's final status is CLOSED.
    QCOMPARE(watch->statuses.constLast(), "CLOSED");
}

void TestEndToEnd::sessionSurvivesRestartOfTheApp()
{
    auto store = std::make_shared<MemoryTokenStorage>();
    QString id;
    {
        Window ann = registered("ann", store);
        QVERIFY(!ann.id.isEmpty());
        id = ann.id;
    }
    // A new core reading the same store: signed in without asking, as the same user.
    auto again = core(store);
    Session *session = again->session();
    QStringList events;
    auto sub = again->auth()->onAuthStateChange(
        [&events](const QString &event, const std::optional<AuthSession> &) { events.append(event); });
    // The returned subscription is kept until the end of the test and then unsubscribed, which
    // ties the session's listening to the test's scope.
    auto initialized = session->initialize();
    // Waits for two conditions, authenticated and no longer loading, so the checks below see a
    // finished session.
    QTRY_VERIFY_WITH_TIMEOUT(session->isAuthenticated() && !session->isAuthLoading(), kWaitMs);
    // The first event reported for a restored session is INITIAL_SESSION.
    QCOMPARE(events.value(0), "INITIAL_SESSION");
    QCOMPARE(awaitFuture(session->fetchCurrentUser(), kWaitMs).toObject().value("id").toString(), id);
    const auto user = awaitFuture(again->auth()->getUser(), kWaitMs);
    QVERIFY2(user, qPrintable(user.error()));
    QCOMPARE(user.value().value("id").toString(), id);
    initialized.unsubscribe();
    sub.unsubscribe();
}

void TestEndToEnd::tokenRefreshBeforeExpiryAndAfterRotation()
{
    auto store = std::make_shared<MemoryTokenStorage>();
    Window ann = registered("ann", store);
    Window bob = registered("bob");
    befriend(ann, bob);
    AuthClient *auth = ann.core->auth();
    // Kept so that its refresh token and expiry can be compared with those of the refreshed
    // session.
    const AuthSession first = auth->currentSession().value();
    auto watch = watchUser(ann, "watch-bob", bob.id);
    QTRY_COMPARE_WITH_TIMEOUT(watch->statuses, QStringList{"SUBSCRIBED"}, kWaitMs);

    // A refresh margin longer than the token's life makes the session due at once.
    QStringList events;
    // The refresh margin changed below would otherwise make every later session due at once; this
    // handler puts the usual 90 s back after the first refresh.
    auto sub = auth->onAuthStateChange([&events, auth](const QString &event, const std::optional<AuthSession> &) {
        events.append(event);
        if (event == u"TOKEN_REFRESHED") {
            // Back to the usual margin, and the next refresh planned by it.
            auth->setRefreshMargin(90'000);
            auth->setAutoRefresh(true);
        }
    });
    events.clear(); // only what follows
    // Example: if the token expires 3600 s from now, the margin is (3600 + 60) × 1000 = 3,660,000
    // ms, more than the token has left, so a refresh is due at once; switching auto-refresh off
    // and on follows, and the test then waits for TOKEN_REFRESHED.
    auth->setRefreshMargin((first.expiresAt - QDateTime::currentSecsSinceEpoch() + 60) * 1000);
    auth->setAutoRefresh(false);
    auth->setAutoRefresh(true);
    QTRY_VERIFY_WITH_TIMEOUT(events.contains("TOKEN_REFRESHED"), kWaitMs);
    const AuthSession second = auth->currentSession().value();
    // The service rotates the refresh token (the access token may come out the same within one
    // second); the session holds the new one.
    QVERIFY(second.refreshToken != first.refreshToken);
    // The realtime client now holds the refreshed access token.
    QCOMPARE(ann.core->realtime()->accessToken().value_or(QString()), second.accessToken);

    // The channel took the new token and still hears notices.
    QVERIFY(awaitFuture(bob.core->presence()->setPresenceStatus("busy"), kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!watch->notices.isEmpty(), kWaitMs);
    // Still a single SUBSCRIBED entry: the channel received the new token without leaving and
    // joining again.
    QCOMPARE(watch->statuses, QStringList{"SUBSCRIBED"});

    // After the service rotated the refresh token, the app starting again reads the rotated pair
    // and can refresh with it.
    sub.unsubscribe();
    // The watch and the first core are released before a new core opens the same store, as an app
    // starting again would.
    watch.reset();
    ann.core.reset();
    auto again = core(store);
    QStringList laterEvents;
    auto laterSub = again->auth()->onAuthStateChange(
        [&laterEvents](const QString &event, const std::optional<AuthSession> &) { laterEvents.append(event); });
    // The stored pair is what the new core loads, and INITIAL_SESSION shows it did.
    QTRY_COMPARE_WITH_TIMEOUT(laterEvents.value(0), "INITIAL_SESSION", kWaitMs);
    QCOMPARE(again->auth()->currentSession().value().refreshToken, second.refreshToken);
    // The same oversized margin as above, so getSession has to refresh with the stored refresh
    // token that the service rotated.
    again->auth()->setRefreshMargin((second.expiresAt - QDateTime::currentSecsSinceEpoch() + 60) * 1000);
    const auto refreshed = awaitFuture(again->auth()->getSession(), kWaitMs);
    // The margin is reset right after the awaited call, so no later refresh in this core is due at
    // once.
    again->auth()->setRefreshMargin(90'000);
    again->auth()->setAutoRefresh(true);
    QVERIFY(refreshed.has_value());
    // A successful refresh with the stored token yields yet another refresh token.
    QVERIFY(refreshed->refreshToken != second.refreshToken);
    QVERIFY(laterEvents.contains("TOKEN_REFRESHED"));
    // The refreshed access token is accepted by an authenticated API endpoint.
    const ApiResponse me = awaitFuture(again->api()->apiGet("/api/auth/me"), kWaitMs);
    QVERIFY2(me.isGood(), qPrintable(me.error()));
    laterSub.unsubscribe();
}

void TestEndToEnd::signOutClearsTheCache()
{
    auto store = std::make_shared<MemoryTokenStorage>();
    Window ann = registered("ann", store);
    QueryCache *cache = ann.core->cache();
    const QJsonArray contactsKey{"contacts", "accepted"};
    // A made-up entry that only sign-out can remove.
    cache->setQueryData(contactsKey, QJsonArray{QJsonObject{{"id", "x"}}});
    // After registration the cache already holds the current user under currentUserKey.
    QCOMPARE(cache->getQueryData(Session::currentUserKey()).value_or(QJsonValue()).toObject().value("id").toString(),
             ann.id);
    auto subscription = ann.core->session()->initialize();
    QTRY_VERIFY_WITH_TIMEOUT(ann.core->session()->isAuthenticated(), kWaitMs);

    QVERIFY(awaitFuture(ann.core->session()->signOut(), kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!ann.core->session()->isAuthenticated(), kWaitMs);
    // Sign-out removes the contacts entry completely.
    QVERIFY(!cache->getQueryData(contactsKey).has_value());
    // The current-user entry either remains as null or is gone; value_or maps a missing entry to
    // null, so both cases pass.
    QVERIFY(cache->getQueryData(Session::currentUserKey()).value_or(QJsonValue()).isNull());
    // The token store is emptied as well.
    QVERIFY(store->items.isEmpty());
    // The service ended the session: the old token no longer works.
    const ApiResponse me = awaitFuture(ann.core->api()->apiGet("/api/auth/me"), kWaitMs);
    // The request carries the token from before sign-out, and the server refuses it.
    QVERIFY(!me.success());
    subscription.unsubscribe();
}

void TestEndToEnd::realtimeRejoinsAfterServiceRestart()
{
    Window ann = registered("ann");
    Window bob = registered("bob");
    befriend(ann, bob);
    auto watch = watchUser(ann, "watch-bob", bob.id);
    ann.core->presence()->initPresenceChannel(ann.id);
    bob.core->presence()->initPresenceChannel(bob.id);
    RealtimeChannel *annPresence = ann.core->realtime()->channels().constLast();
    QTRY_COMPARE_WITH_TIMEOUT(watch->statuses, QStringList{"SUBSCRIBED"}, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(annPresence->presenceState().contains(bob.id), kWaitMs);

    // The service dies and comes back on the same port with the same data.
    m_server.kill();
    // Once the socket is lost, the row channel reports CHANNEL_ERROR.
    QTRY_VERIFY_WITH_TIMEOUT(watch->statuses.contains("CHANNEL_ERROR"), kWaitMs);
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));

    // A second SUBSCRIBED entry means the channel joined again on its own, with no call from the
    // test.
    QTRY_COMPARE_WITH_TIMEOUT(watch->subscribedCount(), 2, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(annPresence->presenceState().contains(bob.id), kWaitMs);
    QVERIFY(awaitFuture(bob.core->presence()->setPresenceStatus("busy"), kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!watch->notices.isEmpty(), kWaitMs);
    // The last notice is used, so any notice received before the restart does not matter.
    QCOMPARE(watch->notices.constLast().value("new").toObject().value("presence_status").toString(), "busy");
}

void TestEndToEnd::keyComesFromTheService()
{
    // No key in the configuration: the core asks the service for it before it needs it.
    ClientConfig keyless = config();
    // With an empty key the core has to ask the service for one.
    keyless.anonKey.clear();
    ClientCore core(nullptr, keyless, std::make_shared<MemoryTokenStorage>());
    const QString username = QStringLiteral("keyless_%1").arg(++m_users);
    const auto user = awaitFuture(core.session()->registerUser(username, username + "@example.com",
                                                               "correct-horse", username),
                                  kWaitMs);
    // error() is only read when registration failed.
    QVERIFY2(user, qPrintable(user ? QString() : user.error()));

    // The session endpoints and the realtime hub take the key it learnt.
    const auto confirmed = awaitFuture(core.auth()->getUser(), kWaitMs);
    QVERIFY2(confirmed, qPrintable(confirmed ? QString() : confirmed.error()));
    QCOMPARE(confirmed->value("id").toString(), user->value("id").toString());
    Watch watch;
    watch.channel = core.realtime()->channel("keyless-check");
    watch.channel->subscribe(
        [&watch](const QString &status, const QString &) { watch.statuses.append(status); });
    QTRY_COMPARE_WITH_TIMEOUT(watch.subscribedCount(), 1, kWaitMs);
    // The realtime endpoint carries the key learnt from the service as its apikey query item, and
    // it must equal the server's key.
    QCOMPARE(QUrlQuery(core.realtime()->endpoint()).queryItemValue("apikey"), m_server.anonKey());
    // An empty problem string means the service reported no problem with the configuration.
    QCOMPARE(core.service()->problem(), QString());
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_net_e2e.moc"
