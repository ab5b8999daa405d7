// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

namespace tolvan::host {

/// What the windows of this process tell each other: a block changed, a group was added, the
/// groups were set, a nudge came in, a toast was clicked, a confirmation was opened or answered.
///
/// One per process (the host's). Each `announce…` call reaches every receiver connected at the
/// time of delivery on a later turn of the event loop, the sender's own included and never inside
/// the call; a notice nobody listens to is lost. Each notice is logged (category
/// "tolvan.ui.events") under its event name, e.g. "BLOCK_UPDATED".
class WindowEvents : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void announceBlockUpdated(const QString &userId);
    void announceGroupAdded();
    void announceGroupsUpdated();
    void announceNudgeReceived(const QString &conversationId, const QString &senderId);
    void announceChatNotificationClicked(const QString &senderId);
    /// A confirmation dialog opened for the request `requestId` (empty: a plain alert).
    void announceConfirmationOpened(const QString &requestId);
    /// The confirmation dialog's OK, carrying the answer its opener asked for.
    void announceConfirmationAnswered(const QString &answer);

signals:
    /// "BLOCK_UPDATED": the user blocked or unblocked `userId`.
    void blockUpdated(const QString &userId);
    /// "ADD_GROUP": a contact group was created.
    void groupAdded();
    /// "UPDATE_GROUPS": a contact's groups were set.
    void groupsUpdated();
    /// "NUDGE_RECEIVED": a nudge came in from `senderId` in `conversationId`.
    void nudgeReceived(const QString &conversationId, const QString &senderId);
    /// "chat-notification-clicked": a toast for a message of `senderId` was clicked.
    void chatNotificationClicked(const QString &senderId);
    void confirmationOpened(const QString &requestId);
    void confirmationAnswered(const QString &answer);
};

} // namespace tolvan::host
