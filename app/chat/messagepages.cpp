// SPDX-License-Identifier: GPL-3.0-or-later
#include "messagepages.h"

#include "chatlog.h"
#include "conversations.h"

namespace tolvan::chat {

MessagePages::MessagePages(Conversations *conversations, QObject *parent)
    : QObject(parent), m_conversations(conversations)
{
    // The single-shot timer gathers a burst of INSERT notices into one fetchNewer call,
    // kFetchNewerDelayMs after the first.
    m_fetchNewerSoon.setSingleShot(true);
    m_fetchNewerSoon.setInterval(kFetchNewerDelayMs);
    connect(&m_fetchNewerSoon, &QTimer::timeout, this, &MessagePages::fetchNewer);
}

MessagePages::~MessagePages() { stop(); }

// The cache connection and the observation are dropped; the conversation id and loaded state are
// reset by setConversationId, not here.
void MessagePages::stop()
{
    disconnect(m_entryConnection);
    if (m_conversations && !m_conversationId.isEmpty())
        m_conversations->cache()->unobserve(Conversations::messagesKey(m_conversationId));
}

void MessagePages::setConversationId(const QString &conversationId)
{
    // Setting the same id again keeps everything; any other id resets all state before observing
    // the new key.
    if (conversationId == m_conversationId)
        return;
    stop();
    m_conversationId = conversationId;
    m_messages = {};
    m_hasData = m_fetching = m_hasNextPage = m_fetchingNext = false;
    m_fetchingNewer = m_newerAgain = false;
    m_fetchNewerSoon.stop();
    m_changesDuringRefetch.clear();
    m_error.clear();
    // Bumping both generations makes replies to fetches started for the previous conversation
    // ignore themselves when they arrive.
    ++m_nextGeneration;
    ++m_newerGeneration;
    // Without conversations or with an empty id, the cleared state is announced and nothing is
    // observed.
    if (!m_conversations || conversationId.isEmpty()) {
        emit changed();
        return;
    }
    const QJsonArray key = Conversations::messagesKey(conversationId);
    client::QueryCache *cache = m_conversations->cache();
    // The cache signals for every key, so only changes to this conversation's key pull. The handle
    // is kept so stop() can disconnect it.
    m_entryConnection = connect(cache, &client::QueryCache::entryChanged, this, [this, key](const QJsonArray &k) {
        if (k == key)
            pull();
    });
    cache->observe(key, m_conversations->messagePagesFetcher(conversationId));
    // This pulls at once, so data the cache already holds shows without waiting for a change.
    pull();
}

void MessagePages::pull()
{
    if (!m_conversations || m_conversationId.isEmpty())
        return;
    const auto state = m_conversations->cache()->entryState(Conversations::messagesKey(m_conversationId));
    // With no cache entry yet, the fields stay as they are and nothing is emitted.
    if (!state)
        return;
    // Fetching going from true to false means a refetch just ended. afterRefetch is queued, so it
    // runs later from the event loop rather than inside this pull.
    if (m_fetching && !state->fetching)
        QMetaObject::invokeMethod(this, &MessagePages::afterRefetch, Qt::QueuedConnection);
    m_fetching = state->fetching;
    m_error = state->error;
    m_hasData = state->data.has_value();
    const QJsonObject data = state->data ? state->data->toObject() : QJsonObject();
    m_messages = Conversations::messagesOldestFirst(data);
    m_hasNextPage = Conversations::nextCursor(data).has_value();
    emit changed();
}

void MessagePages::afterRefetch()
{
    // m_fetching is checked again because a new refetch may have started before the queued call
    // ran.
    if (!m_conversations || m_conversationId.isEmpty() || m_fetching)
        return;
    client::QueryCache *cache = m_conversations->cache();
    const QJsonArray key = Conversations::messagesKey(m_conversationId);
    // UPDATE notices received while the refetch ran are replayed onto its answer, which may
    // predate them. The list is emptied even when no data is cached.
    const auto changes = std::exchange(m_changesDuringRefetch, {});
    if (const auto cached = cache->getQueryData(key); cached && !changes.isEmpty()) {
        QJsonObject data = cached->toObject();
        bool changed = false;
        for (const QJsonObject &message : changes)
            changed = Conversations::updateHeld(data, message) || changed;
        if (changed)
            cache->setQueryData(key, data);
    }
    if (std::exchange(m_newerAgain, false))
        fetchNewer();
}

void MessagePages::applyNotice(const QJsonObject &notice)
{
    if (!m_conversations || m_conversationId.isEmpty())
        return;
    client::QueryCache *cache = m_conversations->cache();
    const QJsonArray key = Conversations::messagesKey(m_conversationId);
    const QString type = notice.value(QLatin1String("eventType")).toString();
    const QJsonObject message =
        Conversations::messageFromRow(notice.value(QLatin1String("new")).toObject());
    const QString id = message.value(QLatin1String("id")).toString();
    const auto cached = cache->getQueryData(key);
    if (type == QLatin1String("INSERT")) {
        // The window's own message may be in already (the answer to its send came first).
        if (cached && Conversations::holds(cached->toObject(), id))
            return;
        // A complete row shows at once; the request after the newest message fetched, a moment
        // later and once for the rows of that moment, brings any row whose notice never came
        // (and the sender's summary).
        if (cached && !m_fetching && !message.value(QLatin1String("senderId")).toString().isEmpty() &&
            message.value(QLatin1String("seq")).isDouble()) {
            cache->setQueryData(key, Conversations::withArrived(cached->toObject(), message));
            // The timer is not restarted if already running, so the fetch happens at most one
            // delay after the first insert of a burst.
            if (!m_fetchNewerSoon.isActive())
                m_fetchNewerSoon.start();
            return;
        }
        fetchNewer();
        return;
    }
    // Any other event type, or an UPDATE without an id, throws the whole entry away so it loads
    // again.
    if (type != QLatin1String("UPDATE") || id.isEmpty()) {
        cache->invalidateQueries(key);
        return;
    }
    // The update is kept for replay after the refetch and is also applied to the current data
    // below.
    if (m_fetching)
        m_changesDuringRefetch.append(message);
    if (!cached)
        return;
    QJsonObject data = cached->toObject();
    if (Conversations::updateHeld(data, message)) {
        cache->setQueryData(key, data);
        return;
    }
    // Not held: older than the loaded pages (nothing to show), or newer than the newest held.
    const QJsonArray held = Conversations::messagesOldestFirst(data);
    const QJsonValue seq = message.value(QLatin1String("seq"));
    // This finds the newest held message with a numeric seq. A notice at or below it is older than
    // the loaded pages and is dropped; a higher, missing or uncomparable seq fetches newer.
    // Example: newest held seq 40 drops seq 12 and fetches for 41.
    for (qsizetype i = held.size() - 1; i >= 0; --i) {
        const QJsonValue heldSeq = held.at(i).toObject().value(QLatin1String("seq"));
        if (heldSeq.isDouble()) {
            if (seq.isDouble() && seq.toInteger() <= heldSeq.toInteger())
                return;
            break;
        }
    }
    fetchNewer();
}

void MessagePages::fetchNewer()
{
    if (!m_conversations || m_conversationId.isEmpty())
        return;
    client::QueryCache *cache = m_conversations->cache();
    const QJsonArray key = Conversations::messagesKey(m_conversationId);
    const auto state = cache->entryState(key);
    // A refetch under way may have been answered before the new message was stored.
    if (m_fetchingNewer || (state && state->fetching)) {
        m_newerAgain = true;
        return;
    }
    // This fetch covers any inserts the timer was waiting for.
    m_fetchNewerSoon.stop();
    const QString cursor = state && state->data ? Conversations::syncCursor(state->data->toObject()) : QString();
    // Without a sync cursor (for example, no data yet), all pages are invalidated instead.
    if (cursor.isEmpty()) {
        cache->invalidateQueries(key);
        return;
    }
    m_fetchingNewer = true;
    // The generation and QPointer let a reply that arrives after a conversation switch or after
    // deletion do nothing.
    const quint64 generation = m_newerGeneration;
    QPointer<MessagePages> self(this);
    m_conversations->getMessagesAfter(m_conversationId, cursor, Conversations::kPageSize)
        .then(this, [self, generation, key](const Result<Conversations::Newer> &r) {
            if (!self || generation != self->m_newerGeneration)
                return;
            self->m_fetchingNewer = false;
            client::QueryCache *cache = self->m_conversations->cache();
            const auto cached = cache->getQueryData(key);
            // A failure, more rows than one page, or an emptied cache reloads the pages; an empty
            // success writes nothing.
            if (!r || r->hasMore || !cached) {
                // The cursor may be gone, or more came than a page: the pages load again.
                if (!r)
                    qCWarning(lcChat).noquote() << "Failed to fetch new messages:" << r.error();
                cache->invalidateQueries(key);
            } else if (!r->messages.isEmpty()) {
                cache->setQueryData(key, Conversations::withNewer(cached->toObject(), r->messages));
            }
            // A refetch that started meanwhile may answer from before these: look again after it.
            if (self->m_fetching)
                self->m_newerAgain = true;
            else if (std::exchange(self->m_newerAgain, false))
                self->fetchNewer();
        });
}

// The result of the refetch is ignored; progress shows through the entry state that pull reads.
void MessagePages::refetch()
{
    if (m_conversations && !m_conversationId.isEmpty())
        (void)m_conversations->cache()->refetch(Conversations::messagesKey(m_conversationId));
}

void MessagePages::fetchNextPage()
{
    // Only one older-page fetch runs at a time; a missing cache entry or a missing next cursor
    // ends the call silently.
    if (!m_conversations || m_conversationId.isEmpty() || m_fetchingNext)
        return;
    client::QueryCache *cache = m_conversations->cache();
    const QJsonArray key = Conversations::messagesKey(m_conversationId);
    const auto cached = cache->getQueryData(key);
    if (!cached)
        return;
    const auto cursor = Conversations::nextCursor(cached->toObject());
    if (!cursor)
        return;
    m_fetchingNext = true;
    // Announcing the change lets the view see that an older page is loading before the request
    // goes out.
    emit changed();
    const quint64 generation = ++m_nextGeneration;
    QPointer<MessagePages> self(this);
    const QString conversationId = m_conversationId;
    m_conversations->getMessages(conversationId, Conversations::kPageSize, *cursor)
        .then(this, [self, generation, key, cursor](const Result<QJsonArray> &r) {
            if (!self || generation != self->m_nextGeneration)
                return;
            self->m_fetchingNext = false;
            if (!r) {
                qCWarning(lcChat).noquote() << "Failed to fetch messages:" << r.error();
                // On failure the busy flag is cleared and announced, so a later call can try
                // again.
                emit self->changed();
                return;
            }
            client::QueryCache *cache = self->m_conversations->cache();
            const auto now = cache->getQueryData(key);
            // Pages refetched meanwhile may have moved the cursor; the next click asks again.
            if (!now || Conversations::nextCursor(now->toObject()) != cursor) {
                emit self->changed();
                return;
            }
            QJsonObject data = now->toObject();
            QJsonArray pages = data.value(QLatin1String("pages")).toArray();
            QJsonArray params = data.value(QLatin1String("pageParams")).toArray();
            // The page and its cursor are appended together, so each page stays paired with the
            // parameter that fetched it.
            pages.append(*r);
            params.append(*cursor);
            data.insert(QStringLiteral("pages"), pages);
            data.insert(QStringLiteral("pageParams"), params);
            cache->setQueryData(key, data);
        });
}

} // namespace tolvan::chat
