// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tolvan::chat {

/// The chat window's texts and layout rules, as plain functions.
namespace chattext {

/// "Last message received at 12:05 AM on 1/3/2025." for that local time.
QString lastReceivedLine(const QDateTime &localTime);
/// The status line: "No messages received yet." without a last received message.
QString statusLine(const QJsonObject &lastReceived);
/// "{name} is typing...", "{a} and {b} are typing...", "Multiple people are typing...", or empty.
QString typingText(const QStringList &names);
/// The presence banner for the contact's status; empty for "online".
QString presenceBanner(const QString &displayName, const QString &presenceStatus);
/// Tooltip of the Webcam (video) or Audio button.
QString callTooltip(bool video, bool canCall, bool inCall, bool blocked, bool offline);

/// Minimum window widths for the toolbar buttons and the display-picture column.
constexpr int kInviteMinWidth = 346;  // Invite, Send Files, Webcam
constexpr int kAudioMinWidth = 388;
constexpr int kGamesMinWidth = 470;   // also the display-picture column

/// The other participants' names ("displayName", else "username") joined with ", ".
QString participantNames(const QJsonArray &others);

} // namespace chattext
} // namespace tolvan::chat
