#pragma once

#include "apicontext.h"
#include "signinlimiter.h"
#include "tokenservice.h"

namespace tolvan::server {

/// Accounts: registration, sign-in (which sets the chosen presence) and the current user; and the
/// hosted-service session endpoints under /auth/v1/ (refresh, user, logout) in the shapes the
/// official client libraries read.
class AuthHandler
{
public:
    explicit AuthHandler(Services &services);
    void registerRoutes(ApiRoutes &api, Router &router);

    /// Failed sign-ins allowed per e-mail address (and, ten times as many, per client address)
    /// within kFailureWindowSecs.
    static constexpr int kMaxFailures = 5;
    static constexpr qint64 kFailureWindowSecs = 15 * 60;

private:
    HttpResponse registerUser(const ApiRequest &request);
    HttpResponse login(const ApiRequest &request);
    HttpResponse me(const ApiRequest &request);

    HttpResponse token(const HttpRequest &request);
    HttpResponse user(const HttpRequest &request);
    HttpResponse logout(const HttpRequest &request);

    HttpResponse sessionReply(const QJsonObject &userRow, const SessionTokens &tokens, int status);

    Services &m_services;
    SignInLimiter m_emailFailures{kMaxFailures, kFailureWindowSecs};
    SignInLimiter m_addressFailures{kMaxFailures * 10, kFailureWindowSecs};
    QString m_dummyHash;
};

} // namespace tolvan::server
