// SPDX-License-Identifier: GPL-3.0-or-later
#include "contactlistmodel.h"

#include "servicepictures.h"

#include <algorithm>
#include <QUrl>

namespace tolvan::windows {

namespace {

QString str(const QJsonObject &o, const char *member)
{
    // A missing member, or one that is not a string, yields an empty string, so callers never need
    // to check presence first.
    return o.value(QLatin1String(member)).toString();
}

/// The record's id as text (the service sends text; numbers are accepted).
QString idOf(const QJsonValue &v)
{
    // Truncating to qint64 keeps long numeric ids as plain digits: 1234567890123 becomes
    // "1234567890123", whereas QString::number on the double would give "1.23457e+12". Null or
    // missing ids give an empty string.
    if (v.isDouble())
        return QString::number(qint64(v.toDouble()));
    return v.toString();
}

QJsonObject contactUserOf(const QJsonObject &contact)
{
    // A record without a contactUser gives an empty object, so every later read from it is empty
    // rather than failing.
    return contact.value(QLatin1String("contactUser")).toObject();
}

QString presenceOf(const QJsonObject &user)
{
    return str(user, "presenceStatus");
}

} // namespace

const QList<StatusLook::Entry> &StatusLook::ownStatuses()
{
    // Built once on first use. The order is the menu order, and ownStatus relies on the last entry
    // being the fallback.
    static const QList<Entry> statuses{
        {QStringLiteral("online"), QStringLiteral("Online"), QColor(0x00, 0xCC, 0x00)},
        {QStringLiteral("away"), QStringLiteral("Away"), QColor(0xFF, 0x99, 0x00)},
        {QStringLiteral("be_right_back"), QStringLiteral("Be Right Back"),
         QColor(0xFF, 0x99, 0x00)},
        {QStringLiteral("on_the_phone"), QStringLiteral("On The Phone"), QColor(0xFF, 0x99, 0x00)},
        {QStringLiteral("out_to_lunch"), QStringLiteral("Out To Lunch"), QColor(0xFF, 0x99, 0x00)},
        {QStringLiteral("busy"), QStringLiteral("Busy"), QColor(0xCC, 0x00, 0x00)},
        {QStringLiteral("appear_offline"), QStringLiteral("Appear Offline"), grey()},
    };
    return statuses;
}

StatusLook::Entry StatusLook::ownStatus(const QString &value)
{
    // A linear search by value; an unknown or empty value falls through to the last entry.
    for (const Entry &e : ownStatuses())
        if (e.value == value)
            return e;
    return ownStatuses().last();
}

QColor StatusLook::contactDot(const QString &presence)
{
    if (presence == QLatin1String("online"))
        return QColor(0x00, 0xCC, 0x00);
    if (presence == QLatin1String("away"))
        return QColor(0xFF, 0x99, 0x00);
    if (presence == QLatin1String("busy"))
        return QColor(0xCC, 0x00, 0x00);
    return grey();
}

// These are the same three values that contactDot colours. derive uses this to split contacts
// between Online and Offline, and rebuild uses it to compute allOffline.
bool StatusLook::isAvailable(const QString &presence)
{
    return presence == QLatin1String("online") || presence == QLatin1String("away") ||
           presence == QLatin1String("busy");
}

ContactListModel::ContactListModel(QObject *parent) : QAbstractListModel(parent)
{
    // Building from the default sources (not loading, all lists empty) gives three rows straight
    // away: the Online header, its "Start adding contacts" text, and the Offline header.
    rebuild();
}

int ContactListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> ContactListModel::roleNames() const
{
    // These names are the property names that delegates read. Each one must pair with the Role
    // value that data() switches on.
    return {{KindRole, "kind"},
            {KeyRole, "key"},
            {SectionRole, "section"},
            {TitleRole, "title"},
            {CountRole, "count"},
            {CollapsedRole, "collapsed"},
            {CollapsibleRole, "collapsible"},
            {GroupIdRole, "groupId"},
            {IsCustomGroupRole, "isCustomGroup"},
            {ContactIdRole, "contactId"},
            {UserIdRole, "userId"},
            {NameRole, "name"},
            {EmailRole, "email"},
            {PersonalMessageRole, "personalMessage"},
            {PictureUrlRole, "pictureUrl"},
            {InitialRole, "initial"},
            {PresenceRole, "presence"},
            {DotColorRole, "dotColor"},
            {UnreadRole, "unread"},
            {BlockedRole, "blocked"},
            {HasAvatarRole, "hasAvatar"},
            {RequestIdRole, "requestId"},
            {BusyRole, "busy"},
            {ErrorRole, "error"},
            {TextRole, "text"},
            {RowHeightRole, "rowHeight"},
            {DragOffsetRole, "dragOffset"},
            {DraggingRole, "dragging"}};
}

QString ContactListModel::nameOf(const QJsonObject &user)
{
    // An empty displayName falls back to the username; with neither present the name is empty.
    const QString display = str(user, "displayName");
    return display.isEmpty() ? str(user, "username") : display;
}

QString ContactListModel::pictureSource(const QString &address, const QString &baseUrl)
{
    // The bundled prefix is tested before the general "/" test, so
    // "/default-profile-pictures/a.png" becomes "qrc:/default-profile-pictures/a.png" rather than
    // a service path.
    if (address.isEmpty())
        return {};
    if (address.startsWith(QLatin1String("/default-profile-pictures/")))
        return QStringLiteral("qrc:") + address;
    // The service's own pictures need the session: they load through its image provider.
    if (address.startsWith(QLatin1Char('/')) && !address.startsWith(QLatin1String("//")))
        return baseUrl.isEmpty() ? QString() : client::servicepictures::viewAddress(address);
    // A protocol-relative "//host/x" and any scheme other than http or https (file:, data:) end
    // here and give an empty source.
    const QUrl url(address);
    if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        return address;
    return {};
}

double ContactListModel::heightOf(const Row &row)
{
    // Bot rows share the contact height. groupExtents sums these same heights, so a change here
    // moves drag targets as well.
    switch (row.kind) {
    case Header:
        return kHeaderHeight;
    case ContactRow:
    case BotRow:
        return kContactHeight;
    case RequestRow:
        return kRequestHeight;
    case EmptyText:
        return kEmptyHeight;
    case Rule:
        return kRuleHeight;
    }
    // Reached only for a value outside the Kind enum.
    return 0;
}

QVariant ContactListModel::data(const QModelIndex &index, int role) const
{
    // Rejects out-of-range rows and indexes with a parent.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    // Contact and request records nest the person under contactUser, while a bot record is the
    // person itself. Headers, empty text and rules have an empty record, so person roles read as
    // empty there.
    const bool person = row.kind == ContactRow || row.kind == RequestRow;
    const QJsonObject user = person ? contactUserOf(row.record) : row.record;
    switch (role) {
    case KindRole: {
        // Indexed by the Kind value, so this array must list kinds in the enum's order.
        static const char *const kinds[] = {"header", "contact", "bot", "request", "empty", "rule"};
        return QString::fromLatin1(kinds[row.kind]);
    }
    case KeyRole:
        return row.key;
    case SectionRole:
        return row.section;
    case TitleRole:
        return row.title;
    case CountRole:
        return row.count;
    case CollapsedRole:
        return row.collapsed;
    case CollapsibleRole:
        return row.collapsible;
    case GroupIdRole:
        return row.groupId;
    case IsCustomGroupRole:
        return row.customGroup;
    case ContactIdRole:
        // The relationship record's id, which is distinct from UserIdRole, the id of the person
        // inside it. Only contact rows have one.
        return row.kind == ContactRow ? idOf(row.record.value(QLatin1String("id"))) : QString();
    case UserIdRole:
        return row.kind == Header || row.kind == EmptyText || row.kind == Rule
                   ? QString()
                   : idOf(user.value(QLatin1String("id")));
    case NameRole:
        return row.kind == Header || row.kind == EmptyText || row.kind == Rule ? QString()
                                                                               : nameOf(user);
    case EmailRole:
        return str(user, "email");
    case PersonalMessageRole:
        return row.kind == RequestRow ? QString() : str(user, "personalMessage");
    case PictureUrlRole:
        return row.kind == BotRow ? QString()
                                  : pictureSource(str(user, "displayPictureUrl"), m_baseUrl);
    case InitialRole: {
        const QString name = nameOf(user);
        // The first letter, upper-cased, taking two UTF-16 units when it starts with a high
        // surrogate so the character is not split: "émile" gives "É".
        return name.isEmpty() ? QString()
                              : name.left(name.at(0).isHighSurrogate() ? 2 : 1).toUpper();
    }
    case PresenceRole:
        return presenceOf(user);
    case DotColorRole:
        return StatusLook::contactDot(presenceOf(user));
    case UnreadRole:
        return row.unread;
    case BlockedRole:
        return row.blocked;
    case HasAvatarRole:
        // Only bots with a picture address report an avatar; a bot's PictureUrlRole is always
        // empty.
        return row.kind == BotRow && !str(user, "displayPictureUrl").isEmpty();
    case RequestIdRole:
        return row.kind == RequestRow ? idOf(row.record.value(QLatin1String("id"))) : QString();
    case BusyRole:
        return row.busy;
    case ErrorRole:
        return row.error;
    case TextRole:
        return row.text;
    case RowHeightRole:
        return heightOf(row);
    case DragOffsetRole:
        // Header and member rows of a custom group share its groupId, so the whole group shifts by
        // one offset.
        return row.customGroup ? m_dragOffsets.value(row.groupId, 0.0) : 0.0;
    case DraggingRole:
        return row.customGroup && !m_dragged.isEmpty() && row.groupId == m_dragged;
    }
    return {};
}

void ContactListModel::setSources(const ContactListSources &sources)
{
    // Compared before m_sources is overwritten, so loadingChanged fires only on a real transition.
    const bool loadingChange = sources.loading != m_sources.loading;
    m_sources = sources;
    rebuild();
    if (loadingChange)
        emit loadingChanged();
}

void ContactListModel::setServiceBaseUrl(const QString &url)
{
    if (m_baseUrl == url)
        return;
    m_baseUrl = url;
    // Only picture URLs depend on the base URL, so no rebuild is needed: every row is told its
    // picture changed. An empty model is skipped because index(-1) is invalid.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {PictureUrlRole});
}

void ContactListModel::toggleSection(const QString &key)
{
    // QSet::remove returns false when the key was absent, which makes this a toggle. Keys are
    // section names, or group ids for custom groups, and stay in the set across source changes.
    if (!m_collapsed.remove(key))
        m_collapsed.insert(key);
    rebuild();
}

void ContactListModel::setRequestBusy(const QString &requestId, bool busy)
{
    // Clearing removes the entry instead of storing false; derive reads a missing id as not busy.
    if (busy)
        m_requestBusy.insert(requestId, true);
    else
        m_requestBusy.remove(requestId);
    rebuild();
}

void ContactListModel::setRequestError(const QString &requestId, const QString &error)
{
    // An empty error clears the entry rather than storing an empty message.
    if (error.isEmpty())
        m_requestError.remove(requestId);
    else
        m_requestError.insert(requestId, error);
    rebuild();
}

QList<ContactListModel::Row> ContactListModel::derive() const
{
    QList<Row> rows;
    // While loading the model is empty rather than showing sections filled from a partial cache.
    if (m_sources.loading)
        return rows;

    // Returns whether the section's rows should follow its header. A non-collapsible header is
    // always open, whatever m_collapsed holds for it.
    auto header = [&](const QString &section, const QString &title, int count,
                      bool collapsible = true) {
        Row h;
        h.kind = Header;
        h.section = section;
        h.key = QStringLiteral("h:") + section;
        h.title = title;
        h.count = count;
        h.collapsible = collapsible;
        h.collapsed = collapsible && m_collapsed.contains(section);
        rows.append(h);
        return !h.collapsed;
    };
    auto unreadFor = [&](const QString &userId) {
        // Only a count above zero marks a row unread; a missing or non-numeric count reads as 0.
        return m_sources.unread.value(userId).toInt() > 0;
    };
    auto contactRow = [&](const QString &section, const QJsonObject &contact, bool blocked,
                          const QString &groupId = {}) {
        Row r;
        r.kind = ContactRow;
        r.section = section;
        // The section is part of the key, so a contact shown both under Online and in group "12"
        // gets two keys, "c:online:7" and "c:12:7". sync then treats them as separate rows.
        r.key = QStringLiteral("c:%1:%2").arg(section, idOf(contact.value(QLatin1String("id"))));
        r.record = contact;
        r.blocked = blocked;
        r.unread = unreadFor(idOf(contactUserOf(contact).value(QLatin1String("id"))));
        r.groupId = groupId;
        r.customGroup = !groupId.isEmpty();
        rows.append(r);
    };

    // Pending requests.
    const QJsonArray &requests = m_sources.requests;
    if (!requests.isEmpty()) {
        if (header(kPendingKey, QStringLiteral("Pending Requests"), int(requests.size()))) {
            for (const QJsonValue &v : requests) {
                const QJsonObject request = v.toObject();
                const QString id = idOf(request.value(QLatin1String("id")));
                Row r;
                r.kind = RequestRow;
                r.section = kPendingKey;
                r.key = QStringLiteral("r:") + id;
                r.record = request;
                r.busy = m_requestBusy.value(id, false);
                r.error = m_requestError.value(id);
                rows.append(r);
            }
        }
        // The rule is added even when the requests section is collapsed, so the separator stays
        // under its header.
        Row rule;
        rule.kind = Rule;
        rule.section = kPendingKey;
        rule.key = QStringLiteral("rule:") + kPendingKey;
        rows.append(rule);
    }

    // Online and offline.
    QJsonArray online, offline;
    for (const QJsonValue &v : m_sources.accepted) {
        const QJsonObject contact = v.toObject();
        (StatusLook::isAvailable(presenceOf(contactUserOf(contact))) ? online : offline)
            .append(contact);
    }
    // With nobody available, the Online header is made non-collapsible. A stored collapse of
    // "online" is ignored, not erased, and applies again once someone comes online.
    const bool allOffline = online.isEmpty();
    if (header(kOnlineKey, QStringLiteral("Online"), int(online.size()), !allOffline)) {
        for (const QJsonValue &v : online)
            contactRow(kOnlineKey, v.toObject(), false);
        // Only reachable when nobody is available. The text tells apart having no accepted
        // contacts at all from having contacts who are all offline.
        if (online.isEmpty()) {
            Row empty;
            empty.kind = EmptyText;
            empty.section = kOnlineKey;
            empty.key = QStringLiteral("e:") + kOnlineKey;
            empty.text = m_sources.accepted.isEmpty()
                             ? QStringLiteral("Start adding contacts")
                             : QStringLiteral("All of your contacts are offline");
            rows.append(empty);
        }
    }

    // Bots.
    if (!m_sources.bots.isEmpty()) {
        if (header(kBotsKey, QStringLiteral("Tolvans"), int(m_sources.bots.size()))) {
            for (const QJsonValue &v : m_sources.bots) {
                const QJsonObject bot = v.toObject();
                const QString id = idOf(bot.value(QLatin1String("id")));
                Row r;
                r.kind = BotRow;
                r.section = kBotsKey;
                r.key = QStringLiteral("b:") + id;
                r.record = bot;
                r.unread = unreadFor(id);
                rows.append(r);
            }
        }
    }

    // Custom groups in display order, each with its members in the order of the accepted list.
    QList<QJsonObject> groups;
    for (const QJsonValue &v : m_sources.groups)
        groups.append(v.toObject());
    // A stable sort keeps the cache's order for ties. A group without displayOrder sorts as 0.
    std::stable_sort(groups.begin(), groups.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QLatin1String("displayOrder")).toDouble() <
               b.value(QLatin1String("displayOrder")).toDouble();
    });
    for (const QJsonObject &group : groups) {
        const QString id = idOf(group.value(QLatin1String("id")));
        QSet<QString> memberIds;
        // Memberships hold relationship ids, not user ids, and a group missing from memberships
        // has none. Members come from the accepted list in its order, so blocked contacts and ids
        // not in that list are skipped and are not counted.
        for (const QJsonValue &m : m_sources.memberships.value(id).toArray())
            memberIds.insert(idOf(m));
        QList<QJsonObject> members;
        for (const QJsonValue &v : m_sources.accepted) {
            const QJsonObject contact = v.toObject();
            if (memberIds.contains(idOf(contact.value(QLatin1String("id")))))
                members.append(contact);
        }
        // header() keys the row "h:"+id. It is rewritten to "h:g:"+id so a group whose id equals a
        // built-in section name does not share that section header's key.
        const int headerIndex = int(rows.size());
        const bool open = header(id, str(group, "name"), int(members.size()));
        rows[headerIndex].key = QStringLiteral("h:g:") + id;
        rows[headerIndex].groupId = id;
        rows[headerIndex].customGroup = true;
        if (open)
            for (const QJsonObject &contact : members)
                contactRow(id, contact, false, id);
    }

    // Offline always has a header, even when its count is 0.
    if (header(kOfflineKey, QStringLiteral("Offline"), int(offline.size())))
        for (const QJsonValue &v : offline)
            contactRow(kOfflineKey, v.toObject(), false);

    // Blocked contacts are ordinary contact rows that carry blocked = true.
    if (!m_sources.blocked.isEmpty())
        if (header(kBlockedKey, QStringLiteral("Blocked"), int(m_sources.blocked.size())))
            for (const QJsonValue &v : m_sources.blocked)
                contactRow(kBlockedKey, v.toObject(), true);

    return rows;
}

void ContactListModel::rebuild()
{
    // Computed from the sources instead of the rows, so allOffline stays correct while loading,
    // when derive returns no rows.
    bool allOffline = true;
    for (const QJsonValue &v : m_sources.accepted)
        if (StatusLook::isAvailable(presenceOf(contactUserOf(v.toObject()))))
            allOffline = false;
    // countChanged is emitted only when the row count actually differs, not on every rebuild.
    const int before = int(m_rows.size());
    sync(derive());
    if (allOffline != m_allOffline) {
        m_allOffline = allOffline;
        emit summaryChanged();
    }
    if (before != m_rows.size())
        emit countChanged();
}

void ContactListModel::sync(const QList<Row> &next)
{
    // Rows are matched by key: equal keys at the same place are updated in place, old rows in the
    // way of a kept row are removed, and new rows are inserted in runs.
    QSet<QString> oldKeys;
    // Keys of old rows not yet consumed. A next key found here still lies ahead in m_rows.
    for (const Row &r : std::as_const(m_rows))
        oldKeys.insert(r.key);
    int i = 0;
    while (i < next.size()) {
        // Same key at the same place is kept. Its data is signalled only when a field differs, so
        // unchanged rows cost nothing.
        if (i < m_rows.size() && m_rows[i].key == next[i].key) {
            if (!(m_rows[i] == next[i])) {
                m_rows[i] = next[i];
                emit dataChanged(index(i), index(i));
            }
            ++i;
            continue;
        }
        // The old row for this key sits further down, so the rows before it are dropped. Old
        // [A,B,C] and next [A,C]: at i=1, B is removed, then C matches in place.
        if (oldKeys.contains(next[i].key)) {
            int found = i + 1;
            while (found < m_rows.size() && m_rows[found].key != next[i].key)
                ++found;
            beginRemoveRows({}, i, found - 1);
            for (int k = i; k < found; ++k)
                oldKeys.remove(m_rows[k].key);
            m_rows.remove(i, found - i);
            endRemoveRows();
            continue;
        }
        // A run of new keys is inserted in one block. It stops at a key still in the old list or
        // at one matching in place. Old [A,C] and next [A,B,C]: B is inserted at 1, then C
        // matches.
        int end = i + 1;
        while (end < next.size() && !oldKeys.contains(next[end].key) &&
               !(end < m_rows.size() && m_rows[end].key == next[end].key))
            ++end;
        beginInsertRows({}, i, end - 1);
        for (int k = i; k < end; ++k)
            m_rows.insert(k, next[k]);
        endInsertRows();
        i = end;
    }
    // Old rows left past the end of next are removed in one block.
    if (m_rows.size() > next.size()) {
        beginRemoveRows({}, int(next.size()), int(m_rows.size()) - 1);
        m_rows.resize(next.size());
        endRemoveRows();
    }
}

QList<GroupExtent> ContactListModel::groupExtents() const
{
    // y advances only over custom-group rows, so tops are measured from the first group header.
    // Each group's rows follow its header, which is what out.last() relies on. A header of 44 plus
    // two contacts of 40 gives top 0, height 124, and the next group starts at 124.
    QList<GroupExtent> out;
    double y = 0;
    for (const Row &row : m_rows) {
        if (!row.customGroup)
            continue;
        if (row.kind == Header)
            out.append(GroupExtent{row.groupId, y, 0});
        const double h = heightOf(row);
        out.last().height += h;
        y += h;
    }
    return out;
}

QStringList ContactListModel::groupOrder() const
{
    // Read from the current rows, so the order follows the displayOrder sort done in derive.
    QStringList ids;
    for (const Row &row : m_rows)
        if (row.customGroup && row.kind == Header)
            ids.append(row.groupId);
    return ids;
}

void ContactListModel::setDragState(const QString &draggedGroupId,
                                    const QHash<QString, double> &offsets)
{
    // An identical state emits nothing.
    if (m_dragged == draggedGroupId && m_dragOffsets == offsets)
        return;
    // The groups to repaint are the old and new dragged group and every group whose offset
    // changed. A missing offset counts as 0, so removing an entry that was 0 touches nothing.
    QSet<QString> touched;
    touched.insert(m_dragged);
    touched.insert(draggedGroupId);
    for (auto it = m_dragOffsets.cbegin(); it != m_dragOffsets.cend(); ++it)
        if (offsets.value(it.key(), 0.0) != it.value())
            touched.insert(it.key());
    for (auto it = offsets.cbegin(); it != offsets.cend(); ++it)
        if (m_dragOffsets.value(it.key(), 0.0) != it.value())
            touched.insert(it.key());
    m_dragged = draggedGroupId;
    m_dragOffsets = offsets;
    // Each header and member row of a touched group is signalled, limited to the two drag roles.
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].customGroup && touched.contains(m_rows[i].groupId))
            emit dataChanged(index(i), index(i), {DragOffsetRole, DraggingRole});
}

QJsonObject ContactListModel::acceptedContactOfUser(const QString &userId) const
{
    // The first accepted contact whose person id matches. Blocked contacts are not searched, and
    // no match gives an empty object.
    for (const QJsonValue &v : m_sources.accepted) {
        const QJsonObject contact = v.toObject();
        if (idOf(contactUserOf(contact).value(QLatin1String("id"))) == userId)
            return contact;
    }
    return {};
}

QJsonObject ContactListModel::botOfId(const QString &botId) const
{
    // The first bot with that id, else an empty object.
    for (const QJsonValue &v : m_sources.bots) {
        const QJsonObject bot = v.toObject();
        if (idOf(bot.value(QLatin1String("id"))) == botId)
            return bot;
    }
    return {};
}

} // namespace tolvan::windows
