// SPDX-License-Identifier: GPL-3.0-or-later
#include "apiclient.h"
#include "awaitfuture.h"
#include "clientcore.h"
#include "hostapp.h"
#include "keyvaluetokenstorage.h"
#include "offlinelists.h"
#include "pagecontext.h"
#include "presence.h"
#include "querycache.h"
#include "serviceinfo.h"
#include "session.h"
#include "stubhttpserver.h"
#include "tokenstorage.h"
#include "windowroot.h"

#include <QtTest>

using namespace tolvan::client;

namespace {

// Builds a three-part, dot-separated token whose middle part alone carries meaning: base64url JSON
// with sub, exp and role. The first part is a fixed string and the last is the literal "sig". For
// example, exp = now + 3600 and sub = "u1" give a token that a client reading exp treats as
// expiring in one hour.
QString jwt(qint64 exp, const QString &sub)
{
    // Compact JSON, then Base64UrlEncoding with OmitTrailingEquals, so the claims part holds no
    // '+', '/' or '=' that could break the dot-separated form.
    const QByteArray claims = QJsonDocument(QJsonObject{{"sub", sub}, {"exp", exp}, {"role", "authenticated"}})
                                  .toJson(QJsonDocument::Compact)
                                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return "eyJhbGciOiJIUzI1NiJ9." + QString::fromLatin1(claims) + ".sig";
}

/// The service API and the hosted service's auth endpoints, enough for sign-in, refresh,
/// sign-out and presence. Tokens live `lifetime` seconds.
struct StubService
{
    // Answers every request through the handler set in the constructor. Tests may replace that
    // handler outright.
    StubHttpServer http;
    // Seconds until expiry. It sets exp in each minted access token and expires_in/expires_at in
    // refresh replies. A test shortens it to make a refresh fall due within the run.
    qint64 lifetime = 3600;
    // Counts minted pairs. It makes each token unique, and tests compare it before and after to
    // count refreshes.
    int issued = 0;
    // The only tokens the handler accepts. Tests clear them to act as a service that has forgotten
    // its sessions. A refresh token is removed when used, so each one works once.
    QSet<QString> validAccess, validRefresh;
    // Every presenceStatus sent to /api/users/presence, in arrival order. Those answered with an
    // error are included, because the value is recorded before presenceFails is checked.
    QStringList presencePuts;
    bool presenceFails = false;
    bool refuseApi = false;  // the service API refuses every token (its sessions are gone)

    // Mints a pair and registers both tokens as valid. The issued number is appended to the access
    // token, so two pairs minted in the same second still differ. The third pair, for example, has
    // an access token ending "sig3" and refresh token "r3".
    QJsonObject pair()
    {
        ++issued;
        const QString access = jwt(QDateTime::currentSecsSinceEpoch() + lifetime, "u1") + QString::number(issued);
        const QString refresh = QStringLiteral("r%1").arg(issued);
        validAccess.insert(access);
        validRefresh.insert(refresh);
        return {{"access_token", access}, {"refresh_token", refresh}};
    }
    // Drops the first seven bytes of the authorization header (the length of a "Bearer " prefix)
    // and looks the rest up among the valid access tokens.
    bool authorized(const StubRequest &r) const
    {
        return validAccess.contains(QString::fromUtf8(r.headers.value("authorization").mid(7)));
    }

    // Installs the router. The lambda captures this, and the server it is stored in is a member,
    // so the handler never outlives the object it uses.
    StubService()
    {
        // Routes by path. Routes under /api answer a {success, data | error} envelope. Routes
        // under /auth/v1 answer bare objects with code/msg. Any other path gets 404 with success
        // false and no error text, which signInFailureTexts relies on.
        http.handler = [this](const StubRequest &r) -> StubReply {
            // The user record carries presenceStatus "busy". The presence tests expect this stored
            // status to be published after sign-in, whatever status is passed to signIn.
            const QJsonObject user{{"id", "u1"}, {"email", "ann@example.com"}, {"username", "ann"},
                                   {"displayName", "Ann"}, {"presenceStatus", "busy"}};
            // Any email with password "secret" signs in and mints a fresh pair. Any other password
            // gets 401 with an error text that the client passes through.
            if (r.path == "/api/auth/login") {
                if (r.json().value("password") != "secret")
                    return StubReply::json(401, {{"success", false}, {"error", "Invalid email or password"}});
                const QJsonObject p = pair();
                return StubReply::json(200, {{"success", true},
                                             {"data", QJsonObject{{"token", p["access_token"]},
                                                                  {"refreshToken", p["refresh_token"]},
                                                                  {"user", user}}}});
            }
            // refuseApi refuses even a currently valid token here. This makes a freshly refreshed
            // session refused too, while the /auth/v1 routes keep working.
            if (r.path == "/api/auth/me")
                return !refuseApi && authorized(r) ? StubReply::json(200, {{"success", true}, {"data", QJsonObject{{"user", user}}}})
                                     : StubReply::json(401, {{"success", false}, {"error", "Unauthorized"}});
            // Presence updates. The status is logged first, so a refused update still shows up in
            // presencePuts.
            if (r.path == "/api/users/presence") {
                presencePuts << r.json().value("presenceStatus").toString();
                if (presenceFails)
                    return StubReply::json(500, {{"success", false}, {"error", "Database error"}});
                return StubReply::json(200, {{"success", true}, {"data", QJsonObject{{"ok", true}}}});
            }
            // An empty contact list, so requests made at start succeed.
            if (r.path == "/api/contacts")
                return StubReply::json(200, {{"success", true}, {"data", QJsonObject{{"contacts", QJsonArray()}}}});
            // The hosted auth user lookup. It checks only the access token set and ignores
            // refuseApi.
            if (r.path == "/auth/v1/user")
                return authorized(r) ? StubReply::json(200, {{"id", "u1"}, {"email", "ann@example.com"}})
                                     : StubReply::json(401, {{"code", 401}, {"msg", "Invalid token"}});
            // The query string is part of the matched path. remove() returns false for an unknown
            // or already used token, which gives 400. Otherwise a new pair is minted and the
            // expiry fields and a user id are added.
            if (r.path == "/auth/v1/token?grant_type=refresh_token") {
                const QString token = r.json().value("refresh_token").toString();
                if (!validRefresh.remove(token))
                    return StubReply::json(400, {{"code", 400}, {"msg", "Invalid Refresh Token"}});
                QJsonObject p = pair();
                p["expires_in"] = lifetime;
                p["expires_at"] = QDateTime::currentSecsSinceEpoch() + lifetime;
                p["user"] = QJsonObject{{"id", "u1"}};
                return StubReply::json(200, p);
            }
            // startsWith so that any scope query matches. The token is removed from the valid set,
            // so requests still carrying it are refused afterwards.
            if (r.path.startsWith("/auth/v1/logout")) {
                if (!authorized(r))
                    return StubReply::json(401, {{"code", 401}, {"msg", "Invalid token"}});
                validAccess.remove(QString::fromUtf8(r.headers.value("authorization").mid(7)));
                return StubReply{204, {}};
            }
            return StubReply::json(404, {{"success", false}});
        };
    }

    // Both addresses point at the one stub server.
    ClientConfig config() const
    {
        // The realtime endpoint of this stub answers nothing; presence channels stay unjoined.
        return ClientConfig{http.url(), http.url(), "anon-key", 10};
    }
};

/// The host's calls with some answering an error instead: by name, "profile", "authPreferences"
/// or "rememberedCredentials".
class FailingCalls : public tolvan::host::HostCalls
{
public:
    // m_failing names the single call to fail. Calls not named, and any unrecognised name, fall
    // through to the base HostCalls.
    FailingCalls(tolvan::host::HostApp *host, QString failing, QString error)
        : HostCalls(host), m_failing(std::move(failing)), m_error(std::move(error))
    {
    }
    QFuture<tolvan::Result<std::optional<QString>>> profile() override
    {
        return m_failing == u"profile" ? failed<std::optional<QString>>() : HostCalls::profile();
    }
    QFuture<tolvan::Result<tolvan::host::AuthPreferences>> authPreferences() override
    {
        return m_failing == u"authPreferences" ? failed<tolvan::host::AuthPreferences>()
                                                : HostCalls::authPreferences();
    }
    QFuture<tolvan::Result<tolvan::host::RememberedCredentials>> rememberedCredentials() override
    {
        return m_failing == u"rememberedCredentials" ? failed<tolvan::host::RememberedCredentials>()
                                                      : HostCalls::rememberedCredentials();
    }

private:
    // A ready future holding a failed Result with m_error, so the failure arrives without any
    // waiting.
    template <class T> QFuture<tolvan::Result<T>> failed() const
    {
        return QtFuture::makeReadyFuture(tolvan::Result<T>(tolvan::fail(m_error)));
    }
    QString m_failing;
    QString m_error;
};

} // namespace

// Each *_data slot supplies the rows for the test slot of the same name, run once per row.
class TestSession : public QObject
{
    Q_OBJECT
private slots:
    void signInPersistsAcrossRestart();
    void tokenRefreshBeforeExpiryReachesOtherWindows();
    void refusedRefreshSignsOut();
    void refusedTokenRefreshesOnceThenSignsOut();
    void signOutClearsTheCache();
    void signInFailureTexts();
    void tokenStoreFileFollowsTheProfile_data();
    void tokenStoreFileFollowsTheProfile();
    void rememberedSignIn();
    void rememberedSignInLoadFailure_data();
    void rememberedSignInLoadFailure();
    void presenceTransitions();
    void presenceStartsOncePerSession();
    void keptListsWaitForTheProfilesDataDirectory();
    void unusableServiceIsNamedBeforeSignIn_data();
    void unusableServiceIsNamedBeforeSignIn();
};

// The first core and window live only inside the braces. The second core on the same storage must
// restore the session without any sign-in, as after a restart.
void TestSession::signInPersistsAcrossRestart()
{
    StubService service;
    // Shared by both cores, so what the first one stores outlives it.
    auto storage = std::make_shared<MemoryTokenStorage>();
    {
        ClientCore core(nullptr, service.config(), storage);
        WindowRoot root(&core, true);
        // Auth reports initialized right away but stays loading until the stored-session check
        // finishes. With empty storage it ends signed out.
        root.start();
        QVERIFY(core.session()->isAuthInitialized());
        QTRY_VERIFY(!core.session()->isAuthLoading());
        QVERIFY(!core.session()->isAuthenticated());

        // The user record is in the cache once signIn resolves. isAuthenticated may turn true only
        // later, hence the QTRY.
        const auto user = awaitFuture(core.session()->signIn("ann@example.com", "secret", "online"));
        QVERIFY(user.ok());
        QCOMPARE(core.cache()->getQueryData(Session::currentUserKey())->toObject().value("id"), "u1");
        QTRY_VERIFY(core.session()->isAuthenticated());
        // Exactly one stored entry, and it holds the refresh token, so the session can be restored
        // later.
        QCOMPARE(storage->items.size(), 1);
        QVERIFY(storage->items.begin().value().contains("refresh_token"));
        // The first window's presence, sent while that window still lives.
        QTRY_COMPARE_WITH_TIMEOUT(service.presencePuts, QStringList{"busy"}, 15000);
    }
    // Cleared so the next comparison sees only what the restored session sends.
    service.presencePuts.clear();
    // A later start of the window reads the same store.
    ClientCore core(nullptr, service.config(), storage);
    WindowRoot root(&core, true);
    root.start();
    QTRY_VERIFY(core.session()->isAuthenticated());
    QVERIFY(!core.session()->isAuthLoading());
    QTRY_VERIFY(root.presenceStarted());
    // Not sent by this test: the second core publishes the record's status on its own.
    QTRY_COMPARE(service.presencePuts, QStringList{"busy"}); // the stored status, sent again
    // The restored access token is still in the stub's valid set, so the service API accepts it.
    const auto reply = awaitFuture(core.api()->apiGet("/api/auth/me"));
    QVERIFY(reply.isGood());
}

// Two cores on one storage stand for two windows. With a 60 s lifetime, a 58,000 ms margin makes
// the first due for refresh about 2 s after issue. The second's 1,000 ms margin is not reached
// within the wait, so the single refresh request proves it took over the first window's result.
void TestSession::tokenRefreshBeforeExpiryReachesOtherWindows()
{
    StubService service;
    service.lifetime = 60;
    auto storage = std::make_shared<MemoryTokenStorage>();
    ClientCore first(nullptr, service.config(), storage);
    ClientCore second(nullptr, service.config(), storage);
    first.auth()->setRefreshMargin(58'000);   // due 2 s after issue
    second.auth()->setRefreshMargin(1'000);
    // Every event name the second window sees.
    QStringList secondEvents;
    auto sub = second.auth()->onAuthStateChange(
        [&](const QString &event, const std::optional<AuthSession> &) { secondEvents << event; });
    awaitFuture(first.session()->signIn("ann@example.com", "secret", "online"));
    // Kept to notice when the first window's token changes.
    const QString signedIn = first.auth()->currentSession()->accessToken;
    QTRY_VERIFY(secondEvents.contains("SIGNED_IN"));
    // 8000 ms covers the refresh falling due about 2 s in, plus the round trip.
    QTRY_VERIFY_WITH_TIMEOUT(first.auth()->currentSession()->accessToken != signedIn, 8000);
    QTRY_VERIFY(secondEvents.contains("TOKEN_REFRESHED"));
    QCOMPARE(second.auth()->currentSession()->accessToken, first.auth()->currentSession()->accessToken);
    QCOMPARE(service.http.requestsTo("/auth/v1/token").size(), 1); // one refresh for both windows
    // The stored session is the fresh one, and requests carry it.
    QVERIFY(storage->items.begin().value().contains(first.auth()->currentSession()->refreshToken));
    QVERIFY(awaitFuture(second.api()->apiGet("/api/auth/me")).isGood());
    // Ends the callback, which writes to a local list, before the test returns.
    sub.unsubscribe();
}

// The first core signs in and stores a session, then is destroyed. Clearing validRefresh makes
// that stored refresh token unusable.
void TestSession::refusedRefreshSignsOut()
{
    StubService service;
    auto storage = std::make_shared<MemoryTokenStorage>();
    {
        ClientCore core(nullptr, service.config(), storage);
        awaitFuture(core.session()->signIn("ann@example.com", "secret", "online"));
    }
    service.validRefresh.clear(); // the service forgot the session
    // Stored tokens that expire within the margin are refreshed at start.
    ClientCore core(nullptr, service.config(), storage);
    // 7,200,000 ms is two hours, more than the 3600 s token lifetime. The stored token therefore
    // counts as expiring, and getSession must refresh before answering.
    core.auth()->setRefreshMargin(7200'000);
    QStringList events;
    auto sub = core.auth()->onAuthStateChange([&](const QString &e, const std::optional<AuthSession> &s) {
        // Each event is tagged "+" when it comes with a session and "-" without one, so
        // "SIGNED_OUT-" means a sign-out with no session left.
        events << e + (s ? "+" : "-");
    });
    // The warning must appear: QTest fails the test if an ignored message is never received.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Session refresh failed: "));
    // The refused refresh yields no session, and the stored entry is removed as well.
    const auto session = awaitFuture(core.auth()->getSession());
    QVERIFY(!session);
    QTRY_VERIFY(events.contains("SIGNED_OUT-"));
    QVERIFY(storage->items.isEmpty());
}

// Three phases: a refused token that one refresh mends; a refreshed token refused again, which
// signs out; and a refused refresh, which signs out at once.
void TestSession::refusedTokenRefreshesOnceThenSignsOut()
{
    StubService service;
    ClientCore core(nullptr, service.config(), std::make_shared<MemoryTokenStorage>());
    WindowRoot root(&core, false);
    root.start();
    awaitFuture(core.session()->signIn("ann@example.com", "secret", "online"));
    QTRY_VERIFY(core.session()->isAuthenticated());

    // The service stops taking the access token of a good session: one refresh mends it.
    service.validAccess.clear();
    // Baseline for counting the pairs minted from here on.
    const int issued = service.issued;
    // value_or gives an empty token instead of failing when no session exists.
    auto tokenNow = [&core] { return core.auth()->currentSession().value_or(AuthSession()).accessToken; };
    // Waits for the refreshed pair and for the turn of the loop that hands it over.
    auto refreshed = [&](const QString &before) {
        QTRY_VERIFY(tokenNow() != before);
        QCoreApplication::processEvents();
    };
    QString before = tokenNow();
    // The refused call itself reports 401 to its caller. The refresh happens after it, not inside
    // it.
    QCOMPARE(awaitFuture(core.api()->apiGet("/api/auth/me")).httpStatus, 401);
    refreshed(before);
    // Exactly one new pair: the refusal led to one refresh, not repeated ones.
    QCOMPARE(service.issued, issued + 1);
    QVERIFY(awaitFuture(core.api()->apiGet("/api/auth/me")).isGood());
    QVERIFY(core.session()->isAuthenticated());
    QVERIFY(core.session()->signedOutReason().isEmpty());

    // Refused again with the token just issued: the session is over there, and here too.
    service.refuseApi = true;
    before = tokenNow();
    QCOMPARE(awaitFuture(core.api()->apiGet("/api/auth/me")).httpStatus, 401);
    refreshed(before);
    // The second refusal again gets one refresh.
    QCOMPARE(service.issued, issued + 2);
    QTest::ignoreMessage(QtWarningMsg, "The service refuses the refreshed session; signing out here");
    // This call is refused with the token just issued, which leads to the sign-out. The exact
    // warning text must be logged.
    awaitFuture(core.api()->apiGet("/api/auth/me"));
    QTRY_VERIFY(!core.session()->isAuthenticated());
    QCOMPARE(core.session()->signedOutReason(), Session::sessionEndedText());
    QVERIFY(!core.auth()->currentSession());
    // The cached current user is no longer an object once the session ends.
    QVERIFY(!core.cache()->getQueryData(Session::currentUserKey()).value_or(QJsonValue()).isObject());

    // The refresh itself refused: signed out at once, with the reason; a new sign-in clears it.
    service.refuseApi = false;
    awaitFuture(core.session()->signIn("ann@example.com", "secret", "online"));
    QTRY_VERIFY(core.session()->isAuthenticated());
    QVERIFY(core.session()->signedOutReason().isEmpty());
    // With both sets cleared, the refresh itself is refused (400), so the sign-out follows
    // straight away.
    service.validAccess.clear();
    service.validRefresh.clear();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Session refresh failed: "));
    awaitFuture(core.api()->apiGet("/api/auth/me"));
    QTRY_VERIFY(!core.session()->isAuthenticated());
    QCOMPARE(core.session()->signedOutReason(), Session::sessionEndedText());
}

// Sign-out empties the cache, the stored session and the auth header, and sends a single logout.
void TestSession::signOutClearsTheCache()
{
    StubService service;
    auto storage = std::make_shared<MemoryTokenStorage>();
    ClientCore core(nullptr, service.config(), storage);
    WindowRoot root(&core, false);
    root.start();
    awaitFuture(core.session()->signIn("ann@example.com", "secret", "online"));
    QTRY_VERIFY(core.session()->isAuthenticated());
    // An entry other than the user, to show that sign-out clears the whole cache.
    core.cache()->setQueryData(QJsonArray{"contacts", "accepted"}, QJsonArray{1});
    QVERIFY(awaitFuture(core.session()->signOut()).ok());
    QVERIFY(!core.cache()->getQueryData(QJsonArray{"contacts", "accepted"}));
    QVERIFY(!core.cache()->getQueryData(Session::currentUserKey()).value_or(QJsonValue()).isObject());
    QTRY_VERIFY(!core.session()->isAuthenticated());
    QVERIFY(storage->items.isEmpty());
    QCOMPARE(service.http.requestsTo("/auth/v1/logout").size(), 1);
    // Only this app's session ends: the user's sessions elsewhere stay.
    QCOMPARE(service.http.requestsTo("/auth/v1/logout").first().path, "/auth/v1/logout?scope=local");
    // Requests now go out unauthenticated.
    const auto me = awaitFuture(core.api()->apiGet("/api/auth/me"));
    // The stub's 401 error text reaches the caller, and the request carried no authorization
    // header.
    QVERIFY(!service.http.requests.last().headers.contains("authorization"));
    QCOMPARE(me.error(), "Unauthorized");
}

// The service's error text is passed through. When there is none, a fixed text is used.
void TestSession::signInFailureTexts()
{
    StubService service;
    ClientCore core(nullptr, service.config(), std::make_shared<MemoryTokenStorage>());
    const auto refused = awaitFuture(core.session()->signIn("ann@example.com", "wrong", "online"));
    QCOMPARE(refused.error(), "Invalid email or password");
    // No error text: the fixed one.
    const auto signUp = awaitFuture(core.session()->registerUser("ann", "a@b.c", "pw", "ann"));
    QCOMPARE(signUp.error(), "HTTP error 404");
    // Every route now answers 200 with success false and no error, so each call falls back to its
    // fixed text.
    service.http.handler = [](const StubRequest &) { return StubReply::json(200, {{"success", false}}); };
    QCOMPARE(awaitFuture(core.session()->registerUser("ann", "a@b.c", "pw", "ann")).error(), "Failed to sign up");
    QCOMPARE(awaitFuture(core.session()->signIn("a@b.c", "pw", "online")).error(), "Failed to sign in");
}

// Rows: the host's profile name (invalid means none), whether the host's profile call fails, and
// the file name expected.
void TestSession::tokenStoreFileFollowsTheProfile_data()
{
    QTest::addColumn<QVariant>("profile");
    QTest::addColumn<bool>("failing");
    QTest::addColumn<QString>("file");
    QTest::newRow("named profile") << QVariant("work") << false << "sb-work-auth.json";
    QTest::newRow("no profile") << QVariant() << false << "sb-auth.json";
    // The host cannot name the profile, and the file name differs from the no-profile one.
    QTest::newRow("host cannot tell") << QVariant() << true << "sb-auth-token.json";
}

void TestSession::tokenStoreFileFollowsTheProfile()
{
    QFETCH(QVariant, profile);
    QFETCH(bool, failing);
    QFETCH(QString, file);
    // The temporary directory is removed when the test returns.
    QTemporaryDir dir;
    tolvan::host::HostApp host;
    host.setUp(dir.path(), profile.isValid() ? std::optional<QString>(profile.toString()) : std::nullopt);
    // Swapped in after setUp. Only the profile call fails, with "gone".
    if (failing)
        host.setCalls(std::make_unique<FailingCalls>(&host, "profile", "gone"));
    tolvan::host::PageContext page(&host, "main", "index.html", {});
    KeyValueTokenStorage storage(&page);
    // The first write creates the file, so fileName and the file's permissions can be checked
    // after it.
    QVERIFY(awaitFuture(storage.setItem("sb-x-auth-token", "{\"a\":1}")));
    QCOMPARE(storage.fileName(), file);
    const QFileInfo info(dir.path() + "/" + file);
    QVERIFY(info.exists());
    // All group and other read/write bits must be clear: only the owner may read or write the
    // file.
    QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    // A second storage on the same page reads the same file, and a removal through one is seen by
    // the other.
    KeyValueTokenStorage again(&page);
    QCOMPARE(awaitFuture(again.getItem("sb-x-auth-token")).value_or(QString()), "{\"a\":1}");
    QVERIFY(awaitFuture(again.removeItem("sb-x-auth-token")));
    QVERIFY(!awaitFuture(storage.getItem("sb-x-auth-token")));
}

void TestSession::rememberedSignIn()
{
    QTemporaryDir dir;
    tolvan::host::HostApp host;
    host.setUp(dir.path(), std::nullopt);
    tolvan::host::PageContext page(&host, "main", "index.html", {});
    // No request reaches this address. Remembered sign-in goes only through the host's storage.
    ClientCore core(&page, ClientConfig{"http://127.0.0.1:9", "http://127.0.0.1:9", "k", 10},
                    std::make_shared<MemoryTokenStorage>());
    Session *s = core.session();
    // Before anything is saved: automatic sign-in on, nothing remembered.
    auto shown = awaitFuture(s->loadRememberedSignIn()).value();
    QCOMPARE(shown.signInAutomatically, true);
    QVERIFY(!shown.rememberMe && shown.email.isEmpty());

    // With the first flag set and the other two clear, the email is kept, the password is not, and
    // automatic sign-in is off.
    QVERIFY(awaitFuture(s->saveRememberedSignIn("ann@example.com", "secret", true, false, false)).ok());
    shown = awaitFuture(s->loadRememberedSignIn()).value();
    QCOMPARE(shown.email, "ann@example.com");
    QVERIFY(shown.password.isEmpty()); // not remembered
    QCOMPARE(shown.signInAutomatically, false);

    // With all three flags set, the password is kept as well.
    QVERIFY(awaitFuture(s->saveRememberedSignIn("ann@example.com", "secret", true, true, true)).ok());
    QCOMPARE(awaitFuture(s->loadRememberedSignIn()).value().password, "secret");

    QVERIFY(awaitFuture(s->saveRememberedSignIn("ann@example.com", "secret", false, false, true)).ok());
    // Reads the host's stored preferences directly, past Session. With the first flag clear, no
    // email is stored.
    const auto stored = host.commands().invokeAndWait("get_auth_preferences");
    QVERIFY(stored.value().toObject().value("rememberedEmail").isNull());

    // Forgetting clears the email, the password and the remember setting.
    QVERIFY(awaitFuture(s->forgetRememberedSignIn()).ok());
    shown = awaitFuture(s->loadRememberedSignIn()).value();
    QVERIFY(shown.email.isEmpty() && shown.password.isEmpty() && !shown.rememberMe);
}

// Rows: which host call fails during loading.
void TestSession::rememberedSignInLoadFailure_data()
{
    QTest::addColumn<QString>("failingCommand");
    QTest::newRow("preferences") << "authPreferences";
    QTest::newRow("credentials") << "rememberedCredentials";
}

void TestSession::rememberedSignInLoadFailure()
{
    QFETCH(QString, failingCommand);
    QTemporaryDir dir;
    tolvan::host::HostApp host;
    host.setUp(dir.path(), std::nullopt);
    tolvan::host::PageContext page(&host, "main", "index.html", {});
    ClientCore core(&page, ClientConfig{"http://127.0.0.1:9", "http://127.0.0.1:9", "k", 10},
                    std::make_shared<MemoryTokenStorage>());
    Session *s = core.session();
    // Saved while the host still works, so the load has something to read. The failing calls are
    // swapped in after.
    QVERIFY(awaitFuture(s->saveRememberedSignIn("ann@example.com", "secret", true, true, true)).ok());
    host.setCalls(std::make_unique<FailingCalls>(&host, failingCommand, "store locked"));
    // The same warning is expected whichever of the two calls fails, and the host's error text
    // reaches the caller.
    QTest::ignoreMessage(QtWarningMsg, "Failed to load auth preferences: store locked");
    const auto shown = awaitFuture(s->loadRememberedSignIn());
    QVERIFY(!shown.ok());
    QCOMPARE(shown.error(), "store locked");
}

// Inactivity is judged by a fake clock that the test moves. The 60 ms interval only paces the
// checks.
void TestSession::presenceTransitions()
{
    StubService service;
    ClientCore core(nullptr, service.config(), std::make_shared<MemoryTokenStorage>());
    awaitFuture(core.session()->signIn("ann@example.com", "secret", "online"));
    Presence *p = core.presence();
    qint64 now = 0;
    // The clock reads now, which changes only when the test moves it.
    p->setClock([&now] { return now; });
    p->setInactivityMs(60);
    QObject window;
    // Mouse and key events sent to this object count as user activity.
    p->setActivitySource(&window);

    QTest::ignoreMessage(QtInfoMsg, "Activity tracking started");
    p->startActivityTracking("online");
    QTRY_COMPARE(service.presencePuts, QStringList{"online"});
    // No input for the inactivity interval by the clock: away; the next mouse move: back online.
    QTest::qWait(100);
    // 100 ms of real time passed, but the fake clock still reads 0, so nothing is inactive yet.
    QCOMPARE(p->currentStatus(), QString("online")); // the timer alone is not the clock
    // The clock at 100 is past the 60 ms interval, so the next check turns the status to away.
    now += 100;
    QTRY_COMPARE(p->currentStatus(), QString("away"));
    QCOMPARE(service.presencePuts.last(), "away");
    // A long delay while the burst is checked, so no automatic away can slip in.
    p->setInactivityMs(60'000);
    QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &move);
    QTRY_COMPARE(p->currentStatus(), QString("online"));
    // A burst within the throttle interval counts once.
    const int puts = service.presencePuts.size();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendEvent(&window, &move);
    QTest::qWait(20);
    QCOMPARE(service.presencePuts.size(), puts);
    p->setInactivityMs(60);

    // Busy comes back as busy.
    QVERIFY(awaitFuture(p->changePresenceStatus("busy")).ok());
    // Another 100 on the clock passes the 60 ms interval while busy. The status before away is
    // remembered as busy.
    now += 100;
    QTRY_COMPARE(p->currentStatus(), QString("away"));
    QCOMPARE(p->statusBeforeAway(), "busy");
    // The clock moves well past the last activity, so the key press counts and restores busy.
    now += 2000;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &key);
    QTRY_COMPARE(p->currentStatus(), QString("busy"));

    // A manual away is never undone by activity; its timer is off.
    QVERIFY(awaitFuture(p->changePresenceStatus("away")).ok());
    // A manual away stops the inactivity timer, and later activity leaves it as it is.
    QVERIFY(!p->isInactivityTimerRunning());
    now += 2000;
    QCoreApplication::sendEvent(&window, &key);
    QTest::qWait(100);
    QCOMPARE(p->currentStatus(), "away");
    QCOMPARE(service.presencePuts.last(), "away");

    // Be right back: the timer runs but its expiry sends nothing.
    QVERIFY(awaitFuture(p->changePresenceStatus("be_right_back")).ok());
    const int before = service.presencePuts.size();
    QVERIFY(p->isInactivityTimerRunning());
    QTest::qWait(150);
    QCOMPARE(service.presencePuts.size(), before);

    // A refused PUT changes nothing.
    service.presenceFails = true;
    // The stub's 500 error text comes back, and the local status stays as it was.
    const auto refused = awaitFuture(p->changePresenceStatus("online"));
    QCOMPARE(refused.error(), "Database error");
    QCOMPARE(p->currentStatus(), "be_right_back");

    // Starting again only sends the status.
    service.presenceFails = false;
    // A second start only warns and publishes the status again.
    QTest::ignoreMessage(QtWarningMsg, "Activity tracking is already enabled");
    p->startActivityTracking("online");
    QTRY_COMPARE(service.presencePuts.last(), "online");
}

// As at the app's start: the core is made with the first window, before the host knows the
// profile's data directory; the lists are still kept there once it does.
void TestSession::keptListsWaitForTheProfilesDataDirectory()
{
    // The page and the core are made before setUp, while the host has no data directory yet.
    tolvan::host::HostApp hostApp;
    tolvan::host::PageContext page(&hostApp, "main", "index.html", {});
    StubService service;
    ClientCore core(&page, service.config(), std::make_shared<MemoryTokenStorage>());
    QTemporaryDir appData;
    QVERIFY(appData.isValid());
    // The data directory is known only from here on. The save below must still land in it.
    hostApp.setUp(appData.path(), std::nullopt);
    core.cache()->setQueryData(Session::currentUserKey(), QJsonObject{{"id", "u1"}});
    core.cache()->setQueryData({"contacts", "accepted"}, QJsonArray{QJsonObject{{"id", "k1"}}});
    // Writes offline-lists.json, which must contain the accepted contact "k1".
    core.offlineLists()->save();
    QFile kept(appData.filePath("offline-lists.json"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QVERIFY(kept.readAll().contains("\"k1\""));
}

// Sign-in with "away" still publishes the record's "busy". Sign-out publishes "offline" at once,
// stops tracking and drops the channel. The next sign-in starts presence exactly once more.
void TestSession::presenceStartsOncePerSession()
{
    StubService service;
    ClientCore core(nullptr, service.config(), std::make_shared<MemoryTokenStorage>());
    WindowRoot root(&core, false);
    root.start();
    awaitFuture(core.session()->signIn("ann@example.com", "secret", "away"));
    QTRY_VERIFY(root.presenceStarted());
    QTRY_COMPARE(service.presencePuts.size(), 1);
    // Signed out: nobody is published any more, until the next sign-in starts it once again.
    QVERIFY(awaitFuture(core.session()->signOut()).ok());
    QTRY_VERIFY(!root.presenceStarted());
    QVERIFY(!core.presence()->isTracking());
    QVERIFY(!core.presence()->channel());
    awaitFuture(core.session()->signIn("ann@example.com", "secret", "online"));
    QTRY_VERIFY(root.presenceStarted());
    QTRY_COMPARE(service.presencePuts.size(), 3);
    // A short wait to catch any extra update before the full list is compared.
    QTest::qWait(100);
    // The chosen status each time, and the sign-out told the service at once.
    QCOMPARE(service.presencePuts, (QStringList{"busy", "offline", "busy"}));
}

// Rows: the service-info status and body, and a fragment that must appear in the problem text and
// in the sign-in error.
void TestSession::unusableServiceIsNamedBeforeSignIn_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::newRow("other protocol")
        << 200 << QByteArray(R"({"success":true,"data":{"protocolVersion":99,"anonKey":"k"}})")
        << "speaks protocol version 99; this app speaks version 1";
    QTest::newRow("no such endpoint") << 404 << QByteArray(R"({"success":false})")
                                      << "does not answer as a Tolvan Messenger service (HTTP 404)";
    QTest::newRow("not JSON") << 200 << QByteArray("<html>hello</html>")
                              << "does not answer as a Tolvan Messenger service (HTTP 200)";
    QTest::newRow("no key") << 200 << QByteArray(R"({"success":true,"data":{"protocolVersion":1}})")
                            << "did not give its public key";
}

// Service-info answers the row's reply. Every other route would grant a token, so only the
// client's own check can stop the sign-in.
void TestSession::unusableServiceIsNamedBeforeSignIn()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    StubHttpServer http;
    http.handler = [&](const StubRequest &r) {
        if (r.path.startsWith("/api/service-info"))
            return StubReply{status, body};
        return StubReply::json(200, {{"success", true}, {"data", QJsonObject{{"token", "t"}}}});
    };
    // The check's warning is expected twice. QTest fails the test if either one is missing.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to check the service: .*"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to check the service: .*"));
    // No public key in the config, so it can only come from service-info.
    ClientCore core(nullptr, ClientConfig{http.url(), http.url(), QString(), 10},
                    std::make_shared<MemoryTokenStorage>());
    QTRY_VERIFY2(core.service()->problem().contains(message),
                 qPrintable(core.service()->problem()));
    QVERIFY(core.service()->customAddress());

    const auto signedIn = awaitFuture(core.session()->signIn("a@example.com", "secret", "online"));
    QVERIFY(!signedIn);
    QVERIFY2(signedIn.error().contains(message), qPrintable(signedIn.error()));
    // The password never went to that service.
    QVERIFY(http.requestsTo("/api/auth/").isEmpty());
}

// Runs every private slot of TestSession, with the moc output included for its Q_OBJECT.
QTEST_MAIN(TestSession)
#include "tst_net_session.moc"
