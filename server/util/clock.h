#pragma once

#include <algorithm>
#include <QDateTime>
#include <QString>

namespace tolvan::server {

/// Times as the service stores and sends them: ISO 8601 in UTC with milliseconds.
inline QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}
inline QString nowIso()
{
    return isoTime(QDateTime::currentDateTimeUtc());
}
inline qint64 nowSecs()
{
    return QDateTime::currentSecsSinceEpoch();
}

/// A strictly increasing number for ordering rows written by this process: the current time in
/// microseconds, or one more than the last value when the clock has not moved on.
inline qint64 nextSequence()
{
    static qint64 last = 0;
    last = std::max(last + 1, QDateTime::currentMSecsSinceEpoch() * 1000);
    return last;
}

} // namespace tolvan::server
