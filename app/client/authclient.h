// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "async.h"

#include <functional>
#include <optional>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace tolvan::client {

class TokenStorage;

/// A session of the hosted service: the token pair, when the access token expires, and the user.
struct AuthSession
{
    QString accessToken;
    QString refreshToken;
    QString tokenType = QStringLiteral("bearer");
    qint64 expiresIn = 0; // seconds, as issued
    qint64 expiresAt = 0; // epoch seconds
    QJsonObject user;

    QJsonObject toJson() const;
    static std::optional<AuthSession> fromJson(const QJsonObject &json);
    /// The `exp` claim of a JWT, or 0 when it has none.
    static qint64 expiryOf(const QString &jwt);
};

class AuthClient;

/// Ends an auth state subscription; ending it twice, or after the client is gone, does nothing.
class AuthSubscription
{
public:
    AuthSubscription() = default;
    AuthSubscription(AuthClient *client, int id);
    void unsubscribe();
    bool isActive() const;

private:
    QPointer<AuthClient> m_client;
    int m_id = 0;
};

/// The session half of the hosted service client: speaks the service's `/auth/v1/` protocol
/// (token refresh, user, logout; every call carries the project's anonymous key in `apikey`),
/// keeps the session in a TokenStorage under `storageKey`, refreshes it before it expires and
/// raises the auth state events "INITIAL_SESSION", "SIGNED_IN", "TOKEN_REFRESHED" and
/// "SIGNED_OUT".
///
/// Clients of the same process that share a storage scope and key (the windows of one profile)
/// share their events: a sign-in, refresh or sign-out in one window reaches the others as the same
/// event with the new session, and a refresh token is only ever sent once even when several windows
/// want a fresh session at the same moment (the service revokes a reused refresh token).
class AuthClient : public QObject
{
    Q_OBJECT
public:
    using Listener =
        std::function<void(const QString &event, const std::optional<AuthSession> &session)>;

    AuthClient(QString projectUrl, QString anonKey, QNetworkAccessManager *network,
               TokenStorage *storage, QString storageKey, QObject *parent = nullptr);
    /// Without the anonymous key: it is asked of `keySource` (the service) before the first call;
    /// every call waits for it and fails as unreachable while it cannot be had.
    using KeySource = std::function<QFuture<Result<QString>>()>;
    AuthClient(QString projectUrl, KeySource keySource, QNetworkAccessManager *network,
               TokenStorage *storage, QString storageKey, QObject *parent = nullptr);
    ~AuthClient() override;

    /// Resolves once the anonymous key is known, or with the reason it cannot be had (another
    /// protocol version, the service unreachable).
    QFuture<Status> ready();

    /// How long before expiry a session counts as expired and is refreshed (90 s, or half the
    /// token's lifetime when that is shorter, unless set here).
    void setRefreshMargin(qint64 ms)
    {
        m_refreshMarginMs = ms;
        m_refreshMarginSet = true;
    }
    void setAutoRefresh(bool on);

    QString storageKey() const { return m_storageKey; }

    /// The current session, refreshed first when it is about to expire; none without one.
    QFuture<std::optional<AuthSession>> getSession();
    /// Makes the pair the session: checks the access token with the service (or refreshes it when
    /// already expired), stores it and raises "SIGNED_IN".
    QFuture<Result<AuthSession>> setSession(const QString &accessToken,
                                            const QString &refreshToken);
    /// The user of the current session as the service confirms it.
    QFuture<Result<QJsonObject>> getUser();
    /// Ends this session at the service (only this one: the user's sessions elsewhere stay),
    /// removes it from storage and raises "SIGNED_OUT". A refusal because the session is already
    /// unknown there still signs out here.
    QFuture<Status> signOut();
    /// Forgets the session here without asking the service (it has ended it already) and raises
    /// "SIGNED_OUT".
    void signOutLocally();
    /// `listener` hears every later event, and first "INITIAL_SESSION" once the stored session
    /// has been read.
    AuthSubscription onAuthStateChange(Listener listener);
    void unsubscribe(int id);
    bool isSubscribed(int id) const { return m_listeners.contains(id); }

    struct RefreshOutcome
    {
        std::optional<AuthSession> session;
        QString error;
        bool refused = false; // the service turned the token down (else it could not be reached)
    };

    /// The session held in memory, without refreshing.
    std::optional<AuthSession> currentSession() const { return m_session; }
    /// Refreshes the current session now, whatever its expiry (the service refused its access
    /// token). A refused refresh signs out; none without a session.
    QFuture<RefreshOutcome> refreshNow();

signals:
    /// Every event this client raises, for the realtime client's token.
    void authStateChanged(const QString &event);

private:
    struct HttpOutcome
    {
        int status = 0; // 0: no reply
        QJsonObject body;
        QString error;
        bool retryable() const { return status == 0 || status >= 500; }
    };
    AuthClient(QString projectUrl, QString anonKey, KeySource keySource,
               QNetworkAccessManager *network, TokenStorage *storage, QString storageKey,
               QObject *parent);
    /// Sends once the key is known.
    QFuture<HttpOutcome> call(const QByteArray &method, const QString &path,
                              const QJsonObject &body, const QString &bearer);
    QFuture<HttpOutcome> send(const QByteArray &method, const QString &path,
                              const QJsonObject &body, const QString &bearer);
    /// One refresh request per refresh token in the whole process; no side effects here.
    QFuture<RefreshOutcome> requestRefresh(const QString &refreshToken);
    /// Refreshes and applies the outcome to this client's session.
    QFuture<RefreshOutcome> refresh(const QString &refreshToken);
    void broadcast(const QString &event);
    void afterInitialization(std::function<void()> then);
    void initialize();
    void adopt(const QString &event, const std::optional<AuthSession> &session, bool fromPeer);
    void notify(const QString &event);
    void save();
    void scheduleAutoRefresh();
    bool isExpiring(const AuthSession &session) const;
    qint64 refreshMarginFor(const AuthSession &session) const;
    static QString messageOf(const HttpOutcome &outcome);

    QString m_projectUrl;
    QString m_anonKey;
    KeySource m_keySource;
    QPointer<QNetworkAccessManager> m_network;
    TokenStorage *m_storage;
    QString m_storageKey;
    QString m_storageScope;
    std::optional<AuthSession> m_session;
    bool m_initialized = false;
    QList<std::function<void()>> m_afterInit;
    QHash<int, Listener> m_listeners;
    int m_nextListener = 1;
    qint64 m_refreshMarginMs = 90'000;
    bool m_refreshMarginSet = false;
    bool m_autoRefresh = true;
    int m_refreshFailures = 0;
    QTimer m_refreshTimer;
};

} // namespace tolvan::client
