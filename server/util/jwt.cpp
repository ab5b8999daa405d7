/*
 * Builds and checks compact HS256 tokens: header, claims and HMAC-SHA-256 signature, each
 * base64url without padding, joined by dots. sign serialises the claims compactly and signs the
 * encoded header and payload. verifySignature rejects malformed or oversized tokens, a header alg
 * other than HS256 and a bad signature before it parses the payload. verify adds the expiry check
 * on top.
 */
#include "jwt.h"

#include "crypto.h"

#include <QJsonDocument>

namespace tolvan::server {

namespace {
constexpr auto kB64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray b64(const QByteArray &data)
{
    return data.toBase64(kB64);
}
} // namespace

QByteArray Jwt::sign(const QJsonObject &claims) const
{
    static const QByteArray header = b64(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray signingInput =
        header + '.' + b64(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return signingInput + '.' + b64(crypto::hmacSha256(m_secret, signingInput));
}

std::optional<QJsonObject> Jwt::verifySignature(const QByteArray &token) const
{
    // Unpadded base64url only: one token has one spelling.
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3 || token.size() > 8192 || token.contains('='))
        return std::nullopt;
    const auto headerBytes = QByteArray::fromBase64Encoding(parts[0], kB64);
    if (!headerBytes)
        return std::nullopt;
    const QJsonObject header = QJsonDocument::fromJson(*headerBytes).object();
    // Any other alg value, or a missing one, is refused before any signature work, so the header
    // cannot choose the algorithm.
    if (header.value(QLatin1String("alg")).toString() != QLatin1String("HS256"))
        return std::nullopt;
    const QByteArray expected = crypto::hmacSha256(m_secret, parts[0] + '.' + parts[1]);
    const auto signature = QByteArray::fromBase64Encoding(parts[2], kB64);
    if (!signature || !crypto::constantTimeEquals(expected, *signature))
        return std::nullopt;
    const auto payload = QByteArray::fromBase64Encoding(parts[1], kB64);
    if (!payload)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*payload, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::optional<QJsonObject> Jwt::verify(const QByteArray &token, qint64 nowSecs) const
{
    auto claims = verifySignature(token);
    if (!claims)
        return std::nullopt;
    const QJsonValue exp = claims->value(QLatin1String("exp"));
    // A missing exp passes. A present exp must be a number lying strictly after nowSecs, and
    // fractions are truncated: at nowSecs 1000, exp 1000.9 becomes 1000 and is rejected, while exp
    // 1001 passes.
    if (!exp.isUndefined() && (!exp.isDouble() || qint64(exp.toDouble()) <= nowSecs))
        return std::nullopt;
    return claims;
}

} // namespace tolvan::server
