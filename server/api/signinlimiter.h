#pragma once

#include <QString>

namespace tolvan::server {

class Database;

/// Counts failed sign-ins per key (an e-mail address or a client address) in a fixed window and
/// says when a key must wait. Successful sign-ins clear the e-mail's count. The counts live in the
/// database (`signin_failures`), so every instance on it applies the same limit.
class SignInLimiter
{
public:
    SignInLimiter(Database &db, int maxFailures, qint64 windowSecs)
        : m_db(db), m_max(maxFailures), m_window(windowSecs)
    {
    }

    /// Seconds the key must still wait, or 0 when it may try.
    qint64 retryAfter(const QString &key, qint64 nowSecs) const;
    /// Failures of the key in its current window (0 once the window has ended).
    int failures(const QString &key, qint64 nowSecs) const;
    int maxFailures() const { return m_max; }
    void recordFailure(const QString &key, qint64 nowSecs);
    void reset(const QString &key);

private:
    struct Entry
    {
        qint64 windowStart = 0;
        int failures = 0;
    };
    Entry entry(const QString &key) const;

    Database &m_db;
    int m_max;
    qint64 m_window;
    int m_recorded = 0;
};

} // namespace tolvan::server
