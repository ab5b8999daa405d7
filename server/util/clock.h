#pragma once

#include <algorithm>
#include <cstdio>
#include <QDateTime>
#include <QString>

namespace tolvan::server {

/// Times as the service stores and sends them: ISO 8601 in UTC with milliseconds.
inline QString isoTime(const QDateTime &time)
{
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    const QTime clock = utc.time();
    if (!date.isValid() || !clock.isValid() || date.year() < 1 || date.year() > 9999)
        return utc.toString(Qt::ISODateWithMs);
    // The same text as Qt::ISODateWithMs ("2026-12-14T23:15:02.123Z") without its general
    // formatter, which showed in profiles of the message path.
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                                     date.year(), date.month(), date.day(), clock.hour(),
                                     clock.minute(), clock.second(), clock.msec());
    return QString::fromLatin1(text, length);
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
