/*
 * Serves account registration, sign-in and the current user on the /api/auth routes, plus refresh,
 * user and logout endpoints under /auth/v1 that use the error and user shapes a hosted auth client
 * reads. Registration and sign-in return deferred replies: m_hasher hashes or checks the password
 * and its callback sends the reply later, so the storage work done there wraps itself in
 * guardStorage. Sign-in is throttled by two failure limiters, one keyed by email and one by client
 * address. admit decides each attempt, m_checking counts the checks in flight per key, and
 * m_waiting holds attempts kept back near a limit. finishSignIn records each outcome and hands the
 * waiting attempts back to admit.
 */
#include "authhandler.h"

#include "../config/serviceconfig.h"
#include "../storage/database.h"
#include "../util/clock.h"
#include "../util/crypto.h"
#include "tokenservice.h"
#include "userviews.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

namespace tolvan::server {

namespace {

// The first failing rule decides the message, checked in the order username, email, password.
// Lengths are counted in UTF-16 units. The email is matched in trimmed form and limited to 254
// characters; the password is taken as given, without trimming.
std::optional<QString> registrationError(const QString &username, const QString &email,
                                         const QString &password)
{
    static const QRegularExpression usernameChars(QStringLiteral("^[A-Za-z0-9_-]+$"));
    static const QRegularExpression emailShape(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    if (username.trimmed().isEmpty())
        return QStringLiteral("Username is required");
    if (username.size() < 3)
        return QStringLiteral("Username must be at least 3 characters");
    if (username.size() > 20)
        return QStringLiteral("Username must be less than 20 characters");
    if (!usernameChars.match(username).hasMatch())
        return QStringLiteral(
            "Username can only contain letters, numbers, hyphens, and underscores");
    if (email.trimmed().isEmpty())
        return QStringLiteral("Email is required");
    if (!emailShape.match(email.trimmed()).hasMatch() || email.trimmed().size() > 254)
        return QStringLiteral("Please enter a valid email address");
    if (password.isEmpty())
        return QStringLiteral("Password is required");
    if (password.size() < 6)
        return QStringLiteral("Password must be at least 6 characters");
    if (password.size() > 50)
        return QStringLiteral("Password must be less than 50 characters");
    return std::nullopt;
}

// Errors of the /auth/v1/ endpoints in the shape the official auth client reads.
HttpResponse authError(int status, const QString &code, const QString &message)
{
    return HttpResponse::json(status, QJsonObject{{QStringLiteral("code"), status},
                                                  {QStringLiteral("error_code"), code},
                                                  {QStringLiteral("msg"), message}});
}

// Maps a users row to the user object the hosted client reads. Both confirmation times take
// created_at, so the account reads as confirmed from its creation. An empty row, as token() passes
// for a vanished user, gives empty or null fields.
QJsonObject hostedUser(const QJsonObject &row)
{
    const QString created = row.value(QLatin1String("created_at")).toString();
    return QJsonObject{
        {QStringLiteral("id"), row.value(QLatin1String("id"))},
        {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("role"), QStringLiteral("authenticated")},
        {QStringLiteral("email"), row.value(QLatin1String("email"))},
        {QStringLiteral("email_confirmed_at"), created},
        {QStringLiteral("confirmed_at"), created},
        {QStringLiteral("phone"), QString()},
        {QStringLiteral("last_sign_in_at"), row.value(QLatin1String("last_seen"))},
        {QStringLiteral("app_metadata"),
         QJsonObject{{QStringLiteral("provider"), QStringLiteral("email")},
                     {QStringLiteral("providers"), QJsonArray{QStringLiteral("email")}}}},
        {QStringLiteral("user_metadata"),
         QJsonObject{{QStringLiteral("username"), row.value(QLatin1String("username"))},
                     {QStringLiteral("display_name"), row.value(QLatin1String("display_name"))}}},
        {QStringLiteral("identities"), QJsonArray()},
        {QStringLiteral("created_at"), created},
        {QStringLiteral("updated_at"), row.value(QLatin1String("updated_at"))},
        {QStringLiteral("is_anonymous"), false}};
}

// The header wins. The query parameter, fully decoded, is used only when the header is absent or
// empty.
QByteArray apiKeyOf(const HttpRequest &request)
{
    QByteArray key = request.header("apikey");
    if (key.isEmpty())
        key = request.query.queryItemValue(QStringLiteral("apikey"), QUrl::FullyDecoded).toUtf8();
    return key;
}

// Gives an empty array when the header lacks the exact "Bearer " prefix, and such a token then
// fails verification.
QByteArray bearerOf(const HttpRequest &request)
{
    const QByteArray authorization = request.header("authorization");
    return authorization.startsWith("Bearer ") ? authorization.mid(7).trimmed() : QByteArray();
}

} // namespace

QHostAddress AuthHandler::clientAddress(const HttpRequest &request,
                                        const QList<QHostAddress> &trustedProxies)
{
    // Behind a reverse proxy every request comes from the proxy. Only a trusted proxy is believed
    // about the client: the last X-Forwarded-For entry is the one it added itself (earlier
    // entries come from the client and prove nothing).
    const QByteArray forwarded = request.header("x-forwarded-for");
    if (forwarded.isEmpty() || !trustedProxies.contains(request.remoteAddress))
        return request.remoteAddress;
    const QHostAddress client(QString::fromLatin1(forwarded.split(',').last().trimmed()));
    return client.isNull() ? request.remoteAddress : client;
}

// The address limiter allows ten times as many failures as the email limiter in the same window,
// so many accounts behind one address can still sign in.
AuthHandler::AuthHandler(Services &services)
    : m_services(services), m_emailFailures(services.db, kMaxFailures, kFailureWindowSecs),
      m_addressFailures(services.db, kMaxFailures * 10, kFailureWindowSecs)
{
    // Entries that do not parse as addresses are dropped without notice.
    for (const QString &entry : services.config.list(Setting::TrustedProxies)) {
        const QHostAddress address(entry);
        if (!address.isNull())
            m_trustedProxies.append(address);
    }
}

void AuthHandler::registerRoutes(ApiRoutes &api, Router &router)
{
    using A = ApiRoutes::Access;
    api.add("POST", QStringLiteral("/api/auth/register"), A::Public,
            [this](const ApiRequest &r) { return registerUser(r); });
    api.add("POST", QStringLiteral("/api/auth/login"), A::Public,
            [this](const ApiRequest &r) { return login(r); });
    api.add("GET", QStringLiteral("/api/auth/me"), A::User,
            [this](const ApiRequest &r) { return me(r); });

    // These routes go straight to the router, not through ApiRoutes, so they get no bearer or JSON
    // step from there. Each one first requires the anon API key, then runs the member function and
    // turns a storage failure into this client's 500 error shape.
    const auto guarded = [this](auto method) {
        return [this, method](const HttpRequest &request, const QStringList &) {
            if (!m_services.tokens.isAnonKey(apiKeyOf(request)))
                return authError(401, QStringLiteral("no_api_key"),
                                 QStringLiteral("Invalid or missing API key"));
            try {
                return (this->*method)(request);
            } catch (const DatabaseError &) {
                return authError(500, QStringLiteral("unexpected_failure"),
                                 QStringLiteral("Internal server error"));
            }
        };
    };
    router.add("POST", QStringLiteral("/auth/v1/token"), guarded(&AuthHandler::token));
    router.add("GET", QStringLiteral("/auth/v1/user"), guarded(&AuthHandler::user));
    router.add("POST", QStringLiteral("/auth/v1/logout"), guarded(&AuthHandler::logout));
}

HttpResponse AuthHandler::sessionReply(const QJsonObject &userRow, const SessionTokens &tokens,
                                       int status)
{
    return reply::ok(QJsonObject{{QStringLiteral("token"), tokens.accessToken},
                                 {QStringLiteral("refreshToken"), tokens.refreshToken},
                                 {QStringLiteral("expiresIn"), tokens.expiresIn},
                                 {QStringLiteral("expiresAt"), tokens.expiresAt},
                                 {QStringLiteral("user"), users::self(userRow)}},
                     status);
}

HttpResponse AuthHandler::registerUser(const ApiRequest &request)
{
    const auto username = validate::string(request.body, QStringLiteral("username"));
    const auto email = validate::string(request.body, QStringLiteral("email"));
    const auto password = validate::string(request.body, QStringLiteral("password"));
    // A missing or null displayName is allowed; any other non-string value is refused.
    const QJsonValue displayNameValue = request.body.value(QLatin1String("displayName"));
    if (!displayNameValue.isUndefined() && !displayNameValue.isNull() &&
        !displayNameValue.isString())
        return reply::error(400, QStringLiteral("displayName must be a string"));
    // Missing fields are passed as empty strings so that the "is required" messages apply to them.
    if (auto error = registrationError(username.value_or(QString()), email.value_or(QString()),
                                       password.value_or(QString())))
        return reply::error(400, *error);
    // An empty or blank display name falls back to the username, and the length limit is checked
    // after that fallback.
    QString displayName = displayNameValue.toString().trimmed();
    if (displayName.isEmpty())
        displayName = *username;
    if (displayName.size() > 50)
        return reply::error(400, QStringLiteral("Display name must be at most 50 characters"));

    // Emails are stored trimmed and lowercased and compared exactly, while usernames are compared
    // case-insensitively and stored as given.
    const QString normalizedEmail = email->trimmed().toLower();
    const auto duplicate = [this, normalizedEmail,
                            username = *username]() -> std::optional<HttpResponse> {
        Database &db = m_services.db;
        if (db.selectOne(QStringLiteral("SELECT id FROM users WHERE email = ?"), {normalizedEmail}))
            return reply::error(409, QStringLiteral("An account with this email already exists"));
        if (db.selectOne(QStringLiteral("SELECT id FROM users WHERE lower(username) = lower(?)"),
                         {username}))
            return reply::error(409, QStringLiteral("Username is already taken"));
        return std::nullopt;
    };
    // This first check spares the cost of hashing for an obvious duplicate; the same check is
    // repeated after the hash is ready.
    if (auto refused = duplicate())
        return *refused;

    const QByteArray method = request.http.method;
    const QString path = request.http.path;
    // Everything is captured by value because the request no longer exists when the hasher's
    // callback runs.
    return HttpResponse::deferred([this, method, path, duplicate, normalizedEmail,
                                   username = *username, displayName,
                                   password = *password](ReplySender send) {
        m_hasher.hash(password, [this, method, path, duplicate, normalizedEmail, username,
                                 displayName, send](const QString &hash) {
            send(reply::guardStorage(method, path, [&]() -> HttpResponse {
                // An empty hash means hashing failed.
                if (hash.isEmpty())
                    return reply::error(500, QStringLiteral("Internal server error"));
                // Another registration may have taken the address or name while this one hashed.
                if (auto refused = duplicate())
                    return *refused;
                const QString now = nowIso();
                const QJsonObject row{
                    {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                    {QStringLiteral("email"), normalizedEmail},
                    {QStringLiteral("username"), username},
                    {QStringLiteral("display_name"), displayName},
                    {QStringLiteral("personal_message"), QString()},
                    {QStringLiteral("display_picture_url"), QJsonValue::Null},
                    {QStringLiteral("presence_status"), QStringLiteral("online")},
                    {QLatin1String(users::kChosenPresenceColumn), QStringLiteral("online")},
                    {QStringLiteral("is_ai_bot"), false},
                    {QStringLiteral("password_hash"), hash},
                    {QStringLiteral("last_seen"), now},
                    {QStringLiteral("created_at"), now},
                    {QStringLiteral("updated_at"), now}};
                try {
                    Transaction tx(m_services.db);
                    tx.insert(QStringLiteral("users"), row);
                    tx.commit();
                } catch (const DatabaseError &) {
                    // Another instance registered the address or name at the same moment.
                    if (auto refused = duplicate())
                        return *refused;
                    // Any other storage failure is rethrown, and guardStorage turns it into a 500.
                    throw;
                }
                // The session is created only after the user row is committed.
                const SessionTokens tokens = m_services.tokens.createSession(
                    row.value(QLatin1String("id")).toString(), normalizedEmail);
                return sessionReply(row, tokens, 201);
            }));
        });
    });
}

HttpResponse AuthHandler::login(const ApiRequest &request)
{
    const auto email = validate::string(request.body, QStringLiteral("email"));
    const auto password = validate::string(request.body, QStringLiteral("password"));
    // A blank email is refused, while the password is not trimmed, so a whitespace-only password
    // passes this check.
    if (!email || !password || email->trimmed().isEmpty() || password->isEmpty())
        return reply::error(400, QStringLiteral("Email and password are required"));
    QString presence = QStringLiteral("online");
    const QJsonValue presenceValue = request.body.value(QLatin1String("presenceStatus"));
    // The presence status is optional. A non-string value reads as an empty string and fails the
    // lookup against the known statuses.
    if (!presenceValue.isUndefined() && !presenceValue.isNull()) {
        if (!presenceStatuses().contains(presenceValue.toString()))
            return reply::error(400, QStringLiteral("Invalid presence status"));
        presence = presenceValue.toString();
    }

    SignInAttempt attempt;
    attempt.method = request.http.method;
    attempt.path = request.http.path;
    attempt.email = email->trimmed().toLower();
    attempt.password = *password;
    attempt.presence = presence;
    attempt.emailKey = QStringLiteral("email:") + attempt.email;
    attempt.addressKey =
        QStringLiteral("address:") + clientAddress(request.http, m_trustedProxies).toString();
    const auto row = m_services.db.selectOne(
        QStringLiteral("SELECT id, password_hash FROM users WHERE email = ?"), {attempt.email});
    if (row && !row->value(QLatin1String("password_hash")).toString().isEmpty()) {
        attempt.userId = row->value(QLatin1String("id")).toString();
        attempt.passwordHash = row->value(QLatin1String("password_hash")).toString();
    }
    // The lambda is mutable so that the attempt can be moved on into admit.
    return HttpResponse::deferred([this, attempt = std::move(attempt)](ReplySender send) mutable {
        attempt.send = std::move(send);
        admit(std::move(attempt));
    });
}

namespace {
// The seconds are rounded up to whole minutes for the message, so a wait of 60 reads as 1 minute
// and 61 as 2, while Retry-After carries the exact seconds.
HttpResponse tooManyFailures(qint64 wait)
{
    HttpResponse response = reply::error(
        429, QStringLiteral("Too many failed sign-in attempts. Please try again in %1 minute(s).")
                 .arg((wait + 59) / 60));
    response.headers.append({"Retry-After", QByteArray::number(wait)});
    return response;
}
} // namespace

void AuthHandler::admit(SignInAttempt attempt)
{
    const qint64 now = nowSecs();
    // An account that reached its own limit is refused outright. An address that reached its
    // limit is not: its attempts are still checked, one at a time, so that a correct password
    // gets through while guesses from there go slowly and fail with 429.
    if (const qint64 wait = m_emailFailures.retryAfter(attempt.emailKey, now); wait > 0) {
        attempt.send(tooManyFailures(wait));
        return;
    }
    // Recorded failures plus checks still running are compared with the limit. With a limit of 5,
    // 3 failures and 2 checks in flight, a new attempt waits, because both running checks might
    // still fail.
    const auto couldReachLimit = [this, now](const SignInLimiter &limiter, const QString &key) {
        return limiter.failures(key, now) + m_checking.value(key) >= limiter.maxFailures();
    };
    // A limited address is allowed only one check at a time; the others wait in m_waiting.
    const bool addressLimited = m_addressFailures.retryAfter(attempt.addressKey, now) > 0;
    if (couldReachLimit(m_emailFailures, attempt.emailKey) ||
        (addressLimited && m_checking.value(attempt.addressKey) > 0)) {
        m_waiting.push_back(std::move(attempt));
        return;
    }
    // The counters go up before the check starts, so attempts admitted meanwhile count it.
    ++m_checking[attempt.emailKey];
    ++m_checking[attempt.addressKey];
    // The check of an unknown account costs the same as a real one, so the reply time does not
    // tell accounts apart.
    const QString hash = attempt.passwordHash;
    const QString password = attempt.password;
    m_hasher.verify(hash, password, [this, attempt = std::move(attempt)](bool valid) {
        finishSignIn(attempt, valid && !attempt.userId.isEmpty());
    });
}

void AuthHandler::finishSignIn(const SignInAttempt &attempt, bool valid)
{
    // The in-flight counts drop first, and a key is removed once it reaches zero.
    for (const QString &key : {attempt.emailKey, attempt.addressKey})
        if (--m_checking[key] <= 0)
            m_checking.remove(key);

    const qint64 now = nowSecs();
    if (!valid) {
        // The address wait is read before this failure is recorded. The failure that reaches the
        // limit therefore still gets 401, and only attempts from an address that was already
        // limited get 429.
        const qint64 addressWait = m_addressFailures.retryAfter(attempt.addressKey, now);
        m_emailFailures.recordFailure(attempt.emailKey, now);
        m_addressFailures.recordFailure(attempt.addressKey, now);
        attempt.send(addressWait > 0
                         ? tooManyFailures(addressWait)
                         : reply::error(401, QStringLiteral("Invalid email or password")));
    } else {
        // Success clears only the account's failures; those of the address remain.
        m_emailFailures.reset(attempt.emailKey);
        attempt.send(reply::guardStorage(attempt.method, attempt.path, [&] {
            Database &db = m_services.db;
            const QString stamp = nowIso();
            {
                // The transaction is scoped so that it commits before the session is created and
                // the row is read back.
                Transaction tx(db);
                tx.update(
                    QStringLiteral("users"), attempt.userId,
                    QJsonObject{{QStringLiteral("presence_status"), attempt.presence},
                                {QLatin1String(users::kChosenPresenceColumn), attempt.presence},
                                {QStringLiteral("last_seen"), stamp},
                                {QStringLiteral("updated_at"), stamp}});
                tx.commit();
            }
            const SessionTokens tokens =
                m_services.tokens.createSession(attempt.userId, attempt.email);
            return sessionReply(*users::byId(db, attempt.userId), tokens, 200);
        }));
    }

    // Attempts held back near the limit are decided again, in the order they came.
    std::deque<SignInAttempt> waiting;
    // The queue is swapped out before the loop, because admit may put attempts back into m_waiting
    // while it runs.
    waiting.swap(m_waiting);
    for (SignInAttempt &next : waiting)
        admit(std::move(next));
}

HttpResponse AuthHandler::me(const ApiRequest &request)
{
    const auto row = users::byId(m_services.db, request.user.id);
    if (!row)
        return reply::error(404, QStringLiteral("User not found"));
    return reply::ok(QJsonObject{{QStringLiteral("user"), users::self(*row)}});
}

HttpResponse AuthHandler::token(const HttpRequest &request)
{
    // Only the refresh_token grant is served, and the grant type is read from the query string.
    const QString grantType = request.query.queryItemValue(QStringLiteral("grant_type"));
    if (grantType != QLatin1String("refresh_token"))
        return authError(400, QStringLiteral("validation_failed"),
                         QStringLiteral("Unsupported grant type"));
    // A malformed body parses to an empty object and ends in "Refresh token is required".
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString refreshToken = body.value(QLatin1String("refresh_token")).toString();
    if (refreshToken.isEmpty())
        return authError(400, QStringLiteral("validation_failed"),
                         QStringLiteral("Refresh token is required"));
    QString userId;
    TokenService::RefreshError error{};
    const auto tokens = m_services.tokens.refresh(refreshToken, &userId, &error);
    if (!tokens) {
        // A refresh token that has already been used gets its own error code, separate from an
        // unknown token.
        if (error == TokenService::RefreshError::Reused)
            return authError(400, QStringLiteral("refresh_token_already_used"),
                             QStringLiteral("Invalid Refresh Token: Already Used"));
        return authError(400, QStringLiteral("refresh_token_not_found"),
                         QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    }
    // If the user no longer exists, the reply still carries the new tokens, with an empty user
    // object.
    const auto row = users::byId(m_services.db, userId);
    return HttpResponse::json(
        200, QJsonObject{{QStringLiteral("access_token"), tokens->accessToken},
                         {QStringLiteral("token_type"), QStringLiteral("bearer")},
                         {QStringLiteral("expires_in"), tokens->expiresIn},
                         {QStringLiteral("expires_at"), tokens->expiresAt},
                         {QStringLiteral("refresh_token"), tokens->refreshToken},
                         {QStringLiteral("user"), hostedUser(row.value_or(QJsonObject()))}});
}

HttpResponse AuthHandler::user(const HttpRequest &request)
{
    const auto authUser = m_services.tokens.verifyAccessToken(bearerOf(request));
    if (!authUser)
        return authError(401, QStringLiteral("bad_jwt"),
                         QStringLiteral("Invalid or expired access token"));
    const auto row = users::byId(m_services.db, authUser->id);
    if (!row)
        return authError(404, QStringLiteral("user_not_found"), QStringLiteral("User not found"));
    return HttpResponse::json(200, hostedUser(*row));
}

HttpResponse AuthHandler::logout(const HttpRequest &request)
{
    const auto authUser = m_services.tokens.verifyAccessToken(bearerOf(request));
    if (!authUser)
        return authError(401, QStringLiteral("bad_jwt"),
                         QStringLiteral("Invalid or expired access token"));
    // "global" revokes every session of the user, including this one. "others" revokes each
    // unrevoked session except this one. Any other or missing scope revokes only this session.
    const QString scope = request.query.queryItemValue(QStringLiteral("scope"));
    if (scope == QLatin1String("global")) {
        m_services.tokens.revokeUserSessions(authUser->id);
    } else if (scope == QLatin1String("others")) {
        for (const QJsonObject &row : m_services.db.select(
                 QStringLiteral("SELECT id FROM auth_sessions WHERE user_id = ? AND revoked_at IS "
                                "NULL AND id <> ?"),
                 {authUser->id, authUser->sessionId}))
            m_services.tokens.revokeSession(row.value(QLatin1String("id")).toString());
    } else {
        m_services.tokens.revokeSession(authUser->sessionId);
    }
    return HttpResponse::empty(204);
}

} // namespace tolvan::server
