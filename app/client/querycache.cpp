// SPDX-License-Identifier: GPL-3.0-or-later
#include "querycache.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTimer>

namespace tolvan::client {

namespace {
// Reason given to the waiters of fetches that cancelQueries and clear drop.
const QString kCancelled = QStringLiteral("Query cancelled");
} // namespace

// The default clock counts milliseconds since the cache was built. The lambda shares ownership of
// the QElapsedTimer, so the timer lives as long as m_clock does. setClock replaces it.
QueryCache::QueryCache(QObject *parent) : QObject(parent)
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    m_clock = [timer] { return timer->elapsed(); };
}

QString QueryCache::textOf(const QueryKey &key)
{
    return QString::fromUtf8(QJsonDocument(key).toJson(QJsonDocument::Compact));
}

bool QueryCache::startsWith(const QueryKey &key, const QueryKey &prefix)
{
    if (prefix.size() > key.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        if (key.at(i) != prefix.at(i))
            return false;
    }
    return true;
}

// A prefix equal to one already registered has its options replaced as a whole; any other prefix
// is appended. Lookups take the first matching prefix in insertion order, so a broad prefix added
// early wins over a narrower one added later.
void QueryCache::setQueryDefaults(const QueryKey &prefix, const QueryOptions &options)
{
    for (auto &entry : m_keyDefaults) {
        if (entry.first == prefix) {
            entry.second = options;
            return;
        }
    }
    m_keyDefaults.append({prefix, options});
}

// Creates the entry on first use. Entries live behind shared_ptr, so a rehash of m_entries does
// not move them, and callbacks can hold weak_ptrs that expire on eviction. The reference stays
// valid only while the entry remains in the hash.
QueryCache::Entry &QueryCache::entryFor(const QueryKey &key)
{
    const QString id = textOf(key);
    auto it = m_entries.find(id);
    if (it == m_entries.end()) {
        auto entry = std::make_shared<Entry>();
        entry->key = key;
        it = m_entries.insert(id, entry);
    }
    return **it;
}

// Unlike entryFor, never creates an entry.
QueryCache::Entry *QueryCache::find(const QueryKey &key)
{
    auto it = m_entries.find(textOf(key));
    return it == m_entries.end() ? nullptr : it->get();
}

const QueryCache::Entry *QueryCache::find(const QueryKey &key) const
{
    auto it = m_entries.find(textOf(key));
    return it == m_entries.end() ? nullptr : it->get();
}

// Resolves the value in this order: the entry's own option, then the first registered prefix that
// both matches the key and sets this field, then the cache default. The four getters resolve each
// field on its own, so one entry may take its stale time and its retry count from different
// prefixes.
qint64 QueryCache::staleTimeOf(const Entry &entry) const
{
    if (entry.options.staleTimeMs)
        return *entry.options.staleTimeMs;
    for (const auto &[prefix, options] : m_keyDefaults) {
        if (options.staleTimeMs && startsWith(entry.key, prefix))
            return *options.staleTimeMs;
    }
    return m_defaults.staleTimeMs;
}

// Same resolution order as staleTimeOf.
int QueryCache::retryOf(const Entry &entry) const
{
    if (entry.options.retry)
        return *entry.options.retry;
    for (const auto &[prefix, options] : m_keyDefaults) {
        if (options.retry && startsWith(entry.key, prefix))
            return *options.retry;
    }
    return m_defaults.retry;
}

int QueryCache::retryDelayOf(const Entry &entry) const
{
    if (entry.options.retryDelayMs)
        return *entry.options.retryDelayMs;
    for (const auto &[prefix, options] : m_keyDefaults) {
        if (options.retryDelayMs && startsWith(entry.key, prefix))
            return *options.retryDelayMs;
    }
    return m_defaults.retryDelayMs;
}

qint64 QueryCache::idleEvictionOf(const Entry &entry) const
{
    if (entry.options.idleEvictionMs)
        return *entry.options.idleEvictionMs;
    for (const auto &[prefix, options] : m_keyDefaults) {
        if (options.idleEvictionMs && startsWith(entry.key, prefix))
            return *options.idleEvictionMs;
    }
    return m_defaults.idleEvictionMs;
}

// Missing or invalidated data is stale at any stale time, and a negative stale time keeps data
// fresh forever. With updatedAt 1000 and a stale time of 300000, the data turns stale at clock
// 301000, because 300000 >= 300000. A stale time of 0 makes data stale at once.
bool QueryCache::isStale(const Entry &entry) const
{
    if (!entry.data || entry.invalidated)
        return true;
    const qint64 staleTime = staleTimeOf(entry);
    if (staleTime < 0)
        return false;
    return m_clock() - entry.updatedAt >= staleTime;
}

// Copies only the fields that are set, so overrides from earlier observe or fetchQuery calls
// persist. A later call can change an override but never clear it.
void QueryCache::mergeOptions(Entry &entry, const QueryOptions &options)
{
    if (options.staleTimeMs)
        entry.options.staleTimeMs = options.staleTimeMs;
    if (options.retry)
        entry.options.retry = options.retry;
    if (options.retryDelayMs)
        entry.options.retryDelayMs = options.retryDelayMs;
    if (options.idleEvictionMs)
        entry.options.idleEvictionMs = options.idleEvictionMs;
}

// A null fetcher keeps the one already registered. When no fetch is running, fresh data answers at
// once; isStale being false guarantees that data is set. Otherwise startFetch either joins the
// running fetch or starts one. An unobserved entry gets an eviction timer so that a one-off fetch
// does not stay forever.
QFuture<QueryResult> QueryCache::fetchQuery(const QueryKey &key, QueryFetcher fetcher, const QueryOptions &options)
{
    Entry &entry = entryFor(key);
    if (fetcher)
        entry.fetcher = std::move(fetcher);
    mergeOptions(entry, options);
    if (!entry.fetching && !isStale(entry))
        return readyFuture(QueryResult(*entry.data));
    auto future = startFetch(entry);
    if (entry.observers == 0)
        scheduleEviction(entry);
    return future;
}

// Neither creates an entry nor checks freshness. A key that is unknown or has no fetcher yields a
// failed result.
QFuture<QueryResult> QueryCache::refetch(const QueryKey &key)
{
    Entry *entry = find(key);
    if (!entry || !entry->fetcher)
        return readyFuture(QueryResult(fail(QStringLiteral("No query for this key"))));
    return startFetch(*entry);
}

// The waiter is queued before the fetching check, so a caller during a running fetch shares its
// outcome. When there is no fetcher, the waiter is removed again. Bumping fetchGeneration makes
// callbacks of any earlier fetch ignore their results. The signal lets views see that fetching is
// now true.
QFuture<QueryResult> QueryCache::startFetch(Entry &entry)
{
    Deferred<QueryResult> waiter;
    entry.waiters.append(waiter);
    if (entry.fetching)
        return waiter.future();
    if (!entry.fetcher) {
        entry.waiters.removeLast();
        return readyFuture(QueryResult(fail(QStringLiteral("No query for this key"))));
    }
    entry.fetching = true;
    entry.refetchAfterFetch = false;
    const quint64 generation = ++entry.fetchGeneration;
    emit entryChanged(entry.key);
    attempt(textOf(entry.key), generation, 0);
    return waiter.future();
}

// Takes the id text rather than an Entry reference, because between retries the entry may be
// evicted, cleared or cancelled. A changed generation ends the chain silently.
void QueryCache::attempt(const QString &id, quint64 generation, int attemptNo)
{
    auto it = m_entries.find(id);
    if (it == m_entries.end() || (*it)->fetchGeneration != generation)
        return;
    // A weak_ptr, so a pending fetcher future does not keep an evicted entry alive.
    std::weak_ptr<Entry> weak = *it;
    (*it)->fetcher().then(this, [this, id, generation, attemptNo, weak](const QueryResult &result) {
        auto entry = weak.lock();
        if (!entry || entry->fetchGeneration != generation || !entry->fetching)
            return; // cancelled or evicted meanwhile
        // attemptNo starts at 0. With retry = 1, attempt 0 fails and is retried after the delay;
        // when attempt 1 fails, 1 < 1 is false and the failure is final, so retry + 1 attempts run
        // in all. The count and delay are resolved again at each failure.
        if (!result && attemptNo < retryOf(*entry)) {
            QTimer::singleShot(retryDelayOf(*entry), this,
                               [this, id, generation, attemptNo] { attempt(id, generation, attemptNo + 1); });
            return;
        }
        finishFetch(id, result);
    });
}

// Looks up by id, since a cancelled or cleared entry may be gone. The local shared_ptr keeps the
// entry alive while signals and waiters run.
void QueryCache::finishFetch(const QString &id, const QueryResult &result)
{
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    std::shared_ptr<Entry> entry = *it;
    entry->fetching = false;
    // On success, invalidated takes the value of refetchAfterFetch, so data from a fetch
    // invalidated mid-flight stays stale. A failure keeps the previous data and updatedAt and
    // records only the error.
    if (result) {
        entry->data = result.value();
        entry->error.clear();
        entry->updatedAt = m_clock();
        entry->invalidated = entry->refetchAfterFetch;
    } else {
        entry->error = result.error();
    }
    // Only an observed entry refetches after a mid-flight invalidation; an unobserved one just
    // stays stale.
    const bool again = entry->refetchAfterFetch && entry->observers > 0;
    entry->refetchAfterFetch = false;
    // The list is emptied before resolving, so a fetch started from a waiter's continuation or a
    // signal handler queues into a fresh list.
    const auto waiters = std::exchange(entry->waiters, {});
    emit entryChanged(entry->key);
    for (const auto &waiter : waiters)
        waiter.resolve(result);
    // Refetches only if the hash still holds this same entry, because a handler may have removed
    // or replaced it in the meantime.
    if (again && m_entries.value(id) == entry)
        startFetch(*entry);
    else if (entry->observers == 0)
        scheduleEviction(*entry);
}

// Yields nullopt both for an unknown key and for an entry without data.
std::optional<QJsonValue> QueryCache::getQueryData(const QueryKey &key) const
{
    const Entry *entry = find(key);
    return entry ? entry->data : std::nullopt;
}

// Creates the entry if needed and marks it fresh. A running fetch is not cancelled, and its result
// overwrites this value when it completes.
void QueryCache::setQueryData(const QueryKey &key, const QJsonValue &value)
{
    Entry &entry = entryFor(key);
    entry.data = value;
    entry.error.clear();
    entry.updatedAt = m_clock();
    entry.invalidated = false;
    if (entry.observers == 0 && !entry.fetching)
        scheduleEviction(entry);
    emit entryChanged(entry.key);
}

void QueryCache::setQueryData(const QueryKey &key,
                              const std::function<QJsonValue(const std::optional<QJsonValue> &)> &update)
{
    // The update function sees nullopt for a missing or empty entry.
    setQueryData(key, update(getQueryData(key)));
}

// Iterates over a copy, because startFetch and signal handlers may change m_entries. A fetching
// entry refetches once its fetch ends, an observed entry with a fetcher refetches now, and any
// other entry is only marked stale.
void QueryCache::invalidateQueries(const QueryKey &prefix)
{
    const auto entries = m_entries.values();
    for (const auto &entry : entries) {
        if (!startsWith(entry->key, prefix))
            continue;
        entry->invalidated = true;
        if (entry->fetching)
            entry->refetchAfterFetch = true;
        else if (entry->observers > 0 && entry->fetcher)
            startFetch(*entry);
        else
            emit entryChanged(entry->key);
    }
}

// Bumping fetchGeneration makes the pending fetcher continuation and any retry timer drop their
// outcome. The entry's data and error stay as they were. Each waiter gets a failure carrying the
// reason.
void QueryCache::cancel(Entry &entry, const QString &reason)
{
    if (!entry.fetching)
        return;
    ++entry.fetchGeneration;
    entry.fetching = false;
    entry.refetchAfterFetch = false;
    const auto waiters = std::exchange(entry.waiters, {});
    emit entryChanged(entry.key);
    for (const auto &waiter : waiters)
        waiter.resolve(QueryResult(fail(reason)));
}

void QueryCache::cancelQueries(const QueryKey &prefix)
{
    const auto entries = m_entries.values();
    for (const auto &entry : entries) {
        if (startsWith(entry->key, prefix))
            cancel(*entry, kCancelled);
    }
}

// Cancels every fetch first, so no completion refills the entries. Observed entries stay, empty
// and invalidated, but are not refetched here. Unobserved ones are erased. The copied list lets
// the signal reach removed entries too.
void QueryCache::clear()
{
    const auto entries = m_entries.values();
    for (const auto &entry : entries)
        cancel(*entry, kCancelled);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        Entry &entry = **it;
        if (entry.observers > 0) {
            // A view still shows it: keep the registration, forget the data.
            entry.data.reset();
            entry.error.clear();
            entry.invalidated = true;
            ++it;
        } else {
            it = m_entries.erase(it);
        }
    }
    for (const auto &entry : entries)
        emit entryChanged(entry->key);
}

std::optional<QueryCache::EntryState> QueryCache::entryState(const QueryKey &key) const
{
    const Entry *entry = find(key);
    if (!entry)
        return std::nullopt;
    // stale is computed now from the clock and the resolved stale time.
    return EntryState{entry->data, entry->error, entry->fetching, isStale(*entry), entry->observers};
}

// Bumping idleGeneration voids any pending eviction timer. A fetch starts only when the data is
// missing or stale, no fetch is running, and a fetcher is known.
void QueryCache::observe(const QueryKey &key, QueryFetcher fetcher, const QueryOptions &options)
{
    Entry &entry = entryFor(key);
    ++entry.observers;
    ++entry.idleGeneration;
    if (fetcher)
        entry.fetcher = std::move(fetcher);
    mergeOptions(entry, options);
    if (!entry.fetching && isStale(entry) && entry.fetcher)
        startFetch(entry);
}

// Extra calls at zero observers are ignored. Eviction is scheduled only when the last observer
// leaves.
void QueryCache::unobserve(const QueryKey &key)
{
    Entry *entry = find(key);
    if (!entry || entry->observers == 0)
        return;
    if (--entry->observers == 0)
        scheduleEviction(*entry);
}

// Each call bumps idleGeneration, so only the latest timer can evict. Suppose unobserve schedules
// generation 5; a later observe bumps it to 6, and the next unobserve schedules 7. When the
// generation-5 timer fires, it finds 7 and does nothing. The timer also spares observed and
// fetching entries.
void QueryCache::scheduleEviction(Entry &entry)
{
    const quint64 generation = ++entry.idleGeneration;
    const QString id = textOf(entry.key);
    QTimer::singleShot(std::chrono::milliseconds(idleEvictionOf(entry)), this,
                       [this, id, generation] {
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            return;
        Entry &e = **it;
        if (e.idleGeneration != generation || e.observers > 0 || e.fetching)
            return;
        const QueryKey key = e.key;
        m_entries.erase(it);
        emit entryChanged(key);
    });
}

// Entries without data are recorded as nullopt, so restoring empties them again.
QueryCache::Snapshot QueryCache::takeSnapshot(const QueryKey &prefix) const
{
    Snapshot snapshot;
    for (const auto &entry : m_entries) {
        if (startsWith(entry->key, prefix))
            snapshot.append({entry->key, entry->data});
    }
    return snapshot;
}

// Restoring data goes through setQueryData, which recreates an evicted entry and marks it fresh. A
// nullopt only empties an entry that still exists, and leaves its error, invalidated flag and
// updatedAt untouched.
void QueryCache::restoreSnapshot(const Snapshot &snapshot)
{
    for (const auto &[key, data] : snapshot) {
        if (data) {
            setQueryData(key, *data);
        } else if (Entry *entry = find(key)) {
            entry->data.reset();
            emit entryChanged(key);
        }
    }
}

// onMutate runs synchronously before the action starts, and its return value becomes the context
// passed to onSuccess or onError. onSettled follows either branch. The returned future resolves
// last, so its continuations see what the hooks changed. The action runs exactly once, with no
// retry.
QFuture<QueryResult> QueryCache::mutate(const std::function<QFuture<QueryResult>()> &action, MutationHooks hooks)
{
    Deferred<QueryResult> outcome;
    const QVariant context = hooks.onMutate ? hooks.onMutate() : QVariant();
    action().then(this, [hooks, context, outcome](const QueryResult &result) {
        if (result) {
            if (hooks.onSuccess)
                hooks.onSuccess(result.value(), context);
        } else if (hooks.onError) {
            hooks.onError(result.error(), context);
        }
        if (hooks.onSettled)
            hooks.onSettled();
        outcome.resolve(result);
    });
    return outcome.future();
}

} // namespace tolvan::client
