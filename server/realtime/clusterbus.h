#pragma once

#include "../storage/changefeed.h"

#include <optional>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QTimer>

namespace tolvan::server {

class Database;

/// What several service instances on one PostgreSQL database share, carried by PostgreSQL itself:
/// every committed row change, server broadcasts and presence diffs go out as notifications on
/// one channel (`NOTIFY` inside the writing transaction, so they are announced exactly when and
/// only if it commits, in commit order), and every instance, the sender included, hears them on
/// its own listening connection. A notice too large for one notification is stored in
/// `realtime_payloads` and the notification carries its key.
///
/// Presence metas and the users with a joined channel are kept per instance in tables, so that a
/// channel's presence is the union of all instances' members and the offline rule asks all of
/// them. Each instance writes a heartbeat; one that misses them for `deadAfterMs` is removed by
/// the others, its members leaving their channels.
class ClusterBus : public QObject
{
    Q_OBJECT
public:
    struct Timing
    {
        int heartbeatMs = 2000;  // heartbeat row and the listener's self-check
        int deadAfterMs = 10000; // an instance without a heartbeat this long is gone
    };
    struct PresenceEntry
    {
        QString ref;
        QString key;
        QJsonObject payload;
    };

    ClusterBus(Database &db, Timing timing, QObject *parent = nullptr);
    ~ClusterBus() override;

    /// Registers this instance and starts listening. Returns an error text on failure.
    std::optional<QString> start();
    /// Removes this instance's rows (a clean shutdown; the others see its members leave at once).
    void stop();

    QString instanceId() const { return m_instanceId; }
    /// Every instance's committed row changes, in commit order, this instance's own included.
    ChangeFeed &changes() { return m_changes; }

    void publishBroadcast(const QString &channelName, const QString &event,
                          const QJsonObject &payload);
    void publishPresenceDiff(const QString &topic, const QJsonObject &joins,
                             const QJsonObject &leaves);
    void storePresence(const QString &ref, const QString &topic, const QString &key,
                       const QJsonObject &payload);
    void removePresence(const QString &ref);
    /// Metas of `topic` tracked on the other instances, oldest first.
    QList<PresenceEntry> presenceElsewhere(const QString &topic);
    /// Records whether a user has a joined channel on this instance.
    void setUserConnected(const QString &userId, bool connected);
    bool userConnectedElsewhere(const QString &userId);

signals:
    void broadcastReceived(const QString &channelName, const QString &event,
                           const QJsonObject &payload);
    void presenceDiffReceived(const QString &topic, const QJsonObject &joins,
                              const QJsonObject &leaves);
    /// Users who had a joined channel on an instance that is gone (noticed by this instance).
    void usersLost(const QStringList &userIds);

private:
    void publishChanges(const QList<RowChange> &changes);
    void notify(QJsonObject message);
    void onNotification(const QString &name, QSqlDriver::NotificationSource source,
                        const QVariant &payload);
    void handle(const QByteArray &text);
    bool listen();
    void heartbeat();
    void reapDeadInstances();
    void registerInstance();

    Database &m_db;
    Timing m_timing;
    QString m_instanceId;
    QString m_listenName;
    QSqlDatabase m_listen;
    ChangeFeed m_changes;
    quint64 m_sent = 0;
    qint64 m_lastOwnPingMs = 0;
    qint64 m_presenceSeq = 0;
    QHash<QString, std::pair<QString, PresenceEntry>> m_ownPresence; // ref -> topic, entry
    QSet<QString> m_ownUsers;
    QTimer m_heartbeat;
    bool m_started = false;
};

} // namespace tolvan::server
