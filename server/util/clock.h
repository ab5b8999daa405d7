#pragma once

#include <QDateTime>
#include <QString>

namespace tolvan::server {

/// Times as the service stores and sends them: ISO 8601 in UTC with milliseconds.
inline QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}
inline QString nowIso() { return isoTime(QDateTime::currentDateTimeUtc()); }
inline qint64 nowSecs() { return QDateTime::currentSecsSinceEpoch(); }

} // namespace tolvan::server
