// SPDX-License-Identifier: GPL-3.0-or-later
#include "session.h"

#include "apiclient.h"
#include "netlog.h"
#include "pagecontext.h"
#include "query.h"
#include "querycache.h"

#include <QJsonArray>
#include <QTimer>

namespace tolvan::client {

Session::Session(ApiClient *api, AuthClient *auth, QueryCache *cache, host::PageContext *page, QObject *parent)
    : QObject(parent), m_api(api), m_auth(auth), m_cache(cache), m_page(page)
{
    // The signed-in user never goes stale by time and is never retried.
    cache->setQueryDefaults(currentUserKey(), QueryOptions{-1, 0, std::nullopt});
}

// The four base fields are always written; missing strings become "". The optional fields are
// copied only when present and not null, so {"id":5,"presenceStatus":null} gives id 5, empty
// email, username and display name, and no presenceStatus.
QJsonObject Session::currentUserFrom(const QJsonObject &user)
{
    QJsonObject out{{QStringLiteral("id"), user.value(QLatin1String("id"))},
                    {QStringLiteral("email"), user.value(QLatin1String("email")).toString()},
                    {QStringLiteral("username"), user.value(QLatin1String("username")).toString()},
                    {QStringLiteral("displayName"), user.value(QLatin1String("displayName")).toString()}};
    for (const char *optional : {"personalMessage", "displayPictureUrl", "presenceStatus"}) {
        const QJsonValue v = user.value(QLatin1String(optional));
        if (!v.isUndefined() && !v.isNull())
            out.insert(QLatin1String(optional), v);
    }
    return out;
}

// The names come from `user_metadata` under snake_case keys; without that object they are empty
// strings.
QJsonObject Session::storedSessionUser(const QJsonObject &authUser)
{
    const QJsonObject meta = authUser.value(QLatin1String("user_metadata")).toObject();
    return QJsonObject{
        {QStringLiteral("id"), authUser.value(QLatin1String("id"))},
        {QStringLiteral("email"), authUser.value(QLatin1String("email")).toString()},
        {QStringLiteral("username"), meta.value(QLatin1String("username")).toString()},
        {QStringLiteral("displayName"), meta.value(QLatin1String("display_name")).toString()},
        {QStringLiteral("fromStoredSession"), true}};
}

// Every path resolves `result` once. Without an auth client the post goes out at once; otherwise
// `ready()` must succeed first.
QFuture<Result<QJsonObject>> Session::authenticate(const QString &path, const QJsonObject &body, const QString &failure)
{
    Deferred<Result<QJsonObject>> result;
    // A service that cannot be used (another protocol version, not ours) is named before any
    // password is sent to it.
    if (!m_auth) {
        post(path, body, failure, result);
        return result.future();
    }
    m_auth->ready().then(this, [this, result, path, body, failure](const Status &service) {
        if (!service) {
            result.resolve(fail(service.error()));
            return;
        }
        post(path, body, failure, result);
    });
    return result.future();
}

// The reply's `user` is returned as the service sent it, not passed through `currentUserFrom`. It
// reaches the cache only after the tokens were accepted as the session, so a refused session
// leaves the cache untouched.
void Session::post(const QString &path, const QJsonObject &body, const QString &failure,
                   Deferred<Result<QJsonObject>> result)
{
    m_api->apiPost(path, body).then(this, [this, result, failure](const ApiResponse &reply) {
        if (!reply.isGood()) {
            result.resolve(fail(reply.errorOr(failure)));
            return;
        }
        const QJsonObject data = reply.dataObject();
        const QJsonObject user = data.value(QLatin1String("user")).toObject();
        m_auth->setSession(data.value(QLatin1String("token")).toString(), data.value(QLatin1String("refreshToken")).toString())
            .then(this, [this, result, user](const Result<AuthSession> &session) {
                if (!session) {
                    result.resolve(fail(session.error()));
                    return;
                }
                if (m_cache)
                    m_cache->setQueryData(currentUserKey(), user);
                result.resolve(user);
            });
    });
}

QFuture<Result<QJsonObject>> Session::registerUser(const QString &username, const QString &email,
                                                   const QString &password, const QString &displayName)
{
    return authenticate(QStringLiteral("/api/auth/register"),
                        QJsonObject{{QStringLiteral("username"), username},
                                    {QStringLiteral("email"), email},
                                    {QStringLiteral("password"), password},
                                    {QStringLiteral("displayName"), displayName}},
                        QStringLiteral("Failed to sign up"));
}

QFuture<Result<QJsonObject>> Session::signIn(const QString &email, const QString &password,
                                             const QString &presenceStatus)
{
    return authenticate(QStringLiteral("/api/auth/login"),
                        QJsonObject{{QStringLiteral("email"), email},
                                    {QStringLiteral("password"), password},
                                    {QStringLiteral("presenceStatus"), presenceStatus}},
                        QStringLiteral("Failed to sign in"));
}

QFuture<QJsonValue> Session::fetchCurrentUser()
{
    Deferred<QJsonValue> result;
    m_api->apiGet(QStringLiteral("/api/auth/me"))
        .then(this, [this, result](const ApiResponse &reply) {
            // A reply without an object `user` (an error, or a signed-out user) falls through to
            // the checks below.
            const QJsonValue user = reply.dataObject().value(QLatin1String("user"));
            if (user.isObject()) {
                result.resolve(currentUserFrom(user.toObject()));
                return;
            }
            // The service cannot be reached: who is signed in is still known from the stored
            // session.
            const auto session = m_auth ? m_auth->currentSession() : std::nullopt;
            // A status of 0 means no HTTP answer came at all. A refusal such as 401 has a status,
            // so it gives null even when a stored session exists.
            if (reply.httpStatus == 0 && session && !session->user.isEmpty()) {
                result.resolve(storedSessionUser(session->user));
                return;
            }
            result.resolve(QJsonValue(QJsonValue::Null));
        });
    return result.future();
}

QFuture<Result<QJsonValue>> Session::currentUserQuery()
{
    Deferred<Result<QJsonValue>> result;
    // Wraps the plain value in a Result that never fails, so the cache has no failure to retry.
    fetchCurrentUser().then(this, [result](const QJsonValue &user) { result.resolve(user); });
    return result.future();
}

Query *Session::watchCurrentUser(QObject *parent)
{
    // The cache may call the fetcher after the session is deleted. The guard makes it return null
    // then instead of touching a dead object.
    QPointer<Session> guard(this);
    return new Query(
        m_cache, currentUserKey(),
        [guard]() -> QFuture<Result<QJsonValue>> {
            if (!guard)
                return readyFuture(Result<QJsonValue>(QJsonValue(QJsonValue::Null)));
            return guard->currentUserQuery();
        },
        {}, parent);
}

QFuture<bool> Session::announceOffline(int waitMs)
{
    Deferred<bool> done;
    // Nothing is sent without a signed-in user, and the caller gets false at once.
    if (!m_api || !m_authenticated) {
        done.resolve(false);
        return done.future();
    }
    // Contacts see the user go at once rather than after the grace the service gives a dropped
    // connection. Sent as automatic: the chosen status stays for the next start. A service that
    // does not answer in time does not hold the sign-out or the quit up.
    m_api->apiPut(QStringLiteral("/api/users/presence"),
                  QJsonObject{{QStringLiteral("presenceStatus"), QStringLiteral("offline")},
                              {QStringLiteral("automatic"), true}})
        .then(this, [done](const ApiResponse &) { done.resolve(true); });
    // Either the reply resolves `done` with true or this timer resolves it with false after
    // `waitMs`. The reply counts even when it reports an error.
    QTimer::singleShot(waitMs, this, [done] { done.resolve(false); });
    return done.future();
}

QFuture<Status> Session::signOut()
{
    Deferred<Status> result;
    // Set before anything is sent, so the SIGNED_OUT event this sign-out causes is not taken as
    // the service ending the session.
    m_signingOut = true;
    QPointer<Session> self(this);
    // The announce result is ignored; logout goes ahead whether or not the service answered in
    // time.
    announceOffline().then(this, [self, result](bool) {
        if (self)
            self->logOut(result);
        else
            result.resolve(fail(QStringLiteral("The session is gone")));
    });
    return result.future();
}

void Session::logOut(Deferred<Status> result)
{
    m_auth->signOut().then(this, [this, result](const Status &status) {
        // Cleared on success and on failure alike. A failed logout leaves the cache and the auth
        // state as they were.
        m_signingOut = false;
        if (!status) {
            qCWarning(lcNet).noquote() << "Backend logout failed:" << status.error();
            result.resolve(status);
            return;
        }
        if (m_cache) {
            // `currentUser` is set to null before the whole cache is cleared.
            m_cache->setQueryData(currentUserKey(), QJsonValue(QJsonValue::Null));
            m_cache->clear();
        }
        result.resolve(Status());
    });
}

void Session::endRevokedSession()
{
    if (!m_auth)
        return;
    // `m_signingOut` stays false here. A SIGNED_OUT that follows while authenticated therefore
    // goes through the service-ended branch in `initialize`, which sets the reason and clears the
    // cache.
    m_auth->signOutLocally();
}

void Session::setAuthState(std::optional<bool> authenticated, std::optional<bool> loading)
{
    // A missing value keeps the current one, and the signal fires only on a real change. From
    // (false, true), setAuthState(false, false) emits once; calling it again emits nothing.
    const bool a = authenticated.value_or(m_authenticated), l = loading.value_or(m_loading);
    if (a == m_authenticated && l == m_loading)
        return;
    m_authenticated = a;
    m_loading = l;
    emit authStateChanged();
}

AuthSubscription Session::initialize()
{
    // A second call subscribes to nothing and returns an empty subscription.
    if (m_initialized)
        return {};
    QPointer<Session> guard(this);
    m_auth->getUser().then(this, [this](const Result<QJsonObject> &user) {
        // The stored session's own event may come first; a user the service cannot confirm (no
        // network at start) must not undo it, or a valid session would be asked to sign in again.
        if (!user && !m_authenticated)
            setAuthState(false, false);
    });
    AuthSubscription subscription =
        m_auth->onAuthStateChange([guard](const QString &event, const std::optional<AuthSession> &session) {
            if (!guard)
                return;
            if (event == u"SIGNED_OUT") {
                if (guard->m_authenticated && !guard->m_signingOut) {
                    // Ended by the service, not by the user: nothing of that user may stay shown.
                    guard->m_signedOutReason = sessionEndedText();
                    if (guard->m_cache) {
                        guard->m_cache->setQueryData(currentUserKey(),
                                                     QJsonValue(QJsonValue::Null));
                        guard->m_cache->clear();
                    }
                }
                // Every SIGNED_OUT ends as signed out and no longer loading, whoever caused it.
                guard->setAuthState(false, false);
            } else if (session && (event == u"INITIAL_SESSION" || event == u"TOKEN_REFRESHED" ||
                                   event == u"SIGNED_IN")) {
                // Only a fresh sign-in clears the earlier reason. INITIAL_SESSION and
                // TOKEN_REFRESHED leave it shown; events without a session, or with other names,
                // change nothing.
                if (event == u"SIGNED_IN")
                    guard->m_signedOutReason.clear();
                guard->setAuthState(true, false);
            }
        });
    m_initialized = true;
    // Emitted even when the auth state is unchanged, so views see `isAuthInitialized` turn true.
    emit authStateChanged();
    return subscription;
}

QFuture<Result<RememberedSignIn>> Session::loadRememberedSignIn()
{
    Deferred<Result<RememberedSignIn>> result;
    if (!m_page) {
        qCWarning(lcNet).noquote() << "Failed to load auth preferences:" << "The host is gone";
        result.resolve(fail(QStringLiteral("The host is gone")));
        return result.future();
    }
    // Two host calls in a row: the flags first, then the stored credentials. A failure of either
    // fails the whole load.
    m_page->calls().authPreferences().then(this, [this, result](const Result<host::AuthPreferences> &prefs) {
        if (!prefs) {
            qCWarning(lcNet).noquote() << "Failed to load auth preferences:" << prefs.error();
            result.resolve(fail(prefs.error()));
            return;
        }
        RememberedSignIn shown;
        shown.rememberMe = prefs->rememberMe;
        shown.rememberPassword = prefs->rememberPassword;
        shown.signInAutomatically = prefs->signInAutomatically;
        // Checked again because the host may have gone while the first call was pending.
        if (!m_page) {
            result.resolve(fail(QStringLiteral("The host is gone")));
            return;
        }
        m_page->calls().rememberedCredentials().then(
            this, [result, shown](const Result<host::RememberedCredentials> &pair) mutable {
                if (!pair) {
                    qCWarning(lcNet).noquote() << "Failed to load auth preferences:" << pair.error();
                    result.resolve(fail(pair.error()));
                    return;
                }
                const QString email = pair->email.value_or(QString()),
                              password = pair->password.value_or(QString());
                // A stored value is shown only when its flag is on and the value is not empty.
                // With rememberMe false, a stored e-mail stays hidden and the field is empty.
                if (shown.rememberMe && !email.isEmpty())
                    shown.email = email;
                if (shown.rememberPassword && !password.isEmpty())
                    shown.password = password;
                result.resolve(shown);
            });
    });
    return result.future();
}

QFuture<Status> Session::saveRememberedSignIn(const QString &email, const QString &password, bool rememberMe,
                                              bool rememberPassword, bool signInAutomatically)
{
    if (!m_page)
        return readyFuture(Status(fail(QStringLiteral("The host is gone"))));
    host::AuthPreferences preferences;
    preferences.rememberMe = rememberMe;
    preferences.rememberPassword = rememberPassword;
    preferences.signInAutomatically = signInAutomatically;
    // The e-mail is passed only when it is to be remembered, and the password only when
    // rememberPassword is on; otherwise nullopt goes to the host.
    if (rememberMe)
        preferences.rememberedEmail = email;
    Deferred<Status> result;
    m_page->calls()
        .saveAuthPreferences(preferences, rememberPassword ? std::optional<QString>(password) : std::nullopt)
        .then(this, [result](const Status &r) { result.resolve(r); });
    return result.future();
}

QFuture<Status> Session::forgetRememberedSignIn()
{
    if (!m_page)
        return readyFuture(Status(fail(QStringLiteral("The host is gone"))));
    Deferred<Status> result;
    m_page->calls().clearAuthPreferences().then(this, [result](const Status &r) {
        // A failure is logged and still passed on to the caller.
        if (!r)
            qCWarning(lcNet).noquote() << "Failed to clear preferences:" << r.error();
        result.resolve(r);
    });
    return result.future();
}

} // namespace tolvan::client
