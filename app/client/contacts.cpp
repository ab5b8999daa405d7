// SPDX-License-Identifier: GPL-3.0-or-later
#include "contacts.h"

#include "clientcore.h"
#include "currentuserwatch.h"
#include "query.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "serviceresult.h"
#include "windowevents.h"

#include <QJsonDocument>

namespace tolvan::client {

// Shared log category for the three classes below; notices are logged through it as single-line
// JSON.
Q_LOGGING_CATEGORY(lcContacts, "tolvan.contacts")

namespace {

// Turns a realtime notice into one line of compact JSON, so each logged change stays on a single
// log line.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Gives the row's id as text whether the service sends a number or a string. A numeric id 42
// becomes "42" through toInteger, so it matches the string form; a missing id gives an empty
// string, which removeRequest ignores.
QString rowId(const QJsonValue &row)
{
    const QJsonValue id = row.toObject().value(QLatin1String("id"));
    return id.isDouble() ? QString::number(id.toInteger()) : id.toString();
}

} // namespace

// --- Contacts ---

Contacts::Contacts(ClientCore *core, host::WindowEvents *events, QObject *parent)
    : QObject(parent), m_core(core), m_events(events)
{
}

// The service operations up to blockContact only send a request and report the outcome; none
// touches the cache. The change wrappers further down decide what to invalidate.
QFuture<Status> Contacts::sendContactRequest(const QString &email)
{
    return replyStatus(this,
                       m_core->api()->apiPost(QStringLiteral("/api/contacts/request"),
                                              QJsonObject{{QStringLiteral("contactEmail"), email}}),
                       QStringLiteral("Failed to send contact request"));
}

QFuture<Status> Contacts::acceptContactRequest(const QString &requestId)
{
    return replyStatus(
        this,
        m_core->api()->apiPost(QStringLiteral("/api/contacts/accept"),
                               QJsonObject{{QStringLiteral("requestId"), requestId}}),
        QStringLiteral("Failed to accept contact request"));
}

QFuture<Status> Contacts::declineContactRequest(const QString &requestId)
{
    return replyStatus(
        this,
        m_core->api()->apiPost(QStringLiteral("/api/contacts/decline"),
                               QJsonObject{{QStringLiteral("requestId"), requestId}}),
        QStringLiteral("Failed to decline contact request"));
}

QFuture<Status> Contacts::removeContact(const QString &contactId)
{
    // The contact id passes through pathSegment before it is joined into the URL path; the other
    // id-in-path calls below do the same.
    return replyStatus(
        this, m_core->api()->apiDelete(QStringLiteral("/api/contacts/") + pathSegment(contactId)),
        QStringLiteral("Failed to remove contact"));
}

QFuture<Result<QJsonArray>> Contacts::getContacts(const QString &status)
{
    // An empty status fetches without a filter. Otherwise, for example, "blocked" gives
    // /api/contacts?status=blocked.
    const QString path = status.isEmpty()
                             ? QStringLiteral("/api/contacts")
                             : QStringLiteral("/api/contacts?status=") + pathSegment(status);
    return replyList(this, m_core->api()->apiGet(path), QStringLiteral("contacts"),
                     QStringLiteral("Failed to fetch contacts"));
}

QFuture<Result<QJsonArray>> Contacts::getPendingRequests()
{
    return replyList(this, m_core->api()->apiGet(QStringLiteral("/api/contacts/pending")),
                     QStringLiteral("requests"),
                     QStringLiteral("Failed to fetch pending requests"));
}

QFuture<Status> Contacts::blockContact(const QString &contactId)
{
    return replyStatus(
        this,
        m_core->api()->apiPost(QStringLiteral("/api/contacts/%1/block").arg(pathSegment(contactId)),
                               QJsonObject()),
        QStringLiteral("Failed to block contact"));
}

QFuture<Status> Contacts::unblockContact(const QString &contactId)
{
    return replyStatus(
        this,
        m_core->api()->apiPost(
            QStringLiteral("/api/contacts/%1/unblock").arg(pathSegment(contactId)), QJsonObject()),
        QStringLiteral("Failed to unblock contact"));
}

// Resolves its own future only after invalidating, so a caller awaiting the result finds the
// contact queries already marked stale. A failed status is passed on unchanged and leaves the
// cache alone. The core is held weakly: if it is gone, invalidation is skipped but the status is
// still delivered.
QFuture<Status> Contacts::invalidateAfter(QFuture<Status> change)
{
    Deferred<Status> out;
    QPointer<ClientCore> core(m_core);
    change.then(this, [out, core](const Status &status) {
        if (status && core)
            core->cache()->invalidateQueries(contactsKey());
        out.resolve(status);
    });
    return out.future();
}

// The request, accept, decline and remove wrappers differ only in the service call they wrap.
// Block and unblock go through blockChange instead, because they must also tell the other windows.
QFuture<Status> Contacts::sendRequest(const QString &email)
{
    return invalidateAfter(sendContactRequest(email));
}
QFuture<Status> Contacts::acceptRequest(const QString &requestId)
{
    return invalidateAfter(acceptContactRequest(requestId));
}
QFuture<Status> Contacts::declineRequest(const QString &requestId)
{
    return invalidateAfter(declineContactRequest(requestId));
}
QFuture<Status> Contacts::remove(const QString &contactId)
{
    return invalidateAfter(removeContact(contactId));
}

// Used after a block or unblock call. If the call fails, or this object is gone, it resolves with
// the call's status and does nothing else. On success it announces the change to the other
// windows, then invalidates both the contacts and the conversation queries. Without window events,
// the caches are still refreshed, but the returned status is a failure naming the missed
// announcement.
QFuture<Status> Contacts::blockChange(QFuture<Status> call, const QString &userId)
{
    Deferred<Status> out;
    QPointer<Contacts> self(this);
    call.then(this, [out, self, userId](const Status &status) {
        if (!status || !self) {
            out.resolve(status);
            return;
        }
        // sent is true exactly when window events were given at construction.
        const bool sent = bool(self->m_events);
        if (sent)
            self->m_events->announceBlockUpdated(userId);
        // The service has changed either way, so the lists are refreshed even when the other
        // windows could not be told.
        if (self->m_core) {
            self->m_core->cache()->invalidateQueries(contactsKey());
            self->m_core->cache()->invalidateQueries(conversationKey());
        }
        // Success only when the announcement was made; the service change itself has already
        // succeeded at this point.
        out.resolve(sent ? Status()
                         : Status(fail(QStringLiteral(
                               "Failed to send BLOCK_UPDATED to the other windows"))));
    });
    return out.future();
}

QFuture<Status> Contacts::block(const QString &contactId, const QString &userId)
{
    return blockChange(blockContact(contactId), userId);
}

QFuture<Status> Contacts::unblock(const QString &contactId, const QString &userId)
{
    return blockChange(unblockContact(contactId), userId);
}

// Builds the fetcher a Query calls to load one status's list. It maps getContacts' Result onto a
// QueryResult that holds the array as a QJsonValue, or carries the same error. If this Contacts is
// gone, it returns an already failed result at once and calls nothing.
QueryFetcher Contacts::contactsFetcher(const QString &status)
{
    QPointer<Contacts> self(this);
    return [self, status]() -> QFuture<QueryResult> {
        if (!self)
            return readyFuture(QueryResult(fail(QStringLiteral("Failed to fetch contacts"))));
        Deferred<QueryResult> out;
        self->getContacts(status).then(self, [out](const Result<QJsonArray> &list) {
            out.resolve(list ? QueryResult(QJsonValue(*list)) : QueryResult(fail(list.error())));
        });
        return out.future();
    };
}

Query *Contacts::contactsQuery(const QString &status)
{
    // The reference into m_queries lets a newly made Query be stored in place. Each status,
    // including the empty one, gets exactly one Query, created on first use and parented to this
    // object; later calls return the same pointer.
    Query *&query = m_queries[status];
    if (!query)
        query = new Query(m_core->cache(), contactsKey(status), contactsFetcher(status), {}, this);
    return query;
}

// --- PendingRequestsModel ---

PendingRequestsModel::PendingRequestsModel(ClientCore *core, Contacts *contacts, QObject *parent)
    : QAbstractListModel(parent), m_core(core), m_contacts(contacts)
{
    // The watch reports sign-in changes. restart runs once now for the current user, and again on
    // each change.
    m_user = new CurrentUserWatch(core, this);
    connect(m_user, &CurrentUserWatch::userChanged, this, &PendingRequestsModel::restart);
    restart(m_user->userId());
}

PendingRequestsModel::~PendingRequestsModel()
{
    // Removes the subscription from the realtime client before the model goes away.
    closeChannel();
}

int PendingRequestsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_requests.size());
}

QVariant PendingRequestsModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes that are out of range or have a parent, so the row below always lies within
    // m_requests.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QJsonObject request = m_requests.at(index.row()).toObject();
    // The other user's details sit under contactUser. If that key is missing, the object is empty
    // and every text role returns an empty string.
    const QJsonObject user = request.value(QLatin1String("contactUser")).toObject();
    switch (role) {
    case RequestIdRole:
        return rowId(request);
    case EmailRole:
        return user.value(QLatin1String("email")).toString();
    case UsernameRole:
        return user.value(QLatin1String("username")).toString();
    // DisplayRole falls through to the display name, so plain views show it without naming a role.
    case Qt::DisplayRole:
    case DisplayNameRole:
        return user.value(QLatin1String("displayName")).toString();
    case DisplayPictureUrlRole:
        return user.value(QLatin1String("displayPictureUrl")).toString();
    case ContactUserRole:
        return user.toVariantMap();
    }
    return {};
}

QHash<int, QByteArray> PendingRequestsModel::roleNames() const
{
    return {{RequestIdRole, "requestId"},
            {EmailRole, "email"},
            {UsernameRole, "username"},
            {DisplayNameRole, "displayName"},
            {DisplayPictureUrlRole, "displayPictureUrl"},
            {ContactUserRole, "contactUser"}};
}

// Drops the previous user's channel and bumps m_fetchSeq, so a fetch still running for that user
// is ignored when it lands. When signed out (empty id) or without a core, the list is emptied and
// loading is cleared. Otherwise it loads, then listens for every change to contacts rows whose
// contact_user_id is this user.
void PendingRequestsModel::restart(const QString &userId)
{
    closeChannel();
    ++m_fetchSeq; // whatever runs for the previous user no longer counts
    if (userId.isEmpty() || !m_core) {
        setRequests({});
        setLoading(false);
        return;
    }
    load();

    QPointer<PendingRequestsModel> self(this);
    m_channel = m_core->realtime()->channel(QStringLiteral("pending-contact-requests"));
    m_channel->onPostgresChanges(
        QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("contacts"),
        QStringLiteral("contact_user_id=eq.") + userId, [self](const QJsonObject &notice) {
            // A notice that arrives after the model is destroyed is dropped.
            if (self)
                self->onNotice(notice);
        });
    m_channel->subscribe();
}

// Full fetch that drives the loading and error properties. Loading is set and the old error
// cleared before the request. Each call takes a new sequence number, and only the latest fetch may
// write, so a slower, older reply cannot overwrite a newer list.
void PendingRequestsModel::load()
{
    if (!m_contacts)
        return;
    const quint64 seq = ++m_fetchSeq;
    setLoading(true);
    setError({});
    m_contacts->getPendingRequests().then(this, [this, seq](const Result<QJsonArray> &requests) {
        if (seq != m_fetchSeq)
            return;
        if (requests) {
            setRequests(*requests);
        } else {
            // An empty error text from the service is replaced with a fixed message, so a failure
            // never leaves error empty.
            const QString message = requests.error().isEmpty()
                                        ? QStringLiteral("Failed to fetch pending requests")
                                        : requests.error();
            setError(message);
            qCWarning(lcContacts).noquote() << "Error fetching pending requests:" << message;
        }
        setLoading(false);
    });
}

// Quiet reload: it changes neither loading nor error. A failure only logs and keeps the current
// rows. Nothing is done when signed out. It takes a sequence number like load, so it also
// supersedes any fetch still running.
void PendingRequestsModel::refetch()
{
    if (!m_contacts || m_user->userId().isEmpty())
        return;
    const quint64 seq = ++m_fetchSeq;
    m_contacts->getPendingRequests().then(this, [this, seq](const Result<QJsonArray> &requests) {
        if (seq != m_fetchSeq)
            return;
        if (requests)
            setRequests(*requests);
        else
            qCWarning(lcContacts).noquote()
                << "Error refetching pending requests:" << requests.error();
    });
}

// An inserted pending request triggers a full load rather than a local insert. An update whose new
// status is no longer pending (for example "accepted") removes that request by id. A delete
// removes the old row's id. Updates that stay pending, and any other event type, change nothing.
void PendingRequestsModel::onNotice(const QJsonObject &notice)
{
    qCInfo(lcContacts).noquote() << "Contact request change:" << compact(notice);
    const QString type = notice.value(QLatin1String("eventType")).toString();
    const QJsonObject newRow = notice.value(QLatin1String("new")).toObject();
    if (type == QLatin1String("INSERT")) {
        if (newRow.value(QLatin1String("status")).toString() == QLatin1String("pending"))
            load();
    } else if (type == QLatin1String("UPDATE")) {
        if (newRow.value(QLatin1String("status")).toString() != QLatin1String("pending"))
            removeRequest(rowId(newRow));
    } else if (type == QLatin1String("DELETE")) {
        removeRequest(rowId(notice.value(QLatin1String("old"))));
    }
}

void PendingRequestsModel::setRequests(const QJsonArray &requests)
{
    // Equal arrays change nothing, so a refetch that returns the same list causes no model reset.
    // countChanged is emitted only when the number of rows differs, for example going from 3 to 2
    // rows.
    if (requests == m_requests)
        return;
    const bool countChanges = requests.size() != m_requests.size();
    beginResetModel();
    m_requests = requests;
    endResetModel();
    if (countChanges)
        emit countChanged();
}

// Removes the first row whose id matches and signals only that row's removal, so views keep their
// other delegates. An empty id, or no match, leaves the list and count untouched.
void PendingRequestsModel::removeRequest(const QString &id)
{
    if (id.isEmpty())
        return;
    for (qsizetype row = 0; row < m_requests.size(); ++row) {
        if (rowId(m_requests.at(row)) != id)
            continue;
        beginRemoveRows({}, int(row), int(row));
        m_requests.removeAt(row);
        endRemoveRows();
        emit countChanged();
        return;
    }
}

// Both setters emit only on an actual change, so repeated calls with the same value stay silent.
void PendingRequestsModel::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void PendingRequestsModel::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

void PendingRequestsModel::closeChannel()
{
    // With no channel or no core it only clears the pointer. It runs before each restart and on
    // destruction.
    if (m_channel && m_core)
        m_core->realtime()->removeChannel(m_channel);
    m_channel = nullptr;
}

// --- ContactsLiveUpdates ---

ContactsLiveUpdates::ContactsLiveUpdates(ClientCore *core, QObject *parent)
    : QObject(parent), m_core(core)
{
    // Like PendingRequestsModel, it follows sign-in changes and subscribes for the user who is
    // signed in now.
    m_user = new CurrentUserWatch(core, this);
    connect(m_user, &CurrentUserWatch::userChanged, this, &ContactsLiveUpdates::restart);
    restart(m_user->userId());
}

ContactsLiveUpdates::~ContactsLiveUpdates()
{
    closeChannels();
}

// True when any of the four displayed user columns differs between the notice's new and old row.
// For example, presence_status "online" before and "away" now gives true, while a column missing
// on both sides counts as unchanged.
bool ContactsLiveUpdates::userRowChanged(const QJsonObject &newRow, const QJsonObject &oldRow)
{
    static const QLatin1String columns[] = {
        QLatin1String("presence_status"), QLatin1String("personal_message"),
        QLatin1String("display_name"), QLatin1String("display_picture_url")};
    for (const QLatin1String &column : columns) {
        const QJsonValue now = newRow.value(column);
        const QJsonValue before = oldRow.value(column);
        // Strict: a number never equals a text, and a missing column equals only a missing one.
        if (now.type() != before.type() || now != before)
            return true;
    }
    return false;
}

// Checks the changed user against the contactUser records in the cached accepted and blocked
// lists, mapping each snake_case column to its camelCase field. Only columns present in the notice
// are compared. Returns false without a cache, without a text id, or when the user is in neither
// cached list, so changes to users who are not contacts do not refetch.
bool ContactsLiveUpdates::differsFromCached(const QueryCache *cache, const QJsonObject &newRow)
{
    static const std::pair<QLatin1String, QLatin1String> columns[] = {
        {QLatin1String("presence_status"), QLatin1String("presenceStatus")},
        {QLatin1String("personal_message"), QLatin1String("personalMessage")},
        {QLatin1String("display_name"), QLatin1String("displayName")},
        {QLatin1String("display_picture_url"), QLatin1String("displayPictureUrl")}};
    const QString id = newRow.value(QLatin1String("id")).toString();
    if (!cache || id.isEmpty())
        return false;
    for (const QString &status : {QStringLiteral("accepted"), QStringLiteral("blocked")}) {
        const auto cached = cache->getQueryData(Contacts::contactsKey(status));
        if (!cached)
            continue;
        for (const QJsonValue &contact : cached->toArray()) {
            const QJsonObject user =
                contact.toObject().value(QLatin1String("contactUser")).toObject();
            if (user.value(QLatin1String("id")).toString() != id)
                continue;
            for (const auto &[column, field] : columns) {
                if (!newRow.contains(column))
                    continue;
                // Missing and null are both "none" on the cached side.
                const QJsonValue now = newRow.value(column);
                const QJsonValue shown = user.value(field);
                const bool nowNone = now.isNull() || now.isUndefined();
                const bool shownNone = shown.isNull() || shown.isUndefined();
                // Null on one side and a missing field on the other are equal. "Hi" against null
                // differs. Two present values compare by value.
                if (nowNone != shownNone || (!nowNone && now != shown))
                    return true;
            }
        }
    }
    return false;
}

void ContactsLiveUpdates::restart(const QString &userId)
{
    closeChannels();
    if (userId.isEmpty() || !m_core)
        return;
    // The handlers hold the core weakly, so a notice arriving after the core is gone does nothing.
    QPointer<ClientCore> core(m_core);

    // Each shared channel is named and tied to this user id; the lambda registers the handlers on
    // it and then subscribes.
    m_contactsChannel = m_core->realtime()->sharedChannel(
        QStringLiteral("contacts-realtime"), userId, [&](RealtimeChannel *channel) {
            // The other side's row for this user decides what the service shows of them (a
            // user who blocks this one shows offline), so its changes refetch the lists too.
            channel->onPostgresChanges(
                QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("contacts"),
                QStringLiteral("contact_user_id=eq.") + userId, [core](const QJsonObject &) {
                    if (core)
                        core->cache()->invalidateQueries(Contacts::contactsKey());
                });
            // Rows this user owns: every change invalidates all contact lists, and the event type
            // only picks the log line.
            channel->onPostgresChanges(
                QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("contacts"),
                QStringLiteral("user_id=eq.") + userId, [core](const QJsonObject &notice) {
                    qCInfo(lcContacts).noquote() << "Contact change detected:" << compact(notice);
                    if (core)
                        core->cache()->invalidateQueries(Contacts::contactsKey());
                    const QString type = notice.value(QLatin1String("eventType")).toString();
                    if (type == QLatin1String("INSERT"))
                        qCInfo(lcContacts) << "New contact added";
                    else if (type == QLatin1String("UPDATE"))
                        qCInfo(lcContacts) << "Contact updated";
                    else if (type == QLatin1String("DELETE"))
                        qCInfo(lcContacts) << "Contact removed";
                });
            channel->subscribe();
        });

    m_presenceChannel = m_core->realtime()->sharedChannel(
        QStringLiteral("presence-realtime"), userId, [&](RealtimeChannel *channel) {
            // Every UPDATE of any users row arrives here, unfiltered. The lists are invalidated
            // only if a displayed column changed between the old and new row, or if the new values
            // differ from what the cached lists show.
            channel->onPostgresChanges(
                QStringLiteral("UPDATE"), QStringLiteral("public"), QStringLiteral("users"),
                QString(), [core](const QJsonObject &notice) {
                    qCInfo(lcContacts).noquote()
                        << "User presence change detected:" << compact(notice);
                    if (!core)
                        return;
                    const QJsonObject newRow = notice.value(QLatin1String("new")).toObject();
                    if (userRowChanged(newRow, notice.value(QLatin1String("old")).toObject()) ||
                        differsFromCached(core->cache(), newRow))
                        core->cache()->invalidateQueries(Contacts::contactsKey());
                });
            channel->subscribe();
        });
}

void ContactsLiveUpdates::closeChannels()
{
    // Without a core the channels cannot be removed from the realtime client. The pointers are
    // cleared either way, so the next restart starts from none.
    if (m_core) {
        if (m_contactsChannel)
            m_core->realtime()->removeChannel(m_contactsChannel);
        if (m_presenceChannel)
            m_core->realtime()->removeChannel(m_presenceChannel);
    }
    m_contactsChannel = nullptr;
    m_presenceChannel = nullptr;
}

} // namespace tolvan::client
