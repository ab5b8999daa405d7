// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

// The texts and small decisions of calls, kept apart from the objects that use them.
namespace tolvan::chat::calltext {

/// The error line shown when placing a call fails with `error` (empty: the generic failure).
QString placeCallError(const QString &error, bool video);

/// Whether a received signal payload is for `selfId`: one without a target is for every party.
bool isSignalForUser(const QJsonObject &payload, const QString &selfId);

/// "2:05" for 125 seconds.
QString durationText(int seconds);

/// The call line of a call message as the message list draws it, for the signed-in user
/// `selfId` and the caller's display name (empty: unknown):
///   banner: the call is ringing or going on and everything needed to act on it is known;
///   text, color ("blue", "red" or "grey"), status, callId, callType, isCaller;
///   actions: the buttons a banner offers ("accept", "decline", "cancel", "end").
QVariantMap callLine(const QJsonObject &message, const QString &selfId, const QString &callerName);

/// The label and colour of a connectivity state as the contact's frame shows it.
QString iceLabel(const QString &state);
QString iceColor(const QString &state);

} // namespace tolvan::chat::calltext
