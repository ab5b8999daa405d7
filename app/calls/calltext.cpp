// SPDX-License-Identifier: GPL-3.0-or-later
#include "calltext.h"

#include <QStringList>

namespace tolvan::chat::calltext {

namespace {
// Case-sensitive substring test that stops at the first needle found; an empty needle list gives
// false.
bool containsAny(const QString &text, std::initializer_list<const char *> needles)
{
    for (const char *n : needles)
        if (text.contains(QLatin1String(n)))
            return true;
    return false;
}

// Ids may arrive as JSON strings or numbers, so a number such as 42 becomes "42"; null, bool,
// array and object values give an empty string.
QString textOf(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble());
    return {};
}
} // namespace

QString placeCallError(const QString &error, bool video)
{
    // An empty error from the service is replaced by a generic message before the checks below
    // look at it.
    const QString text = error.isEmpty() ? QStringLiteral("Failed to initiate call") : error;
    // The voice and video checks run before the busy check, so a text holding both "Permission
    // denied" and "USER_BUSY" gets the permission message. A voice call matching only "camera"
    // falls through to the later checks.
    if (!video && containsAny(text, {"Permission denied", "NotAllowedError", "microphone"}))
        return QStringLiteral(
            "Microphone access is required. Please grant permissions and try again.");
    if (video &&
        containsAny(text, {"Permission denied", "NotAllowedError", "camera", "microphone"}))
        return QStringLiteral(
            "Camera and microphone access is required. Please grant permissions and try again.");
    // Reached only when no permission needle matched for this call type.
    if (containsAny(text, {"User is currently on another call", "USER_BUSY"}))
        return QStringLiteral(
            "You or your contact is currently on another call. Please try again later.");
    // Any other error is shown as given.
    return text;
}

bool isSignalForUser(const QJsonObject &payload, const QString &selfId)
{
    // A numeric targetUserId such as 7 still matches the selfId "7" through textOf.
    const QString target = textOf(payload.value(QLatin1String("targetUserId")));
    // A signal with no target, or an empty one, counts as meant for every user.
    return target.isEmpty() || target == selfId;
}

QString durationText(int seconds)
{
    // Negative input clamps to zero. Minutes are not padded and not folded into hours: 125 gives
    // "2:05", and 3600 gives "60:00".
    seconds = std::max(0, seconds);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QVariantMap callLine(const QJsonObject &message, const QString &selfId, const QString &callerName)
{
    const QJsonObject metadata = message.value(QLatin1String("metadata")).toObject();
    const QString status = metadata.value(QLatin1String("status")).toString();
    const QString callType = metadata.value(QLatin1String("callType")).toString();
    const QString callId = textOf(metadata.value(QLatin1String("callId")));
    const QString senderId = textOf(message.value(QLatin1String("senderId")));
    const QString conversationId = textOf(message.value(QLatin1String("conversationId")));
    const bool video = callType == QLatin1String("video");
    const QString lower = video ? QStringLiteral("video") : QStringLiteral("voice");
    const QString upper = video ? QStringLiteral("Video") : QStringLiteral("Voice");
    const QString name = callerName.isEmpty() ? QStringLiteral("unknown") : callerName;
    // With an empty selfId the user is never the caller, even when senderId is also empty.
    const bool isCaller = !selfId.isEmpty() && senderId == selfId;

    QVariantMap line{
        {QStringLiteral("status"), status},
        {QStringLiteral("callId"), callId},
        {QStringLiteral("callType"), video ? QStringLiteral("video") : QStringLiteral("voice")},
        {QStringLiteral("isCaller"), isCaller},
        {QStringLiteral("banner"), false},
        {QStringLiteral("actions"), QStringList()}};
    // A banner needs a live status plus sender, conversation and call ids. A live line missing any
    // of them falls through to the plain texts below, and so gets no actions.
    const bool live = status == QLatin1String("ringing") || status == QLatin1String("active");
    if (live && !senderId.isEmpty() && !conversationId.isEmpty() && !callId.isEmpty()) {
        line[QStringLiteral("banner")] = true;
        line[QStringLiteral("color")] = QStringLiteral("blue");
        if (status == QLatin1String("active")) {
            line[QStringLiteral("text")] = upper + QStringLiteral(" call in progress...");
            line[QStringLiteral("actions")] = QStringList{QStringLiteral("end")};
        } else {
            // The name slot is filled for the caller too, e.g. "Calling... video call from
            // unknown" when callerName is empty.
            line[QStringLiteral("text")] =
                QStringLiteral("%1 %2 call from %3")
                    .arg(isCaller ? QStringLiteral("Calling...") : QStringLiteral("Incoming"),
                         lower, name);
            // The caller can only cancel a ringing call; the callee gets accept and decline.
            line[QStringLiteral("actions")] =
                isCaller ? QStringList{QStringLiteral("cancel")}
                         : QStringList{QStringLiteral("accept"), QStringLiteral("decline")};
        }
        return line;
    }
    QString text;
    QString color = QStringLiteral("blue");
    if (status == QLatin1String("completed")) {
        text = upper + QStringLiteral(" call");
        const QJsonValue duration = metadata.value(QLatin1String("durationSeconds"));
        // The duration is appended only when it is a number and is truncated: 65.9 gives " -
        // 1:05".
        if (duration.isDouble())
            text += QStringLiteral(" - ") + durationText(int(duration.toDouble()));
    } else if (status == QLatin1String("declined")) {
        color = QStringLiteral("red");
        text = isCaller ? upper + QStringLiteral(" call declined")
                        : QStringLiteral("Declined %1 call from %2").arg(lower, name);
    } else if (status == QLatin1String("missed")) {
        color = QStringLiteral("red");
        text = QStringLiteral("Missed %1 call from %2").arg(lower, name);
    } else if (status == QLatin1String("active")) {
        text = upper + QStringLiteral(" call in progress...");
    } else {
        color = QStringLiteral("grey");
        text = message.value(QLatin1String("content")).toString();
    }
    line[QStringLiteral("text")] = text;
    line[QStringLiteral("color")] = color;
    return line;
}

QString iceLabel(const QString &state)
{
    // iceColor groups the states the same way; a state added here needs its colour there too.
    if (state == QLatin1String("connected") || state == QLatin1String("completed"))
        return QStringLiteral("Connected");
    if (state == QLatin1String("checking") || state == QLatin1String("new"))
        return QStringLiteral("Connecting...");
    if (state == QLatin1String("disconnected"))
        return QStringLiteral("Disconnected");
    if (state == QLatin1String("failed") || state == QLatin1String("closed"))
        return QStringLiteral("Failed");
    return QStringLiteral("Unknown");
}

QString iceColor(const QString &state)
{
    // Colours follow the label groups: green connected, orange connecting, dark orange
    // disconnected, red failed, grey unknown.
    if (state == QLatin1String("connected") || state == QLatin1String("completed"))
        return QStringLiteral("#00AA00");
    if (state == QLatin1String("checking") || state == QLatin1String("new"))
        return QStringLiteral("#FFA500");
    if (state == QLatin1String("disconnected"))
        return QStringLiteral("#FF6600");
    if (state == QLatin1String("failed") || state == QLatin1String("closed"))
        return QStringLiteral("#FF0000");
    return QStringLiteral("#999999");
}

} // namespace tolvan::chat::calltext
