// SPDX-License-Identifier: GPL-3.0-or-later
#include "contactlist.h"

#include "servicepictures.h"

#include "apiclient.h"
#include "bots.h"
#include "clientcore.h"
#include "contactgroups.h"
#include "contacts.h"
#include "query.h"
#include "windowevents.h"
#include "windowlauncher.h"

#include <QJsonObject>

Q_LOGGING_CATEGORY(tolvan::windows::lcContactList, "tolvan.ui.contactlist")

namespace tolvan::windows {

namespace {

// Returns an empty array when there is no query, no value yet, or a value that is not an array.
QJsonArray arrayOf(const client::Query *query)
{
    const auto value = query ? query->value() : std::nullopt;
    return value ? value->toArray() : QJsonArray();
}

} // namespace

ContactList::ContactList(QObject *parent)
    : QObject(parent), m_reorder(&m_model, [this](const QStringList &order) {
          if (!m_groups)
              return;
          // The list shows the new order at once; a refusal puts the old one back (and is logged
          // there).
          (void)m_groups->moveGroups(order);
          // Rebuilds at once, so the model reflects the state of the groups right after
          // moveGroups.
          refreshNow();
      })
{
}

ContactList::~ContactList()
{
    teardown();
}

void ContactList::setCore(client::ClientCore *core)
{
    if (m_core == core)
        return;
    // Everything made for the previous core is dropped before anything is built for the new one;
    // setting the same core again does nothing.
    teardown();
    m_core = core;
    if (m_core) {
        m_model.setServiceBaseUrl(m_core->api() ? m_core->api()->baseUrl() : QString());
        client::servicepictures::install(this, m_core);
        // The helpers below are parented to this list, and the launcher is held here; teardown
        // deletes all of them.
        m_launcher = std::make_unique<client::WindowLauncher>(m_core->page());
        host::WindowEvents *events = m_core->page() ? m_core->page()->windowEvents() : nullptr;
        m_contacts = new client::Contacts(m_core, events, this);
        m_groups = new client::ContactGroups(m_core, events, this);
        m_pending = new client::PendingRequestsModel(m_core, m_contacts, this);
        m_live = new client::ContactsLiveUpdates(m_core, this);
        m_bots = Bots::query(m_core, this);

        // Every source whose change alters rows goes through scheduleRefresh, which folds a burst
        // of signals into one rebuild.
        for (client::Query *q : {m_contacts->accepted(), m_contacts->blocked(), m_bots})
            connect(q, &client::Query::changed, this, &ContactList::scheduleRefresh);
        connect(m_groups, &client::ContactGroups::groupsStateChanged, this,
                &ContactList::scheduleRefresh);
        connect(m_groups, &client::ContactGroups::membershipsChanged, this,
                &ContactList::scheduleRefresh);
        connect(m_pending, &QAbstractItemModel::modelReset, this, &ContactList::scheduleRefresh);
        connect(m_pending, &QAbstractItemModel::rowsInserted, this, &ContactList::scheduleRefresh);
        connect(m_pending, &QAbstractItemModel::rowsRemoved, this, &ContactList::scheduleRefresh);
        connect(m_pending, &QAbstractItemModel::dataChanged, this, &ContactList::scheduleRefresh);
        // The unread counts have no query object here, so the cache-wide signal is filtered by
        // key.
        connect(m_core->cache(), &client::QueryCache::entryChanged, this,
                [this](const QJsonArray &key) {
                    if (key == unreadCountsKey())
                        scheduleRefresh();
                });
        // The connection is stored so that teardown can drop it; the events object is not owned
        // here.
        if (events)
            m_toastClicks = connect(events, &host::WindowEvents::chatNotificationClicked, this,
                                    &ContactList::openChatFromNotification);
        refreshNow();
    }
    emit coreChanged();
}

void ContactList::teardown()
{
    // A drag in progress is abandoned first, so its callback cannot reach groups that are about to
    // be deleted.
    m_reorder.cancel();
    disconnect(m_toastClicks);
    // Deleting a parented QObject removes it from this object's children, so there is no double
    // delete later; m_pending was built on m_contacts and is deleted before it.
    for (QObject *o :
         std::initializer_list<QObject *>{m_live, m_pending, m_groups, m_contacts, m_bots})
        delete o;
    m_live = nullptr;
    m_pending = nullptr;
    m_groups = nullptr;
    m_contacts = nullptr;
    m_bots = nullptr;
    m_launcher.reset();
    // A rename in progress belongs to the old core's groups, so it is ended and renameChanged
    // fires.
    if (!m_renamingId.isEmpty())
        endRename();
}

void ContactList::scheduleRefresh()
{
    // At most one refresh is queued, so many signals in one event-loop turn cost a single rebuild.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Any direct refreshNow in between clears the flag, and the queued call is then
            // skipped.
            if (m_refreshQueued)
                refreshNow();
        },
        Qt::QueuedConnection);
}

void ContactList::refreshNow()
{
    m_refreshQueued = false;
    // Without a core only the flag is cleared; the model keeps its last sources.
    if (!m_core || !m_contacts)
        return;
    ContactListSources s;
    client::Query *accepted = m_contacts->accepted();
    client::Query *blocked = m_contacts->blocked();
    s.accepted = arrayOf(accepted);
    s.blocked = arrayOf(blocked);
    s.requests = m_pending->requests();
    // Straight from the cache: the entries may have been filled before this list was made (the
    // tab shown again), and then nothing announces them.
    const auto groups = m_core->cache()->getQueryData(client::ContactGroups::listKey());
    const auto memberships = m_core->cache()->getQueryData(client::ContactGroups::membershipsKey());
    s.groups = groups ? groups->toArray() : QJsonArray();
    s.memberships = memberships ? memberships->toObject() : QJsonObject();
    s.bots = arrayOf(m_bots);
    const auto unread = m_core->cache()->getQueryData(unreadCountsKey());
    s.unread = unread ? unread->toObject() : QJsonObject();
    // loading is true while any of the four queries still loads; pending requests and unread
    // counts do not count toward it.
    s.loading =
        accepted->loading() || blocked->loading() || m_groups->groupsLoading() || m_bots->loading();
    m_model.setSources(s);
    // A drag whose group has disappeared from the order, for example after it was deleted
    // elsewhere, is cancelled so it cannot reorder a missing id.
    if (m_reorder.active() && !m_model.groupOrder().contains(m_reorder.draggedGroupId()))
        m_reorder.cancel();
}

void ContactList::openChat(const QString &userId, const QString &name)
{
    if (m_launcher && !userId.isEmpty())
        (void)m_launcher->openChatWindow(userId, name);
}

void ContactList::openChatFromNotification(const QString &senderId)
{
    if (senderId.isEmpty())
        return;
    QString name;
    // An accepted contact takes precedence over a bot with the same id. The display name comes
    // first, then the email; if neither is found, the chat opens with an empty name.
    const QJsonObject contact = m_model.acceptedContactOfUser(senderId);
    if (!contact.isEmpty()) {
        const QJsonObject user = contact.value(QLatin1String("contactUser")).toObject();
        name = user.value(QLatin1String("displayName")).toString();
        if (name.isEmpty())
            name = user.value(QLatin1String("email")).toString();
    } else {
        const QJsonObject bot = m_model.botOfId(senderId);
        name = bot.value(QLatin1String("displayName")).toString();
        if (name.isEmpty())
            name = bot.value(QLatin1String("email")).toString();
    }
    openChat(senderId, name);
}

void ContactList::openAddContact()
{
    if (m_launcher)
        m_launcher->openAddContact();
}

void ContactList::addToGroup(const QString &contactId, const QString &contactName)
{
    if (m_launcher)
        m_launcher->openAddToGroup(contactId, contactName);
}

void ContactList::removeContact(const QString &contactId, const QString &contactName)
{
    if (m_launcher)
        m_launcher->openRemoveContact(contactId, contactName);
}

void ContactList::block(const QString &contactId, const QString &userId)
{
    if (!m_contacts)
        return;
    m_contacts->block(contactId, userId).then(this, [](const Status &s) {
        if (!s)
            qCWarning(lcContactList).noquote() << "Failed to block contact:" << s.error();
    });
}

void ContactList::unblock(const QString &contactId, const QString &userId)
{
    if (!m_contacts)
        return;
    m_contacts->unblock(contactId, userId).then(this, [](const Status &s) {
        if (!s)
            qCWarning(lcContactList).noquote() << "Failed to unblock contact:" << s.error();
    });
}

void ContactList::accept(const QString &requestId)
{
    answerRequest(requestId, true);
}

void ContactList::decline(const QString &requestId)
{
    answerRequest(requestId, false);
}

void ContactList::answerRequest(const QString &requestId, bool accept)
{
    if (!m_contacts || requestId.isEmpty())
        return;
    // One answer at a time per card.
    for (int i = 0; i < m_model.rowCount(); ++i) {
        const QModelIndex idx = m_model.index(i);
        if (idx.data(ContactListModel::RequestIdRole).toString() == requestId &&
            idx.data(ContactListModel::BusyRole).toBool())
            return;
    }
    m_model.setRequestBusy(requestId, true);
    // The card's previous error is cleared as the new attempt starts.
    m_model.setRequestError(requestId, {});
    auto call =
        accept ? m_contacts->acceptRequest(requestId) : m_contacts->declineRequest(requestId);
    // The callback runs in this list's context, and the card is addressed by requestId rather than
    // by row, so the answer reaches the right card even if the rows have changed in the meantime.
    call.then(this, [this, requestId, accept](const Status &s) {
        m_model.setRequestBusy(requestId, false);
        if (!s) {
            qCWarning(lcContactList).noquote() << (accept ? "Failed to accept contact request:"
                                                          : "Failed to decline contact request:")
                                               << s.error();
            m_model.setRequestError(
                requestId, s.error().isEmpty() ? QStringLiteral("An error occurred") : s.error());
        }
    });
}

QString ContactList::groupName(const QString &groupId) const
{
    if (!m_groups)
        return {};
    // Names are read straight from the cache; an unknown id gives an empty string.
    const auto groups = m_core ? m_core->cache()->getQueryData(client::ContactGroups::listKey()) : std::nullopt;
    for (const QJsonValue &v : groups ? groups->toArray() : QJsonArray()) {
        const QJsonObject g = v.toObject();
        if (g.value(QLatin1String("id")).toString() == groupId)
            return g.value(QLatin1String("name")).toString();
    }
    return {};
}

void ContactList::startRename(const QString &groupId)
{
    // A new rename cannot start while one is being saved; starting one while another is open
    // simply switches the edit to the new group.
    if (groupId.isEmpty() || m_renameInFlight)
        return;
    m_renamingId = groupId;
    m_renameText = groupName(groupId);
    m_renameError.clear();
    emit renameChanged();
}

bool ContactList::editRename(const QString &text)
{
    // Returning false lets the text field reject the edit; the length is checked untrimmed here
    // and trimmed on commit.
    if (m_renamingId.isEmpty() || text.size() > kMaxGroupNameLength)
        return false;
    if (text != m_renameText) {
        m_renameText = text;
        emit renameChanged();
    }
    return true;
}

void ContactList::commitRename()
{
    if (m_renamingId.isEmpty() || m_renameInFlight || !m_groups)
        return;
    const QString name = m_renameText.trimmed();
    // The name is trimmed, so a name of only spaces counts as empty.
    if (name.isEmpty() || name.size() > kMaxGroupNameLength) {
        m_renameError = name.isEmpty() ? QStringLiteral("Group name cannot be empty")
                                       : QStringLiteral("Group name must be 50 characters or less");
        emit renameChanged();
        return;
    }
    // An unchanged name ends the edit without sending a request.
    if (name == groupName(m_renamingId)) {
        endRename();
        return;
    }
    m_renameInFlight = true;
    // Copied so the callback can compare it with the group being renamed when the answer arrives.
    const QString groupId = m_renamingId;
    m_groups->renameGroup(groupId, name).then(this, [this, groupId](const Status &s) {
        m_renameInFlight = false;
        // If the edit was ended in the meantime, for example by teardown, the answer is ignored.
        if (m_renamingId != groupId)
            return;
        if (s) {
            endRename();
        } else {
            m_renameError =
                s.error().isEmpty() ? QStringLiteral("Failed to rename group") : s.error();
            emit renameChanged();
        }
    });
}

void ContactList::cancelRename()
{
    // A rename that is being saved cannot be cancelled; its answer either ends the edit or reopens
    // it with an error.
    if (!m_renamingId.isEmpty() && !m_renameInFlight)
        endRename();
}

void ContactList::endRename()
{
    m_renamingId.clear();
    m_renameText.clear();
    m_renameError.clear();
    emit renameChanged();
}

void ContactList::deleteGroup(const QString &groupId)
{
    if (!m_launcher || !m_groups || groupId.isEmpty())
        return;
    // QPointer is used because the confirmation can outlive the groups helper, which teardown
    // deletes; in that case the callback does nothing.
    QPointer<client::ContactGroups> groups(m_groups);
    (void)m_launcher->confirmDeleteGroup(groupName(groupId), [groups, groupId] {
        if (!groups)
            return;
        (void)groups->deleteGroup(groupId); // a refusal puts the group back and is logged there
    });
}

} // namespace tolvan::windows
