// SPDX-License-Identifier: GPL-3.0-or-later
#include "query.h"

namespace tolvan::client {

Query::Query(QueryCache *cache, QueryKey key, QueryFetcher fetcher, QueryOptions options, QObject *parent)
    : QObject(parent), m_cache(cache), m_key(std::move(key)), m_fetcher(std::move(fetcher)), m_options(options)
{
    // Every entry change arrives here; onEntryChanged keeps only those for this key.
    connect(cache, &QueryCache::entryChanged, this, &Query::onEntryChanged);
    // The query starts observing at once and pulls the entry's present state.
    setEnabled(true);
}

Query::~Query()
{
    if (m_cache && m_observing)
        m_cache->unobserve(m_key);
}

void Query::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!m_cache)
        return;
    // m_observing keeps observe and unobserve paired, so enabling twice observes only once.
    if (enabled && !m_observing) {
        m_observing = true;
        m_cache->observe(m_key, m_fetcher, m_options);
    } else if (!enabled && m_observing) {
        m_observing = false;
        m_cache->unobserve(m_key);
    }
    // It pulls even when nothing changed here, so a new key's state shows at once after setKey.
    pull();
}

void Query::setKey(const QueryKey &key, QueryFetcher fetcher)
{
    if (m_cache && m_observing)
        m_cache->unobserve(m_key);
    // Cleared so the setEnabled call below observes under the new key.
    m_observing = false;
    m_key = key;
    m_fetcher = std::move(fetcher);
    setEnabled(m_enabled);
}

void Query::refetch()
{
    if (m_cache)
        m_cache->refetch(m_key);
}

void Query::onEntryChanged(const QJsonArray &key)
{
    if (key == m_key)
        pull();
}

void Query::pull()
{
    // Without a cache or entry, all three values clear. changed is emitted only when one of them
    // differs from before.
    const auto state = m_cache ? m_cache->entryState(m_key) : std::nullopt;
    std::optional<QJsonValue> value = state ? state->data : std::nullopt;
    const bool fetching = state && state->fetching;
    const QString error = state ? state->error : QString();
    if (value == m_value && fetching == m_fetching && error == m_error)
        return;
    m_value = std::move(value);
    m_fetching = fetching;
    m_error = error;
    emit changed();
}

} // namespace tolvan::client
