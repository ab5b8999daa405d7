/*
 * Issues and checks sign-in tokens from one secret. createSession stores a session row and then
 * calls issue, which signs a short-lived JWT and stores only the hash of a new random refresh
 * token. refresh looks a refresh token up by its hash, rotates it and issues a child token; a
 * token that has already been rotated revokes its whole session. Revoked session ids are held in
 * memory, filled at start-up and then from the database change feed. verifyAccessToken checks each
 * token against that set and keeps a cache of tokens that have already been verified.
 */
#include "tokenservice.h"

#include "../storage/database.h"
#include "../util/clock.h"
#include "../util/crypto.h"
#include "../util/ids.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QUuid>

namespace tolvan::server {

namespace {
// Refresh tokens are looked up by this hash, so the database never holds a usable token.
QString tokenHash(const QString &token)
{
    return QString::fromLatin1(crypto::sha256(token.toUtf8()).toHex());
}
} // namespace

// A lifetime of 0 or less is raised to 1 second.
TokenService::TokenService(Database &db, QByteArray secret, qint64 accessTokenSeconds)
    : m_db(db), m_jwt(secret), m_anonKey(anonKeyFor(secret)),
      m_accessTokenSeconds(std::max<qint64>(1, accessTokenSeconds))
{
    // Sessions revoked within twice the longest lifetime an access token may have had are all
    // that can still have valid access tokens around.
    const QString since = isoTime(QDateTime::currentDateTimeUtc().addSecs(
        -2 * std::max(kAccessTokenSeconds, m_accessTokenSeconds)));
    // Example: with 600-second tokens the larger lifetime is still 3600, so sessions revoked in
    // the last 7200 seconds are loaded.
    for (const QJsonObject &row :
         m_db.select(QStringLiteral("SELECT id FROM auth_sessions WHERE revoked_at IS NOT NULL "
                                    "AND revoked_at > ?"),
                     {since}))
        m_revoked.insert(row.value(QLatin1String("id")).toString());
    // Keeps m_revoked current with auth_sessions changes that carry revoked_at, including changes
    // from other instances; the subscription is dropped in the destructor.
    m_feedSubscription = m_db.changeFeed().subscribe([this](const RowChange &change) {
        if (change.table == QLatin1String("auth_sessions") &&
            !change.record.value(QLatin1String("revoked_at")).isNull() && !change.record.isEmpty())
            m_revoked.insert(change.record.value(QLatin1String("id")).toString());
    });
}

TokenService::~TokenService()
{
    m_db.changeFeed().unsubscribe(m_feedSubscription);
}

// The error pointer is written on every failure path, so callers must pass a valid one.
std::optional<QByteArray> TokenService::loadOrCreateSecret(const QString &dataDir, QString *error)
{
    if (!QDir().mkpath(dataDir)) {
        *error = QStringLiteral("Failed to create data directory %1").arg(dataDir);
        return std::nullopt;
    }
    // The data dir holds the database and the signing secret: the owner's alone.
    if (!QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner)) {
        *error = QStringLiteral("Failed to restrict the data directory %1").arg(dataDir);
        return std::nullopt;
    }
    QFile file(QDir(dataDir).filePath(QStringLiteral("jwt-secret")));
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            *error =
                QStringLiteral("Failed to read %1: %2").arg(file.fileName(), file.errorString());
            return std::nullopt;
        }
        // The file holds base64 with a trailing newline; trimmed drops the newline before
        // decoding, and fewer than 32 decoded bytes is refused.
        const QByteArray secret = QByteArray::fromBase64(file.readAll().trimmed());
        if (secret.size() < 32) {
            *error = QStringLiteral("The secret in %1 is too short").arg(file.fileName());
            return std::nullopt;
        }
        return secret;
    }
    // NewOnly makes the open fail if the file appeared after the exists check, so an existing
    // secret is never overwritten.
    const QByteArray secret = crypto::randomBytes(48);
    // Created with owner-only permissions from the first byte.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(secret.toBase64() + '\n') < 0 || !file.flush()) {
        *error = QStringLiteral("Failed to write %1: %2").arg(file.fileName(), file.errorString());
        return std::nullopt;
    }
    return secret;
}

QString TokenService::anonKeyFor(const QByteArray &secret)
{
    // Fixed claims keep the key stable for the life of the secret.
    const QJsonObject claims{{QStringLiteral("iss"), QStringLiteral("tolvan")},
                             {QStringLiteral("ref"), QStringLiteral("local")},
                             {QStringLiteral("role"), QStringLiteral("anon")},
                             {QStringLiteral("iat"), 1767225600},
                             {QStringLiteral("exp"), qint64(4102444800)}};
    return QString::fromLatin1(Jwt(secret).sign(claims));
}

bool TokenService::isAnonKey(const QByteArray &key) const
{
    // verify is given the current time, so a key whose claims have expired is not accepted as
    // anonymous.
    const auto claims = m_jwt.verify(key, nowSecs());
    return claims && claims->value(QLatin1String("role")).toString() == QLatin1String("anon");
}

QString TokenService::signAccessToken(const QString &userId, const QString &email,
                                      const QString &sessionId, qint64 expiresAt)
{
    const QJsonObject claims{{QStringLiteral("aud"), QStringLiteral("authenticated")},
                             {QStringLiteral("iss"), QStringLiteral("tolvan")},
                             {QStringLiteral("sub"), userId},
                             {QStringLiteral("email"), email},
                             {QStringLiteral("role"), QStringLiteral("authenticated")},
                             {QStringLiteral("session_id"), sessionId},
                             {QStringLiteral("iat"), nowSecs()},
                             {QStringLiteral("exp"), expiresAt}};
    return QString::fromLatin1(m_jwt.sign(claims));
}

SessionTokens TokenService::issue(const QString &userId, const QString &email,
                                  const QString &sessionId, const QString &parentTokenId)
{
    SessionTokens tokens;
    tokens.sessionId = sessionId;
    tokens.expiresIn = m_accessTokenSeconds;
    tokens.expiresAt = nowSecs() + m_accessTokenSeconds;
    tokens.accessToken = signAccessToken(userId, email, sessionId, tokens.expiresAt);
    // Only the hash is stored; the raw value leaves this method in the returned tokens and cannot
    // be recovered from the database.
    tokens.refreshToken = crypto::randomToken(32);
    const QString now = nowIso();
    Transaction tx(m_db);
    // parent_id links each rotated token to the one it replaced; the first token of a session has
    // null.
    tx.insert(QStringLiteral("refresh_tokens"),
              QJsonObject{{QStringLiteral("id"), newId()},
                          {QStringLiteral("session_id"), sessionId},
                          {QStringLiteral("user_id"), userId},
                          {QStringLiteral("token_hash"), tokenHash(tokens.refreshToken)},
                          {QStringLiteral("parent_id"),
                           parentTokenId.isEmpty() ? QJsonValue(QJsonValue::Null) : parentTokenId},
                          {QStringLiteral("is_revoked"), false},
                          {QStringLiteral("created_at"), now},
                          {QStringLiteral("updated_at"), now}});
    tx.commit();
    return tokens;
}

SessionTokens TokenService::createSession(const QString &userId, const QString &email)
{
    const QString sessionId = newId();
    const QString now = nowIso();
    {
        Transaction tx(m_db);
        tx.insert(QStringLiteral("auth_sessions"),
                  QJsonObject{{QStringLiteral("id"), sessionId},
                              {QStringLiteral("user_id"), userId},
                              {QStringLiteral("created_at"), now},
                              {QStringLiteral("updated_at"), now},
                              {QStringLiteral("revoked_at"), QJsonValue::Null}});
        tx.commit();
    }
    // The session row is committed in its own transaction before issue inserts the refresh token.
    return issue(userId, email, sessionId, {});
}

std::optional<SessionTokens> TokenService::refresh(const QString &refreshToken, QString *userId,
                                                   RefreshError *error)
{
    // The joins require the session and the user to exist, so a token whose session or user is
    // gone reports NotFound.
    const auto token = m_db.selectOne(
        QStringLiteral("SELECT t.id, t.session_id, t.user_id, t.is_revoked, s.revoked_at, u.email "
                       "FROM refresh_tokens t JOIN auth_sessions s ON s.id = t.session_id "
                       "JOIN users u ON u.id = t.user_id WHERE t.token_hash = ?"),
        {tokenHash(refreshToken)});
    if (!token) {
        *error = RefreshError::NotFound;
        return std::nullopt;
    }
    const QString sessionId = token->value(QLatin1String("session_id")).toString();
    // The session check comes first, so a token from a revoked session gives Revoked, not Reused.
    if (!token->value(QLatin1String("revoked_at")).isNull()) {
        *error = RefreshError::Revoked;
        return std::nullopt;
    }
    if (token->value(QLatin1String("is_revoked")).toBool()) {
        // A rotated token came back: someone holds a copy. End the whole session.
        revokeSession(sessionId);
        *error = RefreshError::Reused;
        return std::nullopt;
    }
    {
        Transaction tx(m_db);
        // On other engines the transaction alone serialises the rotation; only Postgres takes an
        // explicit lock on the row.
        if (m_db.engine() == Database::Engine::Postgres) {
            // Instances may rotate the same token at once: the row lock lets one of them win and
            // shows the other a rotated token.
            const auto locked = m_db.selectOne(
                QStringLiteral("SELECT is_revoked FROM refresh_tokens WHERE id = ? FOR UPDATE"),
                {token->value(QLatin1String("id"))});
            if (!locked || locked->value(QLatin1String("is_revoked")).toBool()) {
                // The commit releases the row lock before revokeSession opens its own transaction.
                tx.commit();
                revokeSession(sessionId);
                *error = RefreshError::Reused;
                return std::nullopt;
            }
        }
        tx.update(QStringLiteral("refresh_tokens"), token->value(QLatin1String("id")).toString(),
                  QJsonObject{{QStringLiteral("is_revoked"), true},
                              {QStringLiteral("updated_at"), nowIso()}});
        tx.commit();
    }
    *userId = token->value(QLatin1String("user_id")).toString();
    // The new refresh token is issued after the old one is marked rotated and committed, with the
    // old token's id as its parent.
    return issue(*userId, token->value(QLatin1String("email")).toString(), sessionId,
                 token->value(QLatin1String("id")).toString());
}

void TokenService::revokeSession(const QString &sessionId)
{
    const QString now = nowIso();
    Transaction tx(m_db);
    // The session and all its unrotated refresh tokens are revoked in one commit, so none of them
    // can be refreshed afterwards.
    tx.update(
        QStringLiteral("auth_sessions"), sessionId,
        QJsonObject{{QStringLiteral("revoked_at"), now}, {QStringLiteral("updated_at"), now}});
    for (const QJsonObject &row :
         m_db.select(QStringLiteral("SELECT id FROM refresh_tokens WHERE session_id = ? AND "
                                    "is_revoked = ?"),
                     {sessionId, false}))
        tx.update(
            QStringLiteral("refresh_tokens"), row.value(QLatin1String("id")).toString(),
            QJsonObject{{QStringLiteral("is_revoked"), true}, {QStringLiteral("updated_at"), now}});
    tx.commit();
    // Added locally as well, so access tokens on this instance are refused at once.
    m_revoked.insert(sessionId);
}

void TokenService::revokeUserSessions(const QString &userId)
{
    // Each session is revoked in its own transaction by revokeSession.
    for (const QJsonObject &row :
         m_db.select(QStringLiteral("SELECT id FROM auth_sessions WHERE user_id = ? AND revoked_at "
                                    "IS NULL"),
                     {userId}))
        revokeSession(row.value(QLatin1String("id")).toString());
}

std::optional<AuthUser> TokenService::verifyAccessToken(const QByteArray &token) const
{
    constexpr qsizetype kMaxVerified = 8192;
    const qint64 now = nowSecs();
    const auto known = m_verified.constFind(token);
    // A cache hit skips the signature check but still checks expiry and revocation. An expiresAt
    // of 0 means the token had no exp claim, so only revocation applies.
    if (known != m_verified.cend()) {
        if ((known->expiresAt != 0 && known->expiresAt <= now) ||
            m_revoked.contains(known->user.sessionId))
            return std::nullopt;
        return known->user;
    }
    const auto claims = m_jwt.verify(token, now);
    if (!claims ||
        claims->value(QLatin1String("role")).toString() != QLatin1String("authenticated"))
        return std::nullopt;
    AuthUser user{claims->value(QLatin1String("sub")).toString(),
                  claims->value(QLatin1String("session_id")).toString()};
    // A token without a subject is refused, and so is one whose session is revoked.
    if (user.id.isEmpty() || m_revoked.contains(user.sessionId))
        return std::nullopt;
    // When the cache reaches 8192 entries it is emptied completely, so after this insert it holds
    // one entry.
    if (m_verified.size() >= kMaxVerified)
        m_verified.clear();
    const QJsonValue exp = claims->value(QLatin1String("exp"));
    m_verified.insert(token, {user, exp.isUndefined() ? 0 : qint64(exp.toDouble())});
    return user;
}

std::optional<QJsonObject> TokenService::decode(const QByteArray &token) const
{
    // Unlike verify, no time is passed, so an expired token still decodes.
    return m_jwt.verifySignature(token);
}

} // namespace tolvan::server
