#include "passwordhasher.h"

#include "crypto.h"

#include <QMetaObject>

namespace tolvan::server {

namespace {
// Made once, on first need, by whichever worker gets there first (static initialisation is
// thread-safe).
const QString &throwawayHash()
{
    static const QString hash = crypto::hashPassword(crypto::randomToken(16));
    return hash;
}
} // namespace

PasswordHasher::PasswordHasher(QObject *parent) : QObject(parent)
{
    m_pool.setObjectName(QStringLiteral("password-hashing"));
}

PasswordHasher::~PasswordHasher()
{
    // Callbacks of hashes that finish now are posted to this object and dropped with it.
    m_pool.waitForDone();
}

void PasswordHasher::hash(const QString &password, std::function<void(const QString &)> done)
{
    m_pool.start([this, password, done = std::move(done)]() mutable {
        QString encoded = crypto::hashPassword(password);
        QMetaObject::invokeMethod(
            this, [done = std::move(done), encoded = std::move(encoded)] { done(encoded); },
            Qt::QueuedConnection);
    });
}

void PasswordHasher::verify(const QString &encodedHash, const QString &password,
                            std::function<void(bool)> done)
{
    m_pool.start([this, encodedHash, password, done = std::move(done)]() mutable {
        bool valid = false;
        if (encodedHash.isEmpty())
            crypto::verifyPassword(throwawayHash(), password);
        else
            valid = crypto::verifyPassword(encodedHash, password);
        QMetaObject::invokeMethod(
            this, [done = std::move(done), valid] { done(valid); }, Qt::QueuedConnection);
    });
}

} // namespace tolvan::server
