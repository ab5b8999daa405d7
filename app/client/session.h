// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "async.h"
#include "authclient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "hostapp.h"
#include "pagecontext.h"

namespace tolvan::client {

class ApiClient;
class Query;
class QueryCache;

/// The remembered sign-in as the sign-in screen shows it.
struct RememberedSignIn
{
    QString email;
    QString password;
    bool rememberMe = false;
    bool rememberPassword = false;
    bool signInAutomatically = true;
};

/// Who is signed in, in one window. Registers and signs in against the service API and hands the
/// tokens to the hosted service client as the session; holds the signed-in user in the cache entry
/// `currentUser`; keeps the auth state the main window switches on; and reads and writes the
/// remembered sign-in through the host.
///
/// Auth state: Loading (not initialised, loading, not authenticated) → Signed out when the stored
/// session's user cannot be confirmed or "SIGNED_OUT" arrives; → Signed in when "INITIAL_SESSION",
/// "SIGNED_IN" or "TOKEN_REFRESHED" comes with a session. `isAuthInitialized` turns true once.
class Session : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the window's client core")
    Q_PROPERTY(bool isAuthInitialized READ isAuthInitialized NOTIFY authStateChanged)
    Q_PROPERTY(bool isAuthLoading READ isAuthLoading NOTIFY authStateChanged)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY authStateChanged)
    Q_PROPERTY(QString signedOutReason READ signedOutReason NOTIFY authStateChanged)
public:
    Session(ApiClient *api, AuthClient *auth, QueryCache *cache, host::PageContext *page, QObject *parent = nullptr);

    static QJsonArray currentUserKey() { return QJsonArray{QStringLiteral("currentUser")}; }

    bool isAuthInitialized() const { return m_initialized; }
    bool isAuthLoading() const { return m_loading; }
    bool isAuthenticated() const { return m_authenticated; }
    /// Why the session ended when the user did not sign out (the service ended it); empty
    /// otherwise, and again once someone signs in.
    QString signedOutReason() const { return m_signedOutReason; }
    static QString sessionEndedText()
    {
        return QStringLiteral("Your session has ended. Please sign in again.");
    }

    /// POST /api/auth/register; on success the tokens become the session and the reply's `user`
    /// the `currentUser` entry. Fails with the service's error or "Failed to sign up".
    QFuture<Result<QJsonObject>> registerUser(const QString &username, const QString &email, const QString &password,
                                              const QString &displayName);
    /// POST /api/auth/login; as `registerUser`, failing with "Failed to sign in".
    QFuture<Result<QJsonObject>> signIn(const QString &email, const QString &password, const QString &presenceStatus);
    /// GET /api/auth/me: the CurrentUser, or null whenever the service does not give one.
    QFuture<QJsonValue> fetchCurrentUser();
    /// The fetcher of the `currentUser` entry (never fails, so never retried).
    QFuture<Result<QJsonValue>> currentUserQuery();
    /// A query on the `currentUser` entry owned by `parent`, fetched through this session while it
    /// lives (null once it is gone).
    Query *watchCurrentUser(QObject *parent);
    /// Ends this app's session at the hosted service, then forgets `currentUser` and the whole
    /// cache.
    QFuture<Status> signOut();
    /// Tells the service that the signed-in user leaves now (at sign-out and quit), waiting at
    /// most `waitMs` for its answer; true when it answered in time.
    QFuture<bool> announceOffline(int waitMs = 1500);
    /// The service no longer accepts the session: forgets it here and says why.
    void endRevokedSession();
    /// Reads the stored session's user and follows the auth events; runs once per window. The
    /// subscription is ended when the page goes away.
    AuthSubscription initialize();

    /// The remembered fields for the sign-in screen; fails (after logging "Failed to load auth
    /// preferences:") when the host cannot answer, so that the screen changes nothing.
    QFuture<Result<RememberedSignIn>> loadRememberedSignIn();
    QFuture<Status> saveRememberedSignIn(const QString &email, const QString &password, bool rememberMe,
                                         bool rememberPassword, bool signInAutomatically);
    QFuture<Status> forgetRememberedSignIn();

    /// The `CurrentUser` record from a service `user` object.
    static QJsonObject currentUserFrom(const QJsonObject &user);
    /// What the stored session tells of its user while the service cannot be asked: id, e-mail,
    /// username and display name, marked `fromStoredSession` (it has no status of the user's).
    static QJsonObject storedSessionUser(const QJsonObject &authUser);

signals:
    void authStateChanged();

private:
    void logOut(Deferred<Status> result);
    QFuture<Result<QJsonObject>> authenticate(const QString &path, const QJsonObject &body, const QString &failure);
    void post(const QString &path, const QJsonObject &body, const QString &failure,
              Deferred<Result<QJsonObject>> result);
    void setAuthState(std::optional<bool> authenticated, std::optional<bool> loading);

    QPointer<ApiClient> m_api;
    QPointer<AuthClient> m_auth;
    QPointer<QueryCache> m_cache;
    QPointer<host::PageContext> m_page;
    bool m_initialized = false;
    bool m_loading = true;
    bool m_authenticated = false;
    bool m_signingOut = false;
    QString m_signedOutReason;
};

} // namespace tolvan::client
