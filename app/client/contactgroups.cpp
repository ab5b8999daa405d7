// SPDX-License-Identifier: GPL-3.0-or-later
#include "contactgroups.h"

#include "clientcore.h"
#include "contacts.h"
#include "currentuserwatch.h"
#include "query.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "serviceresult.h"
#include "windowevents.h"

#include <algorithm>
#include <QDateTime>
#include <QJsonDocument>

namespace tolvan::client {

namespace {

// Renders a notice as one line of JSON text so it fits on a single log line.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Ids can arrive as JSON numbers or as strings. Numbers become integer text, so 42 and "42" both
// give "42" and compare equal. Null or any other kind gives an empty string.
QString idText(const QJsonValue &value)
{
    return value.isDouble() ? QString::number(value.toInteger()) : value.toString();
}

// A value that is not an object, or has no "id", gives an empty id. Such a group matches only an
// empty id.
QString groupIdOf(const QJsonValue &group) { return idText(group.toObject().value(QLatin1String("id"))); }

// On success the array is wrapped as the query's JSON value. On failure the error text is carried
// over unchanged.
QueryResult toQueryResult(const Result<QJsonArray> &list)
{
    return list ? QueryResult(QJsonValue(*list)) : QueryResult(fail(list.error()));
}

} // namespace

// --- ContactGroupListModel ---

int ContactGroupListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_groups.size());
}

QVariant ContactGroupListModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes and rows out of range, so the row lookup below stays within
    // m_groups.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QJsonObject group = m_groups.at(index.row()).toObject();
    switch (role) {
    case GroupIdRole:
        return groupIdOf(group);
    // DisplayRole and NameRole both answer with the group's name. A missing name gives an empty
    // string.
    case Qt::DisplayRole:
    case NameRole:
        return group.value(QLatin1String("name")).toString();
    case DisplayOrderRole:
        // A group without a display order reads as 0.
        return group.value(QLatin1String("displayOrder")).toDouble();
    case UpdatedAtRole:
        return group.value(QLatin1String("updatedAt")).toString();
    case GroupRole:
        // The whole group as a map, for delegates that need fields the other roles do not cover.
        return group.toVariantMap();
    }
    return {};
}

QHash<int, QByteArray> ContactGroupListModel::roleNames() const
{
    // The names QML delegates use to reach each role.
    return {{GroupIdRole, "groupId"},
            {NameRole, "name"},
            {DisplayOrderRole, "displayOrder"},
            {UpdatedAtRole, "updatedAt"},
            {GroupRole, "group"}};
}

void ContactGroupListModel::setGroups(const QJsonArray &groups)
{
    // An identical list changes nothing, so views keep their place and selection.
    if (groups == m_groups)
        return;
    // A same-size change, such as a rename among 3 groups, still resets the model but emits no
    // countChanged.
    const bool countChanges = groups.size() != m_groups.size();
    beginResetModel();
    m_groups = groups;
    endResetModel();
    if (countChanges)
        emit countChanged();
}

// --- ContactGroups ---

ContactGroups::ContactGroups(ClientCore *core, host::WindowEvents *events, QObject *parent)
    : QObject(parent), m_core(core)
{
    m_model = new ContactGroupListModel(this);
    // Both queries live in the core's cache under keys that do not depend on this object. An
    // invalidation of those keys from anywhere makes them fetch again.
    m_groupsQuery = new Query(core->cache(), listKey(), groupsFetcher(), {}, this);
    m_membershipsQuery = new Query(core->cache(), membershipsKey(), membershipsFetcher(), {}, this);
    connect(m_groupsQuery, &Query::changed, this, &ContactGroups::onGroupsQuery);
    connect(m_membershipsQuery, &Query::changed, this, &ContactGroups::onMembershipsQuery);
    // The cache may already hold both entries (a list shown again), in which case no change
    // notice follows: take what is there now.
    onGroupsQuery();
    onMembershipsQuery();

    // Without host events, the lists refresh only through realtime notices, cache invalidation and
    // the methods below.
    if (events) {
        // The core can go before the host's events do. The guard skips the invalidation then.
        QPointer<ClientCore> guard(core);
        connect(events, &host::WindowEvents::groupAdded, this, [guard] {
            if (guard)
                guard->cache()->invalidateQueries(listKey());
        });
        connect(events, &host::WindowEvents::groupsUpdated, this, [guard] {
            if (guard) {
                // A groups update from the host refetches both the group list and the memberships.
                guard->cache()->invalidateQueries(listKey());
                guard->cache()->invalidateQueries(membershipsKey());
            }
        });
    }

    m_user = new CurrentUserWatch(core, this);
    // Each change of user closes the old user's channels and sets up the new user's.
    connect(m_user, &CurrentUserWatch::userChanged, this, &ContactGroups::restart);
    // Started once now with the user known at construction.
    restart(m_user->userId());
}

ContactGroups::~ContactGroups()
{
    // Drops both channels from the core's realtime client while the core is still there.
    closeChannels();
}

QFuture<Result<QJsonObject>> ContactGroups::createContactGroup(const QJsonObject &fields)
{
    Deferred<Result<QJsonObject>> out;
    // The created group is taken from the reply's "group" object. A reply without one gives an
    // empty object rather than an error.
    replyData(this, m_core->api()->apiPost(QStringLiteral("/api/contact-groups"), fields),
              QStringLiteral("Failed to create contact group"))
        .then(this, [out](const Result<QJsonObject> &data) {
            out.resolve(data ? Result<QJsonObject>(data->value(QLatin1String("group")).toObject())
                             : Result<QJsonObject>(fail(data.error())));
        });
    return out.future();
}

QFuture<Result<QJsonArray>> ContactGroups::getContactGroups()
{
    // Resolves with the reply's "groups" array, or with the failure text given here.
    return replyList(this, m_core->api()->apiGet(QStringLiteral("/api/contact-groups")), QStringLiteral("groups"),
                     QStringLiteral("Failed to fetch contact groups"));
}

QFuture<Result<QJsonObject>> ContactGroups::updateContactGroup(const QString &groupId, const QJsonObject &fields)
{
    Deferred<Result<QJsonObject>> out;
    // The group id goes through pathSegment before it is appended to the path.
    replyData(this, m_core->api()->apiPut(QStringLiteral("/api/contact-groups/") + pathSegment(groupId), fields),
              QStringLiteral("Failed to update contact group"))
        .then(this, [out](const Result<QJsonObject> &data) {
            out.resolve(data ? Result<QJsonObject>(data->value(QLatin1String("group")).toObject())
                             : Result<QJsonObject>(fail(data.error())));
        });
    return out.future();
}

QFuture<Status> ContactGroups::deleteContactGroup(const QString &groupId)
{
    // Only success or failure comes back; the reply body is not read.
    return replyStatus(this, m_core->api()->apiDelete(QStringLiteral("/api/contact-groups/") + pathSegment(groupId)),
                       QStringLiteral("Failed to delete contact group"));
}

QFuture<Result<QJsonArray>> ContactGroups::reorderContactGroups(const QList<GroupOrder> &orders)
{
    // Builds {"groupOrders": [{"groupId", "displayOrder"}, ...]} in the order the entries were
    // given.
    QJsonArray list;
    for (const GroupOrder &order : orders)
        list.append(QJsonObject{{QStringLiteral("groupId"), order.groupId},
                                {QStringLiteral("displayOrder"), order.displayOrder}});
    return replyList(this,
                     m_core->api()->apiPut(QStringLiteral("/api/contact-groups/reorder"),
                                           QJsonObject{{QStringLiteral("groupOrders"), list}}),
                     QStringLiteral("groups"), QStringLiteral("Failed to reorder contact groups"));
}

QFuture<Result<QJsonArray>> ContactGroups::setContactGroups(const QString &contactId, const QStringList &groupIds)
{
    // Sends one contact's id and the full list of group ids in a single request. Resolves with the
    // reply's "memberships" array.
    return replyList(this,
                     m_core->api()->apiPut(QStringLiteral("/api/contact-groups/contacts/bulk-update"),
                                           QJsonObject{{QStringLiteral("contactId"), contactId},
                                                       {QStringLiteral("groupIds"), QJsonArray::fromStringList(groupIds)}}),
                     QStringLiteral("memberships"), QStringLiteral("Failed to bulk update contact group memberships"));
}

QFuture<Result<QJsonArray>> ContactGroups::getGroupMemberships()
{
    return replyList(this, m_core->api()->apiGet(QStringLiteral("/api/contact-groups/memberships")),
                     QStringLiteral("memberships"), QStringLiteral("Failed to fetch contact group memberships"));
}

// Turns the flat membership pairs into a map from group id to its contact ids. For example, pairs
// (g1,c1), (g1,c2), (g2,c1) give {"g1":["c1","c2"],"g2":["c1"]}. A group with no members gets no
// key, and a repeated pair is listed twice.
QJsonObject ContactGroups::foldMemberships(const QJsonArray &pairs)
{
    QJsonObject map;
    for (const QJsonValue &value : pairs) {
        const QJsonObject pair = value.toObject();
        const QString groupId = idText(pair.value(QLatin1String("groupId")));
        QJsonArray members = map.value(groupId).toArray();
        members.append(idText(pair.value(QLatin1String("contactId"))));
        map.insert(groupId, members);
    }
    return map;
}

QJsonArray ContactGroups::sortedByOrder(QJsonArray groups)
{
    // Copied out because std::stable_sort needs a mutable random-access range.
    QList<QJsonValue> list(groups.begin(), groups.end());
    // The sort is stable, so groups with equal orders keep their incoming order. A missing order
    // counts as 0. For example, A(2), B(0), C(none) become B, C, A.
    std::stable_sort(list.begin(), list.end(), [](const QJsonValue &a, const QJsonValue &b) {
        return a.toObject().value(QLatin1String("displayOrder")).toDouble() <
               b.toObject().value(QLatin1String("displayOrder")).toDouble();
    });
    QJsonArray sorted;
    for (const QJsonValue &group : list)
        sorted.append(group);
    return sorted;
}

QFuture<Result<QJsonObject>> ContactGroups::createGroup(const QJsonObject &fields)
{
    Deferred<Result<QJsonObject>> out;
    QPointer<ClientCore> core(m_core);
    // On failure the failure is logged, the cache is left alone and the error is passed on to the
    // caller.
    createContactGroup(fields).then(this, [out, core](const Result<QJsonObject> &group) {
        if (!group) {
            qCWarning(lcContacts).noquote() << "Failed to create contact group:" << group.error();
        } else if (core) {
            // Shows the new group at once. If no list is cached yet, the list starts with just
            // this group; otherwise the group is added and the list is re-sorted.
            core->cache()->setQueryData(listKey(), [&group](const std::optional<QJsonValue> &old) -> QJsonValue {
                if (!old || !old->isArray())
                    return QJsonArray{*group};
                QJsonArray list = old->toArray();
                list.append(*group);
                return sortedByOrder(list);
            });
            // Refetches the list afterwards so the service's list replaces the locally built one.
            core->cache()->invalidateQueries(listKey());
        }
        out.resolve(group);
    });
    return out.future();
}

// Shared pattern for optimistic edits of the cached group list. onMutate keeps a snapshot and
// applies the edit. onError puts the snapshot back and logs. onSettled refetches the list.
QFuture<Status> ContactGroups::optimistic(const std::function<QJsonArray(const QJsonArray &)> &apply,
                                          const std::function<QFuture<QueryResult>()> &call,
                                          const QString &failureLog)
{
    QPointer<ClientCore> core(m_core);
    // Held by shared pointer because onMutate fills it and onError reads it, and the two are
    // separate copies of the captured state.
    auto snapshot = std::make_shared<QueryCache::Snapshot>();
    QueryCache::MutationHooks hooks;
    hooks.onMutate = [core, snapshot, apply]() -> QVariant {
        if (!core)
            return {};
        QueryCache *cache = core->cache();
        // Pending fetches of the list are cancelled before the snapshot, so a reply that is
        // already under way cannot overwrite the edited list.
        cache->cancelQueries(listKey());
        *snapshot = cache->takeSnapshot(listKey());
        const auto current = cache->getQueryData(listKey());
        // Only a cached array is edited. With nothing cached there is nothing to show early,
        // though the snapshot is still taken.
        if (current && current->isArray())
            cache->setQueryData(listKey(), apply(current->toArray()));
        return {};
    };
    hooks.onError = [core, snapshot, failureLog](const QString &error, const QVariant &) {
        if (core)
            core->cache()->restoreSnapshot(*snapshot);
        // failureLog ends with a colon, so the line reads like "Failed to update contact group:
        // <error>".
        qCWarning(lcContacts).noquote() << failureLog << error;
    };
    hooks.onSettled = [core] {
        if (core)
            core->cache()->invalidateQueries(listKey());
    };
    Deferred<Status> out;
    // Only success or failure reaches the caller. The mutation's value is dropped.
    m_core->cache()->mutate(call, hooks).then(this, [out](const QueryResult &result) {
        out.resolve(result ? Status() : Status(fail(result.error())));
    });
    return out.future();
}

QFuture<Status> ContactGroups::updateGroup(const QString &groupId, const QJsonObject &fields)
{
    QPointer<ContactGroups> self(this);
    return optimistic(
        [groupId, fields](const QJsonArray &list) {
            QJsonArray changed;
            for (const QJsonValue &value : list) {
                if (groupIdOf(value) != groupId) {
                    changed.append(value);
                    continue;
                }
                QJsonObject group = value.toObject();
                for (auto it = fields.begin(); it != fields.end(); ++it)
                    group.insert(it.key(), it.value());
                group.insert(QStringLiteral("updatedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
                changed.append(group);
            }
            return changed;
        },
        [self, groupId, fields]() -> QFuture<QueryResult> {
            // If this object is already gone, the call fails without sending a request.
            if (!self)
                return readyFuture(QueryResult(fail(QStringLiteral("Failed to update contact group"))));
            Deferred<QueryResult> out;
            self->updateContactGroup(groupId, fields).then(self, [out](const Result<QJsonObject> &group) {
                out.resolve(group ? QueryResult(QJsonValue(*group)) : QueryResult(fail(group.error())));
            });
            return out.future();
        },
        QStringLiteral("Failed to update contact group:"));
}

QFuture<Status> ContactGroups::deleteGroup(const QString &groupId)
{
    QPointer<ContactGroups> self(this);
    return optimistic(
        [groupId](const QJsonArray &list) {
            QJsonArray kept;
            for (const QJsonValue &value : list)
                if (groupIdOf(value) != groupId)
                    kept.append(value);
            return kept;
        },
        [self, groupId]() -> QFuture<QueryResult> {
            if (!self)
                return readyFuture(QueryResult(fail(QStringLiteral("Failed to delete contact group"))));
            Deferred<QueryResult> out;
            self->deleteContactGroup(groupId).then(self, [out](const Status &status) {
                // A successful delete has no value, so true stands in for the mutation's result.
                out.resolve(status ? QueryResult(QJsonValue(true)) : QueryResult(fail(status.error())));
            });
            return out.future();
        },
        QStringLiteral("Failed to delete contact group:"));
}

QFuture<Status> ContactGroups::reorderGroups(const QList<GroupOrder> &orders)
{
    QPointer<ContactGroups> self(this);
    return optimistic(
        [orders](const QJsonArray &list) {
            QJsonArray placed;
            for (const QJsonValue &value : list) {
                QJsonObject group = value.toObject();
                const QString id = groupIdOf(group);
                // If one id appears in orders more than once, the last entry is applied.
                for (const GroupOrder &order : orders)
                    if (order.groupId == id)
                        group.insert(QStringLiteral("displayOrder"), order.displayOrder);
                placed.append(group);
            }
            return sortedByOrder(placed);
        },
        [self, orders]() -> QFuture<QueryResult> {
            if (!self)
                return readyFuture(QueryResult(fail(QStringLiteral("Failed to reorder contact groups"))));
            Deferred<QueryResult> out;
            self->reorderContactGroups(orders).then(self, [out](const Result<QJsonArray> &groups) {
                out.resolve(toQueryResult(groups));
            });
            return out.future();
        },
        QStringLiteral("Failed to reorder contact groups:"));
}

QFuture<Status> ContactGroups::moveGroups(const QStringList &groupIdsInOrder)
{
    QList<GroupOrder> orders;
    // The position in the list becomes the order. For example, ["g3","g1"] gives g3:0 and g1:1.
    // Groups that are not listed keep their old orders.
    for (qsizetype i = 0; i < groupIdsInOrder.size(); ++i)
        orders.append(GroupOrder{groupIdsInOrder.at(i), int(i)});
    return reorderGroups(orders);
}

QFuture<Status> ContactGroups::setGroupsOfContact(const QString &contactId, const QStringList &groupIds)
{
    Deferred<Status> out;
    QPointer<ClientCore> core(m_core);
    // Not optimistic: the cache is touched only after the service accepts the change.
    setContactGroups(contactId, groupIds).then(this, [out, core](const Result<QJsonArray> &memberships) {
        if (!memberships) {
            qCWarning(lcContacts).noquote() << "Failed to bulk update contact group memberships:"
                                            << memberships.error();
            out.resolve(fail(memberships.error()));
            return;
        }
        if (core) {
            // On success, both cache keys are invalidated so they are fetched again.
            core->cache()->invalidateQueries(groupsKey());
            core->cache()->invalidateQueries(membershipsKey());
        }
        out.resolve({});
    });
    return out.future();
}

QueryFetcher ContactGroups::groupsFetcher()
{
    // The fetcher is stored in the cache's query and can outlive this object. The guard turns a
    // late call into a failure.
    QPointer<ContactGroups> self(this);
    return [self]() -> QFuture<QueryResult> {
        if (!self)
            return readyFuture(QueryResult(fail(QStringLiteral("Failed to fetch contact groups"))));
        Deferred<QueryResult> out;
        self->getContactGroups().then(self, [out](const Result<QJsonArray> &groups) {
            out.resolve(toQueryResult(groups));
        });
        return out.future();
    };
}

QueryFetcher ContactGroups::membershipsFetcher()
{
    QPointer<ContactGroups> self(this);
    return [self]() -> QFuture<QueryResult> {
        if (!self)
            return readyFuture(QueryResult(fail(QStringLiteral("Failed to fetch contact group memberships"))));
        Deferred<QueryResult> out;
        self->getGroupMemberships().then(self, [out](const Result<QJsonArray> &pairs) {
            // Folds the pairs before they enter the cache, so the memberships entry holds the
            // group-to-contacts object, not the raw array.
            out.resolve(pairs ? QueryResult(QJsonValue(foldMemberships(*pairs))) : QueryResult(fail(pairs.error())));
        });
        return out.future();
    };
}

bool ContactGroups::groupsLoading() const
{
    // Loading until there is either a value or an error. A value that is cached alongside an error
    // does not count as loading.
    return !m_groupsQuery->value() && m_groupsQuery->error().isEmpty();
}

QString ContactGroups::groupsError() const { return m_groupsQuery->error(); }

// True once any value has arrived, even an empty map.
bool ContactGroups::membershipsLoaded() const { return m_membershipsQuery->value().has_value(); }

void ContactGroups::onGroupsQuery()
{
    const auto value = m_groupsQuery->value();
    // Without a value the model is emptied. groupsStateChanged fires on every notice, even when
    // the list is the same.
    m_model->setGroups(value ? value->toArray() : QJsonArray());
    emit groupsStateChanged();
}

void ContactGroups::onMembershipsQuery()
{
    const auto value = m_membershipsQuery->value();
    const QJsonObject map = value ? value->toObject() : QJsonObject();
    // Checking the seen flag too means a first result of {} still fires, because the loaded state
    // changes from false to true.
    if (map == m_memberships && value.has_value() == m_membershipsSeen)
        return;
    m_membershipsSeen = value.has_value();
    m_memberships = map;
    emit membershipsChanged();
}

void ContactGroups::restart(const QString &userId)
{
    // The previous user's channels are closed before anything else, so their notices stop touching
    // the cache.
    closeChannels();
    // Without a user there is nothing to fetch: the service would refuse.
    m_groupsQuery->setEnabled(!userId.isEmpty());
    m_membershipsQuery->setEnabled(!userId.isEmpty());
    // Also stops when the core is gone, after the queries have been disabled.
    if (userId.isEmpty() || !m_core)
        return;
    QPointer<ClientCore> core(m_core);

    // Channels are looked up by name and user id. The row filter limits notices to this user's
    // groups, and any insert, update or delete refetches the list.
    m_groupsChannel = m_core->realtime()->sharedChannel(
        QStringLiteral("contact-groups-realtime"), userId, [&](RealtimeChannel *channel) {
            channel->onPostgresChanges(
                QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("contact_groups"),
                QStringLiteral("user_id=eq.") + userId, [core](const QJsonObject &notice) {
                    if (core)
                        core->cache()->invalidateQueries(listKey());
                    const QString type = notice.value(QLatin1String("eventType")).toString();
                    if (type == QLatin1String("INSERT"))
                        qCInfo(lcContacts) << "New contact group created";
                    else if (type == QLatin1String("UPDATE"))
                        qCInfo(lcContacts) << "Contact group updated";
                    else if (type == QLatin1String("DELETE"))
                        qCInfo(lcContacts) << "Contact group deleted";
                });
            channel->subscribe();
        });

    // No row filter is given: every change to the memberships table refetches both the groups and
    // the memberships.
    m_membershipsChannel = m_core->realtime()->sharedChannel(
        QStringLiteral("contact-group-memberships-realtime"), userId,
        [&](RealtimeChannel *channel) {
            channel->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"),
                                       QStringLiteral("contact_group_memberships"), QString(),
                                       [core](const QJsonObject &notice) {
                                           qCInfo(lcContacts).noquote()
                                               << "Contact group membership change detected:"
                                               << compact(notice);
                                           if (core) {
                                               core->cache()->invalidateQueries(groupsKey());
                                               core->cache()->invalidateQueries(membershipsKey());
                                           }
                                           const QString type =
                                               notice.value(QLatin1String("eventType")).toString();
                                           if (type == QLatin1String("INSERT"))
                                               qCInfo(lcContacts) << "Contact added to group";
                                           else if (type == QLatin1String("DELETE"))
                                               qCInfo(lcContacts) << "Contact removed from group";
                                       });
            channel->subscribe();
        });
}

void ContactGroups::closeChannels()
{
    // Only an existing core can remove the channels. Both pointers are cleared either way, so a
    // second call does nothing.
    if (m_core) {
        if (m_groupsChannel)
            m_core->realtime()->removeChannel(m_groupsChannel);
        if (m_membershipsChannel)
            m_core->realtime()->removeChannel(m_membershipsChannel);
    }
    m_groupsChannel = nullptr;
    m_membershipsChannel = nullptr;
}

} // namespace tolvan::client
