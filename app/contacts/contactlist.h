// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "contactlistmodel.h"
#include "groupreorder.h"

#include <functional>
#include <memory>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tolvan::client {
class ClientCore;
class ContactGroups;
class Contacts;
class ContactsLiveUpdates;
class PendingRequestsModel;
class Query;
class WindowLauncher;
} // namespace tolvan::client

namespace tolvan::windows {

Q_DECLARE_LOGGING_CATEGORY(lcContactList)

/// The "Contacts" tab of the signed-in screen while it is shown: the grouped contact list and
/// what its gestures do. Made with the tab and dropped with it, taking along its lists, realtime
/// subscriptions, the pending request feed and the toast-click listener.
///
/// Sources: the accepted and blocked contacts, the pending requests, the custom groups and their
/// members, the bots and the unread counts, all from the window's query cache; any change redraws
/// the model. Gestures: open a chat (double-click), block, unblock, remove, add to a group, accept
/// and decline requests, rename a group in place, delete a group after confirmation, reorder
/// groups (through `reorder`), and open the chat of a clicked toast.
class ContactList : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvan::client::ClientCore *core READ core WRITE setCore NOTIFY coreChanged)
    Q_PROPERTY(tolvan::windows::ContactListModel *model READ model CONSTANT)
    Q_PROPERTY(tolvan::windows::GroupReorder *reorder READ reorder CONSTANT)
    /// The group whose title is being edited; empty when none.
    Q_PROPERTY(QString renamingGroupId READ renamingGroupId NOTIFY renameChanged)
    Q_PROPERTY(QString renameText READ renameText NOTIFY renameChanged)
    /// Why the last commit was refused; empty when it was not.
    Q_PROPERTY(QString renameError READ renameError NOTIFY renameChanged)
    Q_PROPERTY(int maxGroupNameLength READ maxGroupNameLength CONSTANT)
public:
    static constexpr int kMaxGroupNameLength = 50;

    explicit ContactList(QObject *parent = nullptr);
    ~ContactList() override;

    client::ClientCore *core() const { return m_core; }
    void setCore(client::ClientCore *core);
    ContactListModel *model() { return &m_model; }
    GroupReorder *reorder() { return &m_reorder; }
    int maxGroupNameLength() const { return kMaxGroupNameLength; }

    /// The unread counts by sender, kept by the conversations feature.
    static QJsonArray unreadCountsKey() { return QJsonArray{QStringLiteral("unreadCounts")}; }

    /// Reads every source again now (changes are otherwise gathered and applied once per turn
    /// of the event loop).
    void refreshNow();

    // Rows.
    Q_INVOKABLE void openChat(const QString &userId, const QString &name);
    Q_INVOKABLE void openAddContact();
    Q_INVOKABLE void addToGroup(const QString &contactId, const QString &contactName);
    Q_INVOKABLE void removeContact(const QString &contactId, const QString &contactName);
    Q_INVOKABLE void block(const QString &contactId, const QString &userId);
    Q_INVOKABLE void unblock(const QString &contactId, const QString &userId);
    Q_INVOKABLE void accept(const QString &requestId);
    Q_INVOKABLE void decline(const QString &requestId);
    /// What a clicked toast asks for: the chat with that sender.
    Q_INVOKABLE void openChatFromNotification(const QString &senderId);

    // Groups.
    QString renamingGroupId() const { return m_renamingId; }
    QString renameText() const { return m_renameText; }
    QString renameError() const { return m_renameError; }
    Q_INVOKABLE void startRename(const QString &groupId);
    /// An edit of the field; refused (false) when it would make the text longer than the limit.
    Q_INVOKABLE bool editRename(const QString &text);
    /// Enter or leaving the field.
    Q_INVOKABLE void commitRename();
    /// Escape: the old name stays.
    Q_INVOKABLE void cancelRename();
    /// Asks for confirmation, then deletes the group; a newer request replaces an open one.
    Q_INVOKABLE void deleteGroup(const QString &groupId);

    client::ContactGroups *groups() const { return m_groups; }
    client::PendingRequestsModel *pendingRequests() const { return m_pending; }
    client::WindowLauncher *launcher() const { return m_launcher.get(); }

signals:
    void coreChanged();
    void renameChanged();

private:
    void teardown();
    void scheduleRefresh();
    QString groupName(const QString &groupId) const;
    void endRename();
    void answerRequest(const QString &requestId, bool accept);

    QPointer<client::ClientCore> m_core;
    ContactListModel m_model;
    GroupReorder m_reorder;
    std::unique_ptr<client::WindowLauncher> m_launcher;
    client::Contacts *m_contacts = nullptr;
    client::ContactGroups *m_groups = nullptr;
    client::PendingRequestsModel *m_pending = nullptr;
    client::ContactsLiveUpdates *m_live = nullptr;
    client::Query *m_bots = nullptr;
    QMetaObject::Connection m_toastClicks;
    bool m_refreshQueued = false;

    QString m_renamingId;
    QString m_renameText;
    QString m_renameError;
    bool m_renameInFlight = false;
};

} // namespace tolvan::windows
