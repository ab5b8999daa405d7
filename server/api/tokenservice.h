#pragma once

#include "../util/jwt.h"
#include "apicontext.h"

#include <optional>
#include <QHash>
#include <QSet>
#include <QString>

namespace tolvan::server {

class Database;

/// Issued tokens of one sign-in.
struct SessionTokens
{
    QString accessToken;
    QString refreshToken;
    qint64 expiresIn = 0; // seconds
    qint64 expiresAt = 0; // epoch seconds
    QString sessionId;
};

/// Access tokens (HS256 JWTs, one hour unless told otherwise), refresh tokens (random, stored as
/// SHA-256, rotated on every use, a reused rotated token revokes its session) and the anonymous
/// key, all from one secret kept in the data directory.
class TokenService
{
public:
    static constexpr qint64 kAccessTokenSeconds = 3600;

    /// `accessTokenSeconds`: how long an access token lives (at least 1 s).
    TokenService(Database &db, QByteArray secret, qint64 accessTokenSeconds = kAccessTokenSeconds);
    ~TokenService();
    TokenService(const TokenService &) = delete;
    TokenService &operator=(const TokenService &) = delete;

    /// Reads the secret from `dataDir`, creating it (mode 0600) on first start.
    static std::optional<QByteArray> loadOrCreateSecret(const QString &dataDir, QString *error);
    /// The anonymous key for a secret: a JWT with role "anon" that never changes for that secret.
    static QString anonKeyFor(const QByteArray &secret);

    QString anonKey() const { return m_anonKey; }
    bool isAnonKey(const QByteArray &key) const;

    SessionTokens createSession(const QString &userId, const QString &email);
    enum class RefreshError
    {
        NotFound,
        Reused,
        Revoked
    };
    /// Rotates `refreshToken`; on success the user's id comes back in `userId`.
    std::optional<SessionTokens> refresh(const QString &refreshToken, QString *userId,
                                         RefreshError *error);
    void revokeSession(const QString &sessionId);
    /// Signs out every session of a user (logout with scope "global").
    void revokeUserSessions(const QString &userId);

    std::optional<AuthUser> verifyAccessToken(const QByteArray &token) const;
    /// Claims of a token signed by us, expired or not (the realtime hub tells expiry apart).
    std::optional<QJsonObject> decode(const QByteArray &token) const;
    /// Whether the session was signed out (or ended by a reused refresh token).
    bool isSessionRevoked(const QString &sessionId) const { return m_revoked.contains(sessionId); }

private:
    SessionTokens issue(const QString &userId, const QString &email, const QString &sessionId,
                        const QString &parentTokenId);
    QString signAccessToken(const QString &userId, const QString &email, const QString &sessionId,
                            qint64 expiresAt);

    Database &m_db;
    Jwt m_jwt;
    QString m_anonKey;
    qint64 m_accessTokenSeconds = kAccessTokenSeconds;
    // Sessions signed out recently: loaded at start, then kept current by the change feed (which
    // carries the other instances' sign-outs too).
    QSet<QString> m_revoked;
    int m_feedSubscription = 0;
    // Access tokens whose signature and claims were checked, with what they say: a request with a
    // token seen before costs a lookup instead of an HMAC and a JSON parse. Expiry and sign-out
    // are checked on every use. Bounded: emptied when full.
    struct VerifiedToken
    {
        AuthUser user;
        qint64 expiresAt = 0; // epoch seconds; 0: no expiry claim
    };
    mutable QHash<QByteArray, VerifiedToken> m_verified;
};

} // namespace tolvan::server
