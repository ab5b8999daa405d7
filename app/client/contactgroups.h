// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "async.h"
#include "querycache.h"
#include "realtimechannel.h"

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tolvan::host {
class WindowEvents;
}

namespace tolvan::client {

class ClientCore;
class CurrentUserWatch;
class Query;

/// A group's new place in the list.
struct GroupOrder
{
    QString groupId;
    int displayOrder = 0;
};

/// The rows of the cache entry `contact-groups`, "list" as they stand, for views.
/// Roles: groupId, name, displayOrder, updatedAt, group (the whole record).
class ContactGroupListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by ContactGroups")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role { GroupIdRole = Qt::UserRole + 1, NameRole, DisplayOrderRole, UpdatedAtRole, GroupRole };

    explicit ContactGroupListModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QJsonArray groups() const { return m_groups; }
    void setGroups(const QJsonArray &groups);

signals:
    void countChanged();

private:
    QJsonArray m_groups;
};

/// The user's contact groups and memberships in one window: the service operations, the cache
/// entries `contact-groups`, "list" (the groups) and `contact-group-memberships` (group id → the
/// contact ids in it), the changes the windows make, and the live updates.
///
/// Rename, delete and reorder change the list at once and put it back if the service refuses;
/// the list is fetched again afterwards either way. Creating appends the new group once the service
/// has made it; setting a contact's groups refreshes groups and memberships. While a user is
/// signed in, row changes of the user's groups ("contact-groups-realtime") and of any membership
/// ("contact-group-memberships-realtime") refresh the entries. Given the window's application
/// events, "ADD_GROUP" refreshes the groups and "UPDATE_GROUPS" groups and memberships.
class ContactGroups : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the window's page")
    Q_PROPERTY(tolvan::client::ContactGroupListModel *groups READ groups CONSTANT)
    /// Group id → list of contact ids. A group without members has no key.
    Q_PROPERTY(QVariantMap memberships READ memberships NOTIFY membershipsChanged)
    /// No group list yet and none has failed.
    Q_PROPERTY(bool groupsLoading READ groupsLoading NOTIFY groupsStateChanged)
    Q_PROPERTY(QString groupsError READ groupsError NOTIFY groupsStateChanged)
public:
    ContactGroups(ClientCore *core, host::WindowEvents *events = nullptr,
                  QObject *parent = nullptr);
    ~ContactGroups() override;

    static QueryKey groupsKey() { return QueryKey{QStringLiteral("contact-groups")}; }
    static QueryKey listKey() { return QueryKey{QStringLiteral("contact-groups"), QStringLiteral("list")}; }
    static QueryKey membershipsKey() { return QueryKey{QStringLiteral("contact-group-memberships")}; }

    // Service operations.
    QFuture<Result<QJsonObject>> createContactGroup(const QJsonObject &fields);
    QFuture<Result<QJsonArray>> getContactGroups();
    QFuture<Result<QJsonObject>> updateContactGroup(const QString &groupId, const QJsonObject &fields);
    QFuture<Status> deleteContactGroup(const QString &groupId);
    QFuture<Result<QJsonArray>> reorderContactGroups(const QList<GroupOrder> &orders);
    /// The complete set of groups the contact is to be in; groups not listed lose it.
    QFuture<Result<QJsonArray>> setContactGroups(const QString &contactId, const QStringList &groupIds);
    QFuture<Result<QJsonArray>> getGroupMemberships();

    /// {groupId, contactId} pairs folded, in the order given, into group id → contact ids.
    static QJsonObject foldMemberships(const QJsonArray &pairs);
    /// `groups` sorted by `displayOrder`, ascending; equal places keep their order.
    static QJsonArray sortedByOrder(QJsonArray groups);

    // Changes.
    /// Creates the group and appends the service's record to the list.
    QFuture<Result<QJsonObject>> createGroup(const QJsonObject &fields);
    QFuture<Status> updateGroup(const QString &groupId, const QJsonObject &fields);
    QFuture<Status> renameGroup(const QString &groupId, const QString &name)
    {
        return updateGroup(groupId, QJsonObject{{QStringLiteral("name"), name}});
    }
    QFuture<Status> deleteGroup(const QString &groupId);
    QFuture<Status> reorderGroups(const QList<GroupOrder> &orders);
    /// The groups in the order the user left them, placed 0, 1, 2, …
    QFuture<Status> moveGroups(const QStringList &groupIdsInOrder);
    QFuture<Status> setGroupsOfContact(const QString &contactId, const QStringList &groupIds);

    QueryFetcher groupsFetcher();
    QueryFetcher membershipsFetcher();

    ContactGroupListModel *groups() const { return m_model; }
    QVariantMap memberships() const { return m_memberships.toVariantMap(); }
    QJsonObject membershipMap() const { return m_memberships; }
    bool groupsLoading() const;
    QString groupsError() const;
    /// Whether the memberships have been fetched (or set) at least once.
    bool membershipsLoaded() const;
    RealtimeChannel *groupsChannel() const { return m_groupsChannel; }
    RealtimeChannel *membershipsChannel() const { return m_membershipsChannel; }

signals:
    void membershipsChanged();
    void groupsStateChanged();

private:
    QFuture<Status> optimistic(const std::function<QJsonArray(const QJsonArray &)> &apply,
                               const std::function<QFuture<QueryResult>()> &call, const QString &failureLog);
    void restart(const QString &userId);
    void closeChannels();
    void onGroupsQuery();
    void onMembershipsQuery();

    QPointer<ClientCore> m_core;
    CurrentUserWatch *m_user = nullptr;
    Query *m_groupsQuery = nullptr;
    Query *m_membershipsQuery = nullptr;
    ContactGroupListModel *m_model = nullptr;
    QJsonObject m_memberships;
    bool m_membershipsSeen = false;
    QPointer<RealtimeChannel> m_groupsChannel;
    QPointer<RealtimeChannel> m_membershipsChannel;
};

} // namespace tolvan::client
