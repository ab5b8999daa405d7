/*
 * Enforces a fixed-window limit on failed sign-ins using one database row per key, so the count is
 * shared by every instance on the same database. A failure upserts the row in a single statement,
 * and reads turn that row into a wait time or a count. Storage errors are logged and otherwise
 * ignored: a failed read counts as no failures.
 */
#include "signinlimiter.h"

#include "../storage/database.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLimiter, "tolvan.signin")

namespace tolvan::server {

// The stored numbers come back as JSON doubles and are cast back. A missing row or a database
// error gives the zero Entry.
SignInLimiter::Entry SignInLimiter::entry(const QString &key) const
{
    try {
        const auto row = m_db.selectOne(QStringLiteral("SELECT window_start, failures FROM "
                                                       "signin_failures WHERE limit_key = ?"),
                                        {key});
        if (row)
            return Entry{qint64(row->value(QLatin1String("window_start")).toDouble()),
                         int(row->value(QLatin1String("failures")).toDouble())};
    } catch (const DatabaseError &) {
        // The sign-in itself needs storage and fails with it.
        qCWarning(lcLimiter) << "Failed to read a sign-in failure count";
    }
    return {};
}

qint64 SignInLimiter::retryAfter(const QString &key, qint64 nowSecs) const
{
    const Entry e = entry(key);
    if (e.failures < m_max)
        return 0;
    // Example: with a window of 900, windowStart 1000 and now 1300, the wait is 600. Once the
    // window has ended the result is clamped to 0.
    const qint64 remaining = e.windowStart + m_window - nowSecs;
    return remaining > 0 ? remaining : 0;
}

int SignInLimiter::failures(const QString &key, qint64 nowSecs) const
{
    const Entry e = entry(key);
    if (e.windowStart + m_window <= nowSecs)
        return 0;
    return e.failures;
}

// Example: with a window of 900 and an existing start of 1000, a failure at 1950 resets the count
// to 1 and the start to 1950, because 1000 + 900 <= 1950. Placeholders bind in order.
void SignInLimiter::recordFailure(const QString &key, qint64 nowSecs)
{
    try {
        // One statement, so failures counted by several instances at once all count; a window
        // that has ended starts again at this failure.
        m_db.exec(
            QStringLiteral("INSERT INTO signin_failures (limit_key, window_start, failures) "
                           "VALUES (?, ?, 1) ON CONFLICT (limit_key) DO UPDATE SET "
                           "failures = CASE WHEN signin_failures.window_start + ? <= ? THEN 1 "
                           "ELSE signin_failures.failures + 1 END, "
                           "window_start = CASE WHEN signin_failures.window_start + ? <= ? THEN ? "
                           "ELSE signin_failures.window_start END"),
            {key, nowSecs, m_window, nowSecs, m_window, nowSecs, nowSecs});
        // Windows that have ended are removed now and then, so the table cannot grow unbounded.
        if (++m_recorded % 1000 == 0)
            m_db.exec(QStringLiteral("DELETE FROM signin_failures WHERE window_start <= ?"),
                      {nowSecs - m_window});
    } catch (const DatabaseError &) {
        // The failure is only logged, so the sign-in proceeds without the failure being counted.
        qCWarning(lcLimiter) << "Failed to count a failed sign-in";
    }
}

// Called after a successful sign-in; deleting the row also ends any wait for that key.
void SignInLimiter::reset(const QString &key)
{
    try {
        m_db.exec(QStringLiteral("DELETE FROM signin_failures WHERE limit_key = ?"), {key});
    } catch (const DatabaseError &) {
        qCWarning(lcLimiter) << "Failed to clear a sign-in failure count";
    }
}

} // namespace tolvan::server
