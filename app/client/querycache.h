// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "async.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QVariant>

#include <functional>
#include <optional>

namespace tolvan::client {

using QueryKey = QJsonArray;
using QueryResult = Result<QJsonValue>;
/// Fetches an entry's data; the failure text becomes the entry's error.
using QueryFetcher = std::function<QFuture<QueryResult>()>;

/// Per-entry overrides of the cache defaults. Unset members fall back to the defaults given with
/// `setQueryDefaults` for a key prefix, then to the cache's own.
struct QueryOptions
{
    std::optional<qint64> staleTimeMs;   // how long data stays fresh; negative: forever
    std::optional<int> retry;            // further attempts after a failed fetch
    std::optional<int> retryDelayMs;
    std::optional<qint64> idleEvictionMs; // how long the data is kept once nobody observes it
};

/// One window's query cache. Entries are addressed by JSON-array keys compared element by
/// element; invalidation, cancellation and snapshots act on every entry under a key prefix.
///
/// Data is fresh for 300 s after a successful fetch; a failed fetch is retried once after 1 s.
/// Invalidation marks entries stale and refetches only those a view observes now; an entry that
/// is fetching when it is invalidated fetches again once the running fetch ends. An entry that
/// nobody observes is evicted after the idle time (300 s). Cancelling a running fetch discards its
/// outcome and keeps the entry's previous data. Mutations run once, never retried, with the
/// before / success / error / settled hooks used for optimistic changes.
class QueryCache : public QObject
{
    Q_OBJECT
public:
    struct Defaults
    {
        qint64 staleTimeMs = 300'000;
        int retry = 1;
        int retryDelayMs = 1'000;
        qint64 idleEvictionMs = 300'000;
    };

    explicit QueryCache(QObject *parent = nullptr);

    void setDefaults(const Defaults &defaults) { m_defaults = defaults; }
    const Defaults &defaults() const { return m_defaults; }
    /// Overrides for every entry whose key starts with `prefix`, as the owner of that data wants.
    void setQueryDefaults(const QueryKey &prefix, const QueryOptions &options);
    /// Milliseconds on a monotonic clock; replaceable in tests.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    /// The entry's data when fresh, else fetched (joining a running fetch).
    QFuture<QueryResult> fetchQuery(const QueryKey &key, QueryFetcher fetcher, const QueryOptions &options = {});

    std::optional<QJsonValue> getQueryData(const QueryKey &key) const;
    void setQueryData(const QueryKey &key, const QJsonValue &value);
    /// Writes a function of the old value (nullopt when the entry holds no data).
    void setQueryData(const QueryKey &key, const std::function<QJsonValue(const std::optional<QJsonValue> &)> &update);

    void invalidateQueries(const QueryKey &prefix);
    void cancelQueries(const QueryKey &prefix);
    /// Drops every entry's data and error and cancels every fetch.
    void clear();

    struct EntryState
    {
        std::optional<QJsonValue> data;
        QString error;
        bool fetching = false;
        bool stale = true;
        int observers = 0;
    };
    std::optional<EntryState> entryState(const QueryKey &key) const;
    bool contains(const QueryKey &key) const { return m_entries.contains(textOf(key)); }

    /// A view uses the entry: registers the fetcher and fetches when the data is missing or stale.
    void observe(const QueryKey &key, QueryFetcher fetcher, const QueryOptions &options = {});
    void unobserve(const QueryKey &key);
    /// Fetches now, whatever the freshness (joins a running fetch).
    QFuture<QueryResult> refetch(const QueryKey &key);

    /// The data of every entry under `prefix`, to put back with `restoreSnapshot`.
    using Snapshot = QList<std::pair<QueryKey, std::optional<QJsonValue>>>;
    Snapshot takeSnapshot(const QueryKey &prefix) const;
    void restoreSnapshot(const Snapshot &snapshot);

    struct MutationHooks
    {
        /// Before the action; its value is handed back to onError (the optimistic snapshot).
        std::function<QVariant()> onMutate;
        std::function<void(const QJsonValue &data, const QVariant &context)> onSuccess;
        std::function<void(const QString &error, const QVariant &context)> onError;
        std::function<void()> onSettled;
    };
    /// Runs `action` once and calls the hooks in order; the future carries the action's outcome.
    QFuture<QueryResult> mutate(const std::function<QFuture<QueryResult>()> &action, MutationHooks hooks);

    static bool startsWith(const QueryKey &key, const QueryKey &prefix);

signals:
    /// Anything of the entry changed (data, error, fetching, removal).
    void entryChanged(const QJsonArray &key);

private:
    struct Entry
    {
        QueryKey key;
        std::optional<QJsonValue> data;
        QString error;
        QueryFetcher fetcher;
        QueryOptions options;
        qint64 updatedAt = 0;
        bool invalidated = false;
        bool fetching = false;
        bool refetchAfterFetch = false;
        quint64 fetchGeneration = 0;
        quint64 idleGeneration = 0;
        int observers = 0;
        QList<Deferred<QueryResult>> waiters;
    };

    static QString textOf(const QueryKey &key);
    Entry &entryFor(const QueryKey &key);
    Entry *find(const QueryKey &key);
    const Entry *find(const QueryKey &key) const;
    bool isStale(const Entry &entry) const;
    qint64 staleTimeOf(const Entry &entry) const;
    int retryOf(const Entry &entry) const;
    int retryDelayOf(const Entry &entry) const;
    qint64 idleEvictionOf(const Entry &entry) const;
    QFuture<QueryResult> startFetch(Entry &entry);
    void attempt(const QString &id, quint64 generation, int attemptNo);
    void finishFetch(const QString &id, const QueryResult &result);
    void scheduleEviction(Entry &entry);
    void cancel(Entry &entry, const QString &reason);
    void mergeOptions(Entry &entry, const QueryOptions &options);

    Defaults m_defaults;
    QList<std::pair<QueryKey, QueryOptions>> m_keyDefaults;
    std::function<qint64()> m_clock;
    QHash<QString, std::shared_ptr<Entry>> m_entries;
};

} // namespace tolvan::client
