#include "signinlimiter.h"

namespace tolvan::server {

qint64 SignInLimiter::retryAfter(const QString &key, qint64 nowSecs) const
{
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend() || it->failures < m_max)
        return 0;
    const qint64 remaining = it->windowStart + m_window - nowSecs;
    return remaining > 0 ? remaining : 0;
}

int SignInLimiter::failures(const QString &key, qint64 nowSecs) const
{
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend() || it->windowStart + m_window <= nowSecs)
        return 0;
    return it->failures;
}

void SignInLimiter::recordFailure(const QString &key, qint64 nowSecs)
{
    if (m_entries.size() > 100000) {
        // Drop windows that have ended so the table cannot grow without bound.
        for (auto it = m_entries.begin(); it != m_entries.end();)
            it = it->windowStart + m_window <= nowSecs ? m_entries.erase(it) : std::next(it);
    }
    Entry &entry = m_entries[key];
    if (entry.windowStart + m_window <= nowSecs) {
        entry.windowStart = nowSecs;
        entry.failures = 0;
    }
    ++entry.failures;
}

} // namespace tolvan::server
