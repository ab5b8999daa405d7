// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowevents.h"

#include <QLoggingCategory>
#include <QMetaObject>

namespace tolvan::host {

namespace {

// All notices are logged under this category at debug level.
Q_LOGGING_CATEGORY(lcEvents, "tolvan.ui.events")

/// Emits on the next turn of this object's loop, so no receiver runs inside the announcement.
template <class Emit>
void later(WindowEvents *events, const char *name, const QString &detail, Emit emitIt)
{
    // The log line is written at announce time, before delivery, even if nobody is connected.
    qCDebug(lcEvents).noquote() << name << detail;
    // The emit is queued to this object's thread. The lambdas hold copies of their arguments, so
    // these values outlive the caller's references.
    QMetaObject::invokeMethod(events, std::move(emitIt), Qt::QueuedConnection);
}

} // namespace

void WindowEvents::announceBlockUpdated(const QString &userId)
{
    later(this, "BLOCK_UPDATED", userId, [this, userId] { emit blockUpdated(userId); });
}

void WindowEvents::announceGroupAdded()
{
    later(this, "ADD_GROUP", {}, [this] { emit groupAdded(); });
}

void WindowEvents::announceGroupsUpdated()
{
    later(this, "UPDATE_GROUPS", {}, [this] { emit groupsUpdated(); });
}

void WindowEvents::announceNudgeReceived(const QString &conversationId, const QString &senderId)
{
    // The logged detail joins both ids with a space, for example "c1 u2".
    later(this, "NUDGE_RECEIVED", conversationId + u' ' + senderId,
          [this, conversationId, senderId] { emit nudgeReceived(conversationId, senderId); });
}

void WindowEvents::announceChatNotificationClicked(const QString &senderId)
{
    later(this, "chat-notification-clicked", senderId,
          [this, senderId] { emit chatNotificationClicked(senderId); });
}

void WindowEvents::announceConfirmationOpened(const QString &requestId)
{
    later(this, "confirmation-dialog-opened", requestId,
          [this, requestId] { emit confirmationOpened(requestId); });
}

void WindowEvents::announceConfirmationAnswered(const QString &answer)
{
    later(this, "confirmation-answered", answer,
          [this, answer] { emit confirmationAnswered(answer); });
}

} // namespace tolvan::host
