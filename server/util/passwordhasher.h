#pragma once

#include <functional>
#include <QObject>
#include <QString>
#include <QThreadPool>

namespace tolvan::server {

/// Runs the deliberately slow password hashing (Argon2id, tens of milliseconds and 19 MiB each)
/// on worker threads so that the event loop keeps serving requests and realtime delivery
/// meanwhile. The workers see only the texts they are given; every `done` callback runs on this
/// object's thread, never after it is gone. Destruction waits for the hashes still running.
class PasswordHasher : public QObject
{
    Q_OBJECT
public:
    explicit PasswordHasher(QObject *parent = nullptr);
    ~PasswordHasher() override;

    /// `done` gets the encoded hash, or an empty text when hashing failed.
    void hash(const QString &password, std::function<void(const QString &)> done);
    /// `done` gets whether `password` matches `encodedHash`. An empty `encodedHash` (no such
    /// account, or one without a password) is checked against a throwaway hash so that it costs
    /// the same time as a real check, and never matches.
    void verify(const QString &encodedHash, const QString &password,
                std::function<void(bool)> done);

private:
    QThreadPool m_pool;
};

} // namespace tolvan::server
