#pragma once

#include <functional>
#include <map>
#include <QJsonObject>
#include <QString>

namespace tolvan::server {

/// One committed row change: the table, the event ("INSERT", "UPDATE", "DELETE"), the row after the
/// change (empty for DELETE) and the full row before it (empty for INSERT). Rows use the table's
/// column names; values are JSON (times as ISO 8601 UTC text, JSON columns as objects).
struct RowChange
{
    QString table;
    QString type;
    QJsonObject record;
    QJsonObject oldRecord;
    QString commitTimestamp;
    /// Committed by another instance on the same database (heard through the cluster bus).
    bool remote = false;
};

/// In-process publisher of committed row changes. Listeners run synchronously on the thread that
/// committed, after the commit, in commit order.
class ChangeFeed
{
public:
    using Listener = std::function<void(const RowChange &)>;

    int subscribe(Listener listener)
    {
        const int id = ++m_lastId;
        m_listeners.emplace(id, std::move(listener));
        return id;
    }
    void unsubscribe(int id) { m_listeners.erase(id); }

    void publish(const RowChange &change) const
    {
        for (const auto &[id, listener] : m_listeners)
            listener(change);
    }

private:
    int m_lastId = 0;
    std::map<int, Listener> m_listeners;
};

} // namespace tolvan::server
