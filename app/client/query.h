// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "querycache.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace tolvan::client {

/// What a view binds to for one cache entry: `data`, `loading` (no data yet and a fetch running),
/// `fetching` and `error`. While it exists and is enabled it observes its entry, so invalidation
/// refetches the entry; it stops observing when disabled, re-keyed or destroyed. Made in C++ by
/// the feature that owns the data and handed to QML as a property.
class Query : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Queries are made by the client core")
    Q_PROPERTY(QVariant data READ data NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool fetching READ fetching NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
public:
    Query(QueryCache *cache, QueryKey key, QueryFetcher fetcher, QueryOptions options = {},
          QObject *parent = nullptr);
    ~Query() override;

    QVariant data() const { return m_value ? m_value->toVariant() : QVariant(); }
    std::optional<QJsonValue> value() const { return m_value; }
    bool loading() const { return !m_value && m_fetching; }
    bool fetching() const { return m_fetching; }
    QString error() const { return m_error; }
    QueryKey key() const { return m_key; }

    void setKey(const QueryKey &key, QueryFetcher fetcher);
    void setEnabled(bool enabled);
    Q_INVOKABLE void refetch();

signals:
    void changed();

private:
    void onEntryChanged(const QJsonArray &key);
    void pull();

    QPointer<QueryCache> m_cache;
    QueryKey m_key;
    QueryFetcher m_fetcher;
    QueryOptions m_options;
    bool m_enabled = true;
    bool m_observing = false;
    std::optional<QJsonValue> m_value;
    bool m_fetching = false;
    QString m_error;
};

} // namespace tolvan::client
