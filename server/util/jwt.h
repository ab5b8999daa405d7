#pragma once

#include <optional>
#include <QByteArray>
#include <QJsonObject>

namespace tolvan::server {

/// HS256 JSON Web Tokens: signing and verification with one shared secret.
class Jwt
{
public:
    explicit Jwt(QByteArray secret) : m_secret(std::move(secret)) {}

    QByteArray sign(const QJsonObject &claims) const;
    /// The claims of a token whose signature is valid and whose `exp` (when present) lies after
    /// `nowSecs`; nothing otherwise.
    std::optional<QJsonObject> verify(const QByteArray &token, qint64 nowSecs) const;
    /// Like verify, but accepts an expired token (the caller decides what expiry means).
    std::optional<QJsonObject> verifySignature(const QByteArray &token) const;

private:
    QByteArray m_secret;
};

} // namespace tolvan::server
