#include "messagepages.h"

#include "chatlog.h"
#include "conversations.h"

namespace tolvan::chat {

MessagePages::MessagePages(Conversations *conversations, QObject *parent)
    : QObject(parent), m_conversations(conversations)
{
}

MessagePages::~MessagePages() { stop(); }

void MessagePages::stop()
{
    disconnect(m_entryConnection);
    if (m_conversations && !m_conversationId.isEmpty())
        m_conversations->cache()->unobserve(Conversations::messagesKey(m_conversationId));
}

void MessagePages::setConversationId(const QString &conversationId)
{
    if (conversationId == m_conversationId)
        return;
    stop();
    m_conversationId = conversationId;
    m_messages = {};
    m_hasData = m_fetching = m_hasNextPage = m_fetchingNext = false;
    m_error.clear();
    ++m_nextGeneration;
    if (!m_conversations || conversationId.isEmpty()) {
        emit changed();
        return;
    }
    const QJsonArray key = Conversations::messagesKey(conversationId);
    client::QueryCache *cache = m_conversations->cache();
    m_entryConnection = connect(cache, &client::QueryCache::entryChanged, this, [this, key](const QJsonArray &k) {
        if (k == key)
            pull();
    });
    cache->observe(key, m_conversations->messagePagesFetcher(conversationId));
    pull();
}

void MessagePages::pull()
{
    if (!m_conversations || m_conversationId.isEmpty())
        return;
    const auto state = m_conversations->cache()->entryState(Conversations::messagesKey(m_conversationId));
    if (!state)
        return;
    m_fetching = state->fetching;
    m_error = state->error;
    m_hasData = state->data.has_value();
    const QJsonObject data = state->data ? state->data->toObject() : QJsonObject();
    m_messages = Conversations::messagesOldestFirst(data);
    m_hasNextPage = Conversations::nextCursor(data).has_value();
    emit changed();
}

void MessagePages::refetch()
{
    if (m_conversations && !m_conversationId.isEmpty())
        (void)m_conversations->cache()->refetch(Conversations::messagesKey(m_conversationId));
}

void MessagePages::fetchNextPage()
{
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
            pages.append(*r);
            params.append(*cursor);
            data.insert(QStringLiteral("pages"), pages);
            data.insert(QStringLiteral("pageParams"), params);
            cache->setQueryData(key, data);
        });
}

} // namespace tolvan::chat
