#pragma once

#include <QByteArray>
#include <QString>

namespace tolvan::server {

/// Cryptographic helpers of the service: random bytes, hashes, HMAC and password hashing.
namespace crypto {

/// Initialises libsodium; call once before any other function here. Returns false on failure.
bool initialise();

QByteArray randomBytes(int count);
/// Random bytes written as URL-safe Base64 without padding (tokens handed to clients).
QString randomToken(int byteCount = 32);
QByteArray sha256(const QByteArray &data);
QByteArray hmacSha256(const QByteArray &key, const QByteArray &data);
/// Compares two byte strings in time independent of where they differ.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);

/// Argon2id hash in the standard encoded form (algorithm, parameters, salt and hash in one text).
QString hashPassword(const QString &password);
bool verifyPassword(const QString &encodedHash, const QString &password);

} // namespace crypto
} // namespace tolvan::server
