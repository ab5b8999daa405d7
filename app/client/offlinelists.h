// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace tolvan::host {
class KeyValueStore;
}

namespace tolvan::client {

class QueryCache;

/// The last lists the windows showed — the signed-in user, contacts, groups and their members,
/// bots and unread counts — kept in the profile, so that a start without the service shows them
/// instead of empty lists. They are written a moment after they change (only once the user is
/// known, tagged with the user's id), put back only for that same user and only where the cache
/// holds nothing, with every contact shown offline, and dropped at sign-out.
class OfflineLists : public QObject
{
    Q_OBJECT
public:
    /// Opens the store the lists are kept in; null: nothing is kept (tests, a host without a
    /// profile).
    using StoreOpener = std::function<std::shared_ptr<host::KeyValueStore>()>;
    /// `store` null: nothing is kept.
    OfflineLists(QueryCache *cache, std::shared_ptr<host::KeyValueStore> store,
                 QObject *parent = nullptr);
    /// The store is opened when first needed: the app's first window (and with it the client
    /// core) is made before the host knows the profile's data directory.
    OfflineLists(QueryCache *cache, StoreOpener openStore, QObject *parent = nullptr);
    ~OfflineLists() override;

    /// Whether entries under `key` are kept.
    static bool isKept(const QJsonArray &key);

    /// Puts the kept lists of `userId` into the cache where it has no data; answers how many
    /// entries were put back.
    int restore(const QString &userId);
    /// Whether the lists shown came from the disk and the service has not answered since.
    bool isShowingKept() const { return m_showingKept; }
    /// The service answers again: what shows is fetched from it from now on.
    void serviceAnswered();
    /// Writes what the cache holds now (a pending write runs at once).
    void save();
    /// Drops the kept lists (sign-out).
    void forget();
    /// The delay between a change and the write (tests shorten it).
    void setSaveDelay(int ms) { m_timer.setInterval(ms); }

signals:
    void showingKeptChanged();

private:
    void onEntryChanged(const QJsonArray &key);
    /// The store, opened now if it was not yet; null while it cannot be.
    host::KeyValueStore *store();

    QPointer<QueryCache> m_cache;
    std::shared_ptr<host::KeyValueStore> m_store;
    StoreOpener m_openStore;
    QTimer m_timer;
    bool m_restoring = false;
    bool m_showingKept = false;
};

} // namespace tolvan::client
