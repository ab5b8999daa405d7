// SPDX-License-Identifier: GPL-3.0-or-later
#include "chattext.h"

namespace tolvan::chat::chattext {

QString lastReceivedLine(const QDateTime &localTime)
{
    const QTime t = localTime.time();
    const QDate d = localTime.date();
    // Converts the 24-hour clock to 12 hours: 00:05 gives 0 % 12 = 0, shown as 12, so "12:05 AM";
    // 13:07 gives 1 and "1:07 PM". Minutes are padded to two digits, while month, day and hour are
    // not.
    int hour = t.hour() % 12;
    if (hour == 0)
        hour = 12;
    // The AM/PM choice reads the original 24-hour hour, not the converted one, so noon (hour 12)
    // is PM and midnight is AM.
    return QStringLiteral("Last message received at %1:%2 %3 on %4/%5/%6.")
        .arg(hour)
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"))
        .arg(d.month())
        .arg(d.day())
        .arg(d.year());
}

QString statusLine(const QJsonObject &lastReceived)
{
    if (lastReceived.isEmpty())
        return QStringLiteral("No messages received yet.");
    // The time is parsed as ISO with milliseconds first, then as plain ISO. A value that fits
    // neither gives the same text as having no message.
    QDateTime at = QDateTime::fromString(lastReceived.value(QLatin1String("createdAt")).toString(), Qt::ISODateWithMs);
    if (!at.isValid())
        at = QDateTime::fromString(lastReceived.value(QLatin1String("createdAt")).toString(), Qt::ISODate);
    if (!at.isValid())
        return QStringLiteral("No messages received yet.");
    // The stored time is shown in the machine's local zone.
    return lastReceivedLine(at.toLocalTime());
}

QString typingText(const QStringList &names)
{
    if (names.isEmpty())
        return {};
    if (names.size() == 1)
        return names.first() + QStringLiteral(" is typing...");
    if (names.size() == 2)
        return names.at(0) + QStringLiteral(" and ") + names.at(1) + QStringLiteral(" are typing...");
    // Three or more typing names collapse into one generic line.
    return QStringLiteral("Multiple people are typing...");
}

QString presenceBanner(const QString &displayName, const QString &presenceStatus)
{
    if (presenceStatus == QLatin1String("online"))
        return {};
    // "offline" and "appear_offline" give the same banner.
    if (presenceStatus == QLatin1String("offline") || presenceStatus == QLatin1String("appear_offline"))
        return displayName +
               QStringLiteral(" appears to be offline. Messages you send will be delivered when they sign in.");
    // Any other status is appended as it stands; for example "busy" ends the banner with "set to
    // busy".
    return displayName + QStringLiteral(" may not reply because his or her status is set to ") + presenceStatus;
}

QString callTooltip(bool video, bool canCall, bool inCall, bool blocked, bool offline)
{
    // The checks run in order: being able to call, an existing call, a block, then offline. When
    // none of them holds, the start text is shown again.
    if (canCall)
        return video ? QStringLiteral("Start video call") : QStringLiteral("Start voice call");
    if (inCall)
        return QStringLiteral("You are already in a call");
    if (blocked)
        return QStringLiteral("Cannot call blocked contact");
    if (offline)
        return QStringLiteral("Contact is offline");
    return video ? QStringLiteral("Start video call") : QStringLiteral("Start voice call");
}

QString participantNames(const QJsonArray &others)
{
    QStringList names;
    for (const QJsonValue &p : others) {
        const QJsonObject o = p.toObject();
        const QString name = o.value(QLatin1String("displayName")).toString();
        // A participant with neither name still adds an empty entry, so the result can hold ", ,
        // ".
        names.append(name.isEmpty() ? o.value(QLatin1String("username")).toString() : name);
    }
    return names.join(QStringLiteral(", "));
}

} // namespace tolvan::chat::chattext
