// SPDX-License-Identifier: GPL-3.0-or-later
#include "offlinelists.h"

#include "keyvaluestore.h"
#include "netlog.h"
#include "querycache.h"

#include <QJsonObject>

namespace tolvan::client {

namespace {

// The one store key that holds the whole saved record, {userId, entries}. Each save replaces it.
const QString kListsKey = QStringLiteral("lists");

QJsonValue shownOffline(const QJsonValue &value);

/// A user record as it shows while the service cannot say otherwise: offline, no last activity.
QJsonObject offlineUser(QJsonObject user)
{
    // Only records that already carry a presenceStatus are changed; a record without one stays
    // without.
    if (user.contains(QLatin1String("presenceStatus")))
        user.insert(QStringLiteral("presenceStatus"), QStringLiteral("offline"));
    return user;
}

/// Contacts (and the users inside them) shown offline; other values as they are.
QJsonValue shownOffline(const QJsonValue &value)
{
    // Arrays are mapped element by element. For example, [{contactUser:{presenceStatus:"online"}}]
    // comes back with "offline".
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(shownOffline(v));
        return out;
    }
    if (!value.isObject())
        return value;
    QJsonObject row = value.toObject();
    if (row.value(QLatin1String("contactUser")).isObject())
        row.insert(QStringLiteral("contactUser"),
                   offlineUser(row.value(QLatin1String("contactUser")).toObject()));
    // Nested "contacts", "bots" and "items" arrays recurse too, so users inside groups or pages
    // are also shown offline.
    for (const char *member : {"contacts", "bots", "items"})
        if (row.value(QLatin1String(member)).isArray())
            row.insert(QLatin1String(member), shownOffline(row.value(QLatin1String(member))));
    return row;
}

} // namespace

OfflineLists::OfflineLists(QueryCache *cache, std::shared_ptr<host::KeyValueStore> store,
                           QObject *parent)
    : OfflineLists(cache, StoreOpener(), parent)
{
    m_store = std::move(store);
}

OfflineLists::OfflineLists(QueryCache *cache, StoreOpener openStore, QObject *parent)
    : QObject(parent), m_cache(cache), m_openStore(std::move(openStore))
{
    // The single shot is restarted by every change. A burst of changes less than a second apart
    // gives one write, one interval after the last.
    m_timer.setSingleShot(true);
    m_timer.setInterval(1'000);
    connect(&m_timer, &QTimer::timeout, this, &OfflineLists::save);
    if (m_cache)
        connect(m_cache, &QueryCache::entryChanged, this, &OfflineLists::onEntryChanged);
}

OfflineLists::~OfflineLists()
{
    // A write still pending at destruction is run now, so a change in the final interval is not
    // lost.
    if (m_timer.isActive())
        save();
}

host::KeyValueStore *OfflineLists::store()
{
    if (!m_store && m_openStore)
        m_store = m_openStore();
    return m_store.get();
}

bool OfflineLists::isKept(const QJsonArray &key)
{
    static const QStringList kept{
        QStringLiteral("currentUser"),    QStringLiteral("contacts"),
        QStringLiteral("contact-groups"), QStringLiteral("contact-group-memberships"),
        QStringLiteral("bots"),           QStringLiteral("unreadCounts")};
    // Only the first element of the key decides. ["contacts", "x"] is kept, ["messages"] is not,
    // and an empty key never is.
    return !key.isEmpty() && kept.contains(key.first().toString());
}

void OfflineLists::onEntryChanged(const QJsonArray &key)
{
    // m_restoring stops restore's own setQueryData from scheduling a write of the data it just
    // read.
    if (m_restoring || !isKept(key) || !store())
        return;
    const auto state = m_cache->entryState(key);
    // Changes while a fetch runs, or without data, schedule nothing.
    if (!state || state->fetching || !state->data)
        return;
    m_timer.start();
}

void OfflineLists::save()
{
    m_timer.stop();
    if (!m_cache || !store())
        return;
    const auto user = m_cache->getQueryData(QJsonArray{QStringLiteral("currentUser")});
    const QString userId = user && user->isObject()
                               ? user->toObject().value(QLatin1String("id")).toString()
                               : QString();
    // The id comes from the cached currentUser object. Without it nothing is written, and the
    // earlier record stays as it was.
    if (userId.isEmpty())
        return; // only lists that belong to a known user are kept
    QJsonArray entries;
    for (const QString &prefix :
         {QStringLiteral("currentUser"), QStringLiteral("contacts"),
          QStringLiteral("contact-groups"), QStringLiteral("contact-group-memberships"),
          QStringLiteral("bots"), QStringLiteral("unreadCounts")}) {
        // Each prefix snapshots every entry under it. Null and undefined data are skipped, so an
        // empty entry cannot overwrite kept lists on restore.
        for (const auto &[key, data] : m_cache->takeSnapshot(QJsonArray{prefix}))
            if (data && !data->isNull() && !data->isUndefined())
                entries.append(
                    QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("data"), *data}});
    }
    const Status saved = m_store->set(kListsKey, QJsonObject{{QStringLiteral("userId"), userId},
                                                             {QStringLiteral("entries"), entries}});
    if (!saved)
        qCWarning(lcNet).noquote() << "Failed to keep the lists for offline use:" << saved.error();
}

int OfflineLists::restore(const QString &userId)
{
    if (!m_cache || userId.isEmpty() || !store())
        return 0;
    // A missing record reads as an empty object. Its empty userId never equals the non-empty id
    // asked for, so nothing is restored.
    const QJsonObject kept = m_store->get(kListsKey).toObject();
    if (kept.value(QLatin1String("userId")).toString() != userId)
        return 0;
    int restored = 0;
    m_restoring = true;
    for (const QJsonValue &e : kept.value(QLatin1String("entries")).toArray()) {
        const QJsonArray key = e.toObject().value(QLatin1String("key")).toArray();
        const auto existing = m_cache->getQueryData(key);
        // Entries the cache already holds non-null data for are left alone; fresher data wins over
        // the disk.
        if (!isKept(key) || (existing && !existing->isNull()))
            continue;
        const QJsonValue data = e.toObject().value(QLatin1String("data"));
        // The user's own record is put back as saved. Every other list passes through
        // shownOffline.
        m_cache->setQueryData(key,
                              key.first().toString() == u"currentUser" ? data : shownOffline(data));
        ++restored;
    }
    m_restoring = false;
    // The kept flag rises only when at least one entry came back. serviceAnswered or forget lower
    // it.
    if (restored > 0) {
        qCInfo(lcNet).noquote() << "Showing the lists kept from the last session:" << restored;
        if (!m_showingKept) {
            m_showingKept = true;
            emit showingKeptChanged();
        }
    }
    return restored;
}

void OfflineLists::serviceAnswered()
{
    if (m_showingKept) {
        m_showingKept = false;
        emit showingKeptChanged();
    }
}

void OfflineLists::forget()
{
    m_timer.stop();
    if (store() && m_store->has(kListsKey))
        (void)m_store->remove(kListsKey);
    if (m_showingKept) {
        m_showingKept = false;
        emit showingKeptChanged();
    }
}

} // namespace tolvan::client
