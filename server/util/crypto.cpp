/*
 * Wraps libsodium and Qt hashing for the service: random bytes and tokens, SHA-256, HMAC-SHA-256,
 * a length-checked constant-time comparison, and Argon2id password hashing and checking in the
 * encoded string form. initialise must succeed before the libsodium-backed functions are called.
 */
#include "crypto.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <sodium.h>

namespace tolvan::server::crypto {

namespace {
// Argon2id cost: 2 passes over 19 MiB, the commonly recommended minimum for interactive sign-in:
// a few tens of milliseconds per hash, spent on PasswordHasher's worker threads.
constexpr unsigned long long kOpsLimit = 2;
constexpr size_t kMemLimit = 19 * 1024 * 1024;
} // namespace

bool initialise()
{
    // sodium_init returns 0 on first success, 1 when already initialised and -1 on failure, so
    // repeated calls also count as success.
    return sodium_init() >= 0;
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(count));
    return bytes;
}

QString randomToken(int byteCount)
{
    // 32 bytes give 43 characters: 256 bits at 6 bits per character, rounded up, with the padding
    // omitted.
    return QString::fromLatin1(randomBytes(byteCount).toBase64(QByteArray::Base64UrlEncoding |
                                                               QByteArray::OmitTrailingEquals));
}

QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &data)
{
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256);
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    // Different lengths return at once, so only the length can show in the timing.
    if (a.size() != b.size())
        return false;
    return sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QString hashPassword(const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, utf8.constData(), quint64(utf8.size()), kOpsLimit, kMemLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    return QString::fromLatin1(out);
}

bool verifyPassword(const QString &encodedHash, const QString &password)
{
    if (encodedHash.isEmpty())
        return false;
    const QByteArray stored = encodedHash.toLatin1();
    const QByteArray utf8 = password.toUtf8();
    return crypto_pwhash_str_verify(stored.constData(), utf8.constData(), quint64(utf8.size())) ==
           0;
}

} // namespace tolvan::server::crypto
