#pragma once

#include <QHash>
#include <QString>

namespace tolvan::server {

/// Counts failed sign-ins per key (an e-mail address or a client address) in a sliding window and
/// says when a key must wait. Successful sign-ins clear the e-mail's count.
class SignInLimiter
{
public:
    SignInLimiter(int maxFailures, qint64 windowSecs) : m_max(maxFailures), m_window(windowSecs) {}

    /// Seconds the key must still wait, or 0 when it may try.
    qint64 retryAfter(const QString &key, qint64 nowSecs) const;
    /// Failures of the key in its current window (0 once the window has ended).
    int failures(const QString &key, qint64 nowSecs) const;
    int maxFailures() const { return m_max; }
    void recordFailure(const QString &key, qint64 nowSecs);
    void reset(const QString &key) { m_entries.remove(key); }

private:
    struct Entry
    {
        qint64 windowStart = 0;
        int failures = 0;
    };
    int m_max;
    qint64 m_window;
    QHash<QString, Entry> m_entries;
};

} // namespace tolvan::server
