#pragma once

#include "../util/passwordhasher.h"
#include "apicontext.h"
#include "signinlimiter.h"
#include "tokenservice.h"

#include <deque>

namespace tolvan::server {

/// Accounts: registration, sign-in (which sets the chosen presence) and the current user; and the
/// hosted-service session endpoints under /auth/v1/ (refresh, user, logout) in the shapes the
/// official client libraries read.
///
/// Password hashing and checking run on worker threads (PasswordHasher); everything else, storage
/// and the failure counts included, stays on the event loop. Sign-ins that overlap are counted
/// against the failure limit as if they had come one after another: an attempt that would be
/// refused should the ones still being checked fail waits for them.
class AuthHandler
{
public:
    explicit AuthHandler(Services &services);
    void registerRoutes(ApiRoutes &api, Router &router);

    /// Failed sign-ins allowed per e-mail address (and, ten times as many, per client address)
    /// within kFailureWindowSecs.
    static constexpr int kMaxFailures = 5;
    static constexpr qint64 kFailureWindowSecs = 15 * 60;

    /// The client's address for the per-address limit: the peer, or, when the peer is one of the
    /// trusted reverse proxies (TOLVAN_TRUSTED_PROXIES), the address that proxy forwarded.
    static QHostAddress clientAddress(const HttpRequest &request,
                                      const QList<QHostAddress> &trustedProxies);

private:
    HttpResponse registerUser(const ApiRequest &request);
    HttpResponse login(const ApiRequest &request);
    HttpResponse me(const ApiRequest &request);

    HttpResponse token(const HttpRequest &request);
    HttpResponse user(const HttpRequest &request);
    HttpResponse logout(const HttpRequest &request);

    HttpResponse sessionReply(const QJsonObject &userRow, const SessionTokens &tokens, int status);

    struct SignInAttempt
    {
        QByteArray method;
        QString path;
        QString userId; // empty: no account with a password for this e-mail
        QString email;
        QString passwordHash;
        QString password;
        QString presence;
        QString emailKey;
        QString addressKey;
        ReplySender send;
    };
    void admit(SignInAttempt attempt);
    void finishSignIn(const SignInAttempt &attempt, bool valid);

    Services &m_services;
    SignInLimiter m_emailFailures;
    SignInLimiter m_addressFailures;
    QList<QHostAddress> m_trustedProxies;
    QHash<QString, int> m_checking; // attempts being checked per limiter key
    std::deque<SignInAttempt> m_waiting;
    PasswordHasher m_hasher;
};

} // namespace tolvan::server
