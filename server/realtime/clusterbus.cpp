/*
 * Connects the service instances that share one PostgreSQL database, with a single notification
 * channel as the link. Row changes, broadcasts, presence diffs and heartbeat pings are turned into
 * JSON notices by notify(). A separate listening connection receives them and handle() routes them
 * to the change feed or the signals. Presence metas and connected users are mirrored in memory and
 * in per-instance tables. A timer-driven heartbeat refreshes this instance's row, checks that the
 * listener still hears its own pings, removes instances that fell silent and purges stored
 * oversized notices. start() must run before anything is announced, and stop() undoes it.
 */
#include "clusterbus.h"

#include "../storage/database.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSqlDriver>
#include <QUuid>

Q_LOGGING_CATEGORY(lcCluster, "tolvan.cluster")

namespace tolvan::server {

namespace {

// Every instance LISTENs and NOTIFYs on this one channel; notices for other names are ignored.
const QString kChannel = QStringLiteral("tolvan_bus");
// PostgreSQL takes notification payloads shorter than 8000 bytes; larger notices go by key.
constexpr qsizetype kMaxNotifyBytes = 7900;
// Stored large notices are read within moments; older ones are removed.
constexpr qint64 kPayloadKeepMs = 120000;
// Timestamps come from the database clock, so heartbeat ages are compared on one clock whatever
// the instances' own clocks say. clock_timestamp() also moves within a transaction.
const QString kDbNowMs = QStringLiteral("(extract(epoch from clock_timestamp()) * 1000)::bigint");

// Gives each ClusterBus in the process its own listening connection name, because Qt keys database
// connections by name process-wide.
int connectionCounter = 0;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString str(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

// A meta is the tracked payload plus its ref under phx_ref.
QJsonObject metasOf(const ClusterBus::PresenceEntry &entry)
{
    QJsonObject meta = entry.payload;
    meta.insert(QStringLiteral("phx_ref"), entry.ref);
    return meta;
}

// Adds a meta under its key in a presence diff's joins or leaves.
void addMeta(QJsonObject &side, const QString &key, const QJsonObject &meta)
{
    // For example, adding meta M under key "u1" to an empty side gives {"u1":{"metas":[M]}}; a
    // second meta for "u1" is appended to that array.
    QJsonObject entry = side.value(key).toObject();
    QJsonArray metas = entry.value(QLatin1String("metas")).toArray();
    metas.append(meta);
    entry.insert(QStringLiteral("metas"), metas);
    side.insert(key, entry);
}

} // namespace

// The random UUID is what handle() compares a notice's "o" field against to tell its own notices
// apart.
ClusterBus::ClusterBus(Database &db, Timing timing, QObject *parent)
    : QObject(parent), m_db(db), m_timing(timing),
      m_instanceId(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_listenName(QStringLiteral("tolvan-listen-%1").arg(++connectionCounter))
{
    m_heartbeat.setInterval(m_timing.heartbeatMs);
    connect(&m_heartbeat, &QTimer::timeout, this, &ClusterBus::heartbeat);
}

ClusterBus::~ClusterBus()
{
    // Rows are removed first. The commit hook is cleared next, so the database no longer calls
    // into this object. The connection handle is released before removeDatabase(), which expects
    // no open QSqlDatabase copies.
    stop();
    m_db.setCommitHook({});
    if (m_listen.isValid()) {
        m_listen.close();
        m_listen = QSqlDatabase();
    }
    QSqlDatabase::removeDatabase(m_listenName);
}

std::optional<QString> ClusterBus::start()
{
    // The listener is set up before anything is published, so this instance hears its own first
    // notices.
    if (!listen())
        return QStringLiteral("Failed to listen for changes on PostgreSQL");
    try {
        registerInstance();
    } catch (const DatabaseError &error) {
        return QStringLiteral("Failed to register the instance: %1")
            .arg(QString::fromUtf8(error.what()));
    }
    m_db.setCommitHook([this](const QList<RowChange> &changes) { publishChanges(changes); });
    // Starts the silence check from now; otherwise the first heartbeat would find no ping and
    // reconnect at once.
    m_lastOwnPingMs = nowMs();
    m_heartbeat.start();
    m_started = true;
    qCInfo(lcCluster).noquote() << "Instance" << m_instanceId
                                << "shares its changes through PostgreSQL";
    return std::nullopt;
}

void ClusterBus::stop()
{
    // A second call, such as the destructor's after an explicit stop(), does nothing.
    if (!m_started)
        return;
    m_started = false;
    m_heartbeat.stop();
    try {
        // Members still tracked here leave every instance's channels now.
        QHash<QString, QJsonObject> leaves;
        // The leave diff is built from memory before the rows go, and it is published after the
        // deletes succeed. On a database error no leave is sent here, and the reaping instances
        // announce it later.
        for (auto it = m_ownPresence.cbegin(); it != m_ownPresence.cend(); ++it)
            addMeta(leaves[it->first], it->second.key, metasOf(it->second));
        m_db.exec(QStringLiteral("DELETE FROM realtime_presence WHERE instance_id = ?"),
                  {m_instanceId});
        m_db.exec(QStringLiteral("DELETE FROM realtime_users WHERE instance_id = ?"),
                  {m_instanceId});
        m_db.exec(QStringLiteral("DELETE FROM realtime_instances WHERE id = ?"), {m_instanceId});
        for (auto it = leaves.cbegin(); it != leaves.cend(); ++it)
            publishPresenceDiff(it.key(), {}, it.value());
    } catch (const DatabaseError &) {
        qCWarning(lcCluster) << "Failed to remove the instance's rows; the others remove them "
                                "once its heartbeat is missing";
    }
    m_ownPresence.clear();
    m_ownUsers.clear();
}

bool ClusterBus::listen()
{
    // On a reconnect the old connection is closed and its name freed before a sibling connection
    // is opened under the same name.
    if (m_listen.isValid()) {
        m_listen.close();
        m_listen = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_listenName);
    }
    m_listen = m_db.openSibling(m_listenName);
    if (!m_listen.isOpen())
        return false;
    QSqlDriver *driver = m_listen.driver();
    connect(driver, &QSqlDriver::notification, this, &ClusterBus::onNotification);
    if (!driver->subscribeToNotification(kChannel)) {
        qCWarning(lcCluster) << "Failed to LISTEN on the change channel";
        return false;
    }
    return true;
}

void ClusterBus::registerInstance()
{
    // ON CONFLICT DO NOTHING lets this run again after being reaped, restoring the instance row
    // and every locally held user and presence meta without failing on rows that still exist.
    m_db.exec(QStringLiteral("INSERT INTO realtime_instances (id, started_ms, heartbeat_ms) "
                             "VALUES (?, %1, %1) ON CONFLICT (id) DO NOTHING")
                  .arg(kDbNowMs),
              {m_instanceId});
    for (const QString &userId : std::as_const(m_ownUsers))
        m_db.exec(QStringLiteral("INSERT INTO realtime_users (instance_id, user_id) VALUES (?, ?) "
                                 "ON CONFLICT DO NOTHING"),
                  {m_instanceId, userId});
    QHash<QString, QJsonObject> joins;
    for (auto it = m_ownPresence.cbegin(); it != m_ownPresence.cend(); ++it) {
        // Each meta gets a new seq, so presenceElsewhere() on other instances lists them in the
        // order they were re-inserted.
        m_db.exec(QStringLiteral("INSERT INTO realtime_presence (ref, instance_id, topic, "
                                 "presence_key, payload, seq) VALUES (?, ?, ?, ?, ?, ?) "
                                 "ON CONFLICT DO NOTHING"),
                  {it.key(), m_instanceId, it->first, it->second.key,
                   Database::bindValue({}, it->second.payload), ++m_presenceSeq});
        addMeta(joins[it->first], it->second.key, metasOf(it->second));
    }
    // Back after being taken for gone (a long pause): the members tracked here join again.
    for (auto it = joins.cbegin(); it != joins.cend(); ++it)
        publishPresenceDiff(it.key(), it.value(), {});
}

void ClusterBus::publishChanges(const QList<RowChange> &changes)
{
    // One notice per change, in the order the commit hook supplied them.
    for (const RowChange &change : changes)
        notify(QJsonObject{{QStringLiteral("k"), QStringLiteral("c")},
                           {QStringLiteral("t"), change.table},
                           {QStringLiteral("e"), change.type},
                           {QStringLiteral("r"), change.record},
                           {QStringLiteral("x"), change.oldRecord},
                           {QStringLiteral("ts"), change.commitTimestamp}});
}

void ClusterBus::publishBroadcast(const QString &channelName, const QString &event,
                                  const QJsonObject &payload)
{
    notify(QJsonObject{{QStringLiteral("k"), QStringLiteral("b")},
                       {QStringLiteral("ch"), channelName},
                       {QStringLiteral("ev"), event},
                       {QStringLiteral("p"), payload}});
}

void ClusterBus::publishPresenceDiff(const QString &topic, const QJsonObject &joins,
                                     const QJsonObject &leaves)
{
    notify(QJsonObject{{QStringLiteral("k"), QStringLiteral("p")},
                       {QStringLiteral("tp"), topic},
                       {QStringLiteral("j"), joins},
                       {QStringLiteral("l"), leaves}});
}

void ClusterBus::notify(QJsonObject message)
{
    // The sender and a running number keep notices apart: PostgreSQL folds identical payloads
    // sent in one transaction into one.
    message.insert(QStringLiteral("o"), m_instanceId);
    // Stored as a double because JSON numbers are doubles.
    message.insert(QStringLiteral("n"), double(++m_sent));
    QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // For example, a 9000-byte notice is written to realtime_payloads, and only a short
    // {"k":"r","id":...} reference is sent. Receivers have about two minutes (kPayloadKeepMs) to
    // fetch it before heartbeat() purges it.
    if (body.size() > kMaxNotifyBytes) {
        const QVariant id =
            m_db.scalar(QStringLiteral("INSERT INTO realtime_payloads (body, created_ms) VALUES "
                                       "(?, ?) RETURNING id"),
                        {QString::fromUtf8(body), nowMs()});
        body = QJsonDocument(QJsonObject{{QStringLiteral("k"), QStringLiteral("r")},
                                         {QStringLiteral("id"), id.toString()}})
                   .toJson(QJsonDocument::Compact);
    }
    m_db.exec(QStringLiteral("SELECT pg_notify(?, ?)"), {kChannel, QString::fromUtf8(body)});
}

void ClusterBus::onNotification(const QString &name, QSqlDriver::NotificationSource,
                                const QVariant &payload)
{
    if (name != kChannel)
        return;
    try {
        handle(payload.toString().toUtf8());
    } catch (const DatabaseError &error) {
        qCWarning(lcCluster).noquote() << "Failed to handle a notice:" << error.what();
    }
}

void ClusterBus::handle(const QByteArray &text)
{
    // An unparsable payload yields an empty object and empty kind, so it is silently dropped.
    const QJsonObject message = QJsonDocument::fromJson(text).object();
    const QString kind = str(message, "k");
    // A reference notice is resolved by reading the stored body and handling it as if it had
    // arrived directly; the stored body carries its own sender and number.
    if (kind == QLatin1String("r")) {
        const QVariant body =
            m_db.scalar(QStringLiteral("SELECT body FROM realtime_payloads WHERE id = ?"),
                        {str(message, "id").toLongLong()});
        if (body.isNull())
            qCWarning(lcCluster) << "A stored notice was already removed";
        else
            handle(body.toString().toUtf8());
        return;
    }
    const bool own = str(message, "o") == m_instanceId;
    if (kind == QLatin1String("c")) {
        RowChange change{str(message, "t"), str(message, "e"),
                         message.value(QLatin1String("r")).toObject(),
                         message.value(QLatin1String("x")).toObject(), str(message, "ts")};
        // Caches hear other instances' changes first (they heard their own at commit), then the
        // realtime hub gets every change in commit order.
        if (!own)
            m_db.changeFeed().publish(change);
        m_changes.publish(change);
    } else if (kind == QLatin1String("b")) {
        emit broadcastReceived(str(message, "ch"), str(message, "ev"),
                               message.value(QLatin1String("p")).toObject());
    } else if (kind == QLatin1String("p")) {
        emit presenceDiffReceived(str(message, "tp"), message.value(QLatin1String("j")).toObject(),
                                  message.value(QLatin1String("l")).toObject());
    } else if (kind == QLatin1String("h")) {
        // Pings from other instances are ignored; only this instance's own pings prove that its
        // listener still works.
        if (own)
            m_lastOwnPingMs = nowMs();
    }
}

void ClusterBus::storePresence(const QString &ref, const QString &topic, const QString &key,
                               const QJsonObject &payload)
{
    // The in-memory entry is kept even if the insert fails; stop() and registerInstance() work
    // from memory.
    m_ownPresence.insert(ref, {topic, PresenceEntry{ref, key, payload}});
    try {
        m_db.exec(
            QStringLiteral("INSERT INTO realtime_presence (ref, instance_id, topic, "
                           "presence_key, payload, seq) VALUES (?, ?, ?, ?, ?, ?)"),
            {ref, m_instanceId, topic, key, Database::bindValue({}, payload), ++m_presenceSeq});
    } catch (const DatabaseError &) {
        qCWarning(lcCluster) << "Failed to store a presence meta";
    }
}

void ClusterBus::removePresence(const QString &ref)
{
    // Refs not tracked by this instance are never deleted from the shared table.
    if (!m_ownPresence.remove(ref))
        return;
    try {
        m_db.exec(QStringLiteral("DELETE FROM realtime_presence WHERE ref = ?"), {ref});
    } catch (const DatabaseError &) {
        qCWarning(lcCluster) << "Failed to remove a presence meta";
    }
}

QList<ClusterBus::PresenceEntry> ClusterBus::presenceElsewhere(const QString &topic)
{
    QList<PresenceEntry> entries;
    try {
        // Rows come grouped by instance and, within each, in insertion order via seq. A database
        // error leaves a partial or empty list.
        for (const QJsonObject &row :
             m_db.select(QStringLiteral("SELECT ref, presence_key, payload FROM realtime_presence "
                                        "WHERE topic = ? AND instance_id <> ? "
                                        "ORDER BY instance_id, seq"),
                         {topic, m_instanceId}))
            entries.append(
                PresenceEntry{str(row, "ref"), str(row, "presence_key"),
                              QJsonDocument::fromJson(str(row, "payload").toUtf8()).object()});
    } catch (const DatabaseError &) {
        qCWarning(lcCluster) << "Failed to read other instances' presence";
    }
    return entries;
}

void ClusterBus::setUserConnected(const QString &userId, bool connected)
{
    try {
        // The in-memory set is updated before the write, so it stays current even when the
        // database call fails.
        if (connected) {
            m_ownUsers.insert(userId);
            m_db.exec(QStringLiteral("INSERT INTO realtime_users (instance_id, user_id) VALUES "
                                     "(?, ?) ON CONFLICT DO NOTHING"),
                      {m_instanceId, userId});
        } else {
            m_ownUsers.remove(userId);
            m_db.exec(
                QStringLiteral("DELETE FROM realtime_users WHERE instance_id = ? AND user_id = ?"),
                {m_instanceId, userId});
        }
    } catch (const DatabaseError &) {
        qCWarning(lcCluster) << "Failed to record a user's connection";
    }
}

bool ClusterBus::userConnectedElsewhere(const QString &userId)
{
    // Counts only other instances' rows, so this instance's own connections do not count.
    return m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM realtime_users WHERE user_id = ? AND "
                                      "instance_id <> ?"),
                       {userId, m_instanceId})
               .toInt() > 0;
}

void ClusterBus::heartbeat()
{
    try {
        // No returned row means another instance has already reaped this one, and it registers
        // again.
        const auto alive = m_db.selectOne(
            QStringLiteral("UPDATE realtime_instances SET heartbeat_ms = %1 WHERE id = ? "
                           "RETURNING id")
                .arg(kDbNowMs),
            {m_instanceId});
        if (!alive) {
            qCWarning(lcCluster) << "This instance was taken for gone; registering again";
            registerInstance();
        }
        // The listening connection hears its own instance's pings; when they stop arriving it
        // is reconnected.
        if (nowMs() - m_lastOwnPingMs > 3 * qint64(m_timing.heartbeatMs) + 1000) {
            // With the default 2000 ms heartbeat, the listener counts as quiet after 7000 ms
            // without an own ping (3 × 2000 + 1000). The timestamp resets only if reconnecting
            // succeeds, so a failed reconnect is retried on the next tick.
            qCWarning(lcCluster) << "The change listener went quiet; reconnecting (notices sent "
                                    "in between are not delivered)";
            if (listen())
                m_lastOwnPingMs = nowMs();
        }
        // This ping is what the own-instance check above waits to hear on the next ticks.
        notify(QJsonObject{{QStringLiteral("k"), QStringLiteral("h")}});
        reapDeadInstances();
        // Stored bodies older than kPayloadKeepMs are purged on every tick, whoever stored them.
        m_db.exec(QStringLiteral("DELETE FROM realtime_payloads WHERE created_ms < ?"),
                  {nowMs() - kPayloadKeepMs});
    } catch (const DatabaseError &error) {
        qCWarning(lcCluster).noquote() << "Heartbeat failed:" << error.what();
    }
}

void ClusterBus::reapDeadInstances()
{
    // Deleting the instance row decides which surviving instance handles it.
    const auto dead = m_db.select(
        QStringLiteral("DELETE FROM realtime_instances WHERE id <> ? AND heartbeat_ms < %1 - ? "
                       "RETURNING id")
            .arg(kDbNowMs),
        {m_instanceId, m_timing.deadAfterMs});
    // Each returned id was deleted by this instance alone, so only this instance announces that
    // instance's leaves and lost users.
    for (const QJsonObject &instance : dead) {
        const QString id = str(instance, "id");
        qCInfo(lcCluster).noquote() << "Instance" << id << "stopped sending heartbeats; its "
                                    << "members leave";
        QHash<QString, QJsonObject> leaves;
        // Deleting with RETURNING takes the dead instance's metas and removes them in one
        // statement, grouped below by topic into one leave diff each.
        for (const QJsonObject &row : m_db.select(
                 QStringLiteral("DELETE FROM realtime_presence WHERE instance_id = ? RETURNING "
                                "ref, topic, presence_key, payload, seq"),
                 {id})) {
            const PresenceEntry entry{
                str(row, "ref"), str(row, "presence_key"),
                QJsonDocument::fromJson(str(row, "payload").toUtf8()).object()};
            addMeta(leaves[str(row, "topic")], entry.key, metasOf(entry));
        }
        for (auto it = leaves.cbegin(); it != leaves.cend(); ++it)
            publishPresenceDiff(it.key(), {}, it.value());
        QStringList users;
        for (const QJsonObject &row :
             m_db.select(QStringLiteral(
                             "DELETE FROM realtime_users WHERE instance_id = ? RETURNING user_id"),
                         {id}))
            users.append(str(row, "user_id"));
        // No signal is emitted when the dead instance had no connected users.
        if (!users.isEmpty())
            emit usersLost(users);
    }
}

} // namespace tolvan::server
