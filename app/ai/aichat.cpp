// SPDX-License-Identifier: GPL-3.0-or-later
#include "aichat.h"

#include "aimessagestream.h"
#include "apiclient.h"
#include "clientcore.h"
#include "hostapp.h"
#include "keyvaluestore.h"
#include "pagecontext.h"
#include "query.h"
#include "serviceresult.h"

#include <QDateTime>

namespace tolvan::windows {

namespace {

// Keys read from conversation and message objects by both list models, by title() and by the cache
// updates made while sending.
const QLatin1String kId("id");
const QLatin1String kTitle("title");

// Builds the {title, url} maps for a message's sources from metadata.sources. Entries with an
// empty or missing url are dropped, and a source without a title uses its url as the title. A
// message with no metadata or no sources gives an empty list. Example: [{url:"u"}, {title:"T"}]
// gives one map {title:"u", url:"u"}.
QVariantList sourcesOf(const QJsonObject &message)
{
    QVariantList out;
    const QJsonArray sources = message.value(QLatin1String("metadata"))
                                   .toObject()
                                   .value(QLatin1String("sources"))
                                   .toArray();
    for (const QJsonValue &value : sources) {
        const QJsonObject source = value.toObject();
        const QString url = source.value(QLatin1String("url")).toString();
        if (url.isEmpty())
            continue;
        const QString title = source.value(kTitle).toString();
        out.append(QVariantMap{{QStringLiteral("title"), title.isEmpty() ? url : title},
                               {QStringLiteral("url"), url}});
    }
    return out;
}

// Makes the fetcher a Query calls to load a list. It GETs path, takes the array under member, and
// resolves with that array as a JSON value, or with an error carrying failure. The core is held
// through a QPointer, so a fetcher that outlives the core fails instead of using it.
client::QueryFetcher listFetcher(client::ClientCore *core, const QString &path,
                                 const QString &member, const QString &failure)
{
    QPointer<client::ClientCore> guard(core);
    return [guard, path, member, failure]() -> QFuture<client::QueryResult> {
        // With no core or no API client, an already resolved failure is returned so the query does
        // not wait on a reply that will never come.
        if (!guard || !guard->api())
            return client::readyFuture(client::QueryResult(fail(failure)));
        // The future is returned at once; the continuation below resolves it when the reply has
        // been read.
        client::Deferred<client::QueryResult> out;
        client::replyList(guard, guard->api()->apiGet(path), member, failure)
            .then(guard, [out](const Result<QJsonArray> &list) {
                out.resolve(list ? client::QueryResult(QJsonValue(*list))
                                 : client::QueryResult(fail(list.error())));
            });
        return out.future();
    };
}

} // namespace

// --- AiConversationListModel ---

int AiConversationListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant AiConversationListModel::data(const QModelIndex &index, int role) const
{
    // Rejects out-of-range rows and child indexes, so at() below is only reached with a valid row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QJsonObject item = m_items.at(index.row()).toObject();
    switch (role) {
    case IdRole:
        return item.value(kId).toString();
    case Qt::DisplayRole:
    case TitleRole:
        return item.value(kTitle).toString();
    case ActiveRole:
        // Requiring a non-empty active id keeps a row with an empty or missing id from showing as
        // active when no conversation is chosen.
        return !m_activeId.isEmpty() && item.value(kId).toString() == m_activeId;
    default:
        return {};
    }
}

QHash<int, QByteArray> AiConversationListModel::roleNames() const
{
    // The names QML delegates use for the roles.
    return {{IdRole, "conversationId"}, {TitleRole, "title"}, {ActiveRole, "active"}};
}

void AiConversationListModel::setConversations(const QJsonArray &conversations,
                                               const QString &activeId)
{
    // An equal list means only the active id can differ. Then just ActiveRole is signalled across
    // all rows and the delegates are kept; setActive relies on this by passing the current list
    // back with a new id.
    if (conversations == m_items) {
        if (activeId != m_activeId) {
            m_activeId = activeId;
            // With no rows, index(-1) would be invalid, so nothing is signalled.
            if (!m_items.isEmpty())
                emit dataChanged(index(0), index(int(m_items.size()) - 1), {ActiveRole});
        }
        return;
    }
    // Any change to the list itself resets the whole model, which also picks up the new active id.
    beginResetModel();
    m_items = conversations;
    m_activeId = activeId;
    endResetModel();
}

// --- AiMessageListModel ---

int AiMessageListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant AiMessageListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QJsonObject item = m_items.at(index.row()).toObject();
    switch (role) {
    case IdRole:
        return item.value(kId).toString();
    case FromUserRole:
        // A message counts as the user's own only when its role field is exactly "user"; any other
        // or missing role is shown as an answer.
        return item.value(QLatin1String("role")).toString() == QLatin1String("user");
    case Qt::DisplayRole:
    case ContentRole:
        return item.value(QLatin1String("content")).toString();
    case SourcesRole:
        // Sources are rebuilt from the message's metadata on every read.
        return sourcesOf(item);
    default:
        return {};
    }
}

QHash<int, QByteArray> AiMessageListModel::roleNames() const
{
    return {{IdRole, "messageId"},
            {FromUserRole, "fromUser"},
            {ContentRole, "content"},
            {SourcesRole, "sources"}};
}

// Treats the new array as an append when it is longer and every old row equals the row at the same
// place; only the new tail is then inserted, so the view keeps its delegates and scroll position.
// Example: 3 old rows and 5 new rows whose first 3 match insert rows 3 to 4. A shorter list or any
// changed row resets the model. For instance, a refetch that replaces the temporary user message
// with the stored one (which has another id) causes a reset.
void AiMessageListModel::setMessages(const QJsonArray &messages)
{
    if (messages == m_items)
        return;
    const qsizetype old = m_items.size();
    bool appended = messages.size() > old;
    // The loop stops at the first mismatch because appended is part of its condition.
    for (qsizetype i = 0; appended && i < old; ++i)
        appended = messages.at(i) == m_items.at(i);
    if (appended) {
        beginInsertRows({}, int(old), int(messages.size()) - 1);
        m_items = messages;
        endInsertRows();
        return;
    }
    beginResetModel();
    m_items = messages;
    endResetModel();
}

// --- AiChat ---

AiChat::AiChat(QObject *parent) : QObject(parent) {}

AiChat::~AiChat()
{
    // Stops an answer still under way before the stream, a child of this object, is destroyed with
    // it.
    if (m_stream)
        m_stream->abort();
}

QJsonArray AiChat::conversationsKey()
{
    // The one key for the conversations list, shared by the query, the cache updates in send() and
    // the invalidation after a delete.
    return {QStringLiteral("ai-chat"), QStringLiteral("conversations")};
}

QJsonArray AiChat::messagesKey(const QString &conversationId)
{
    // One cache entry per conversation, used by the messages query, appendToMessages and
    // finishSend.
    return {QStringLiteral("ai-chat"), QStringLiteral("messages"), conversationId};
}

// A new core invalidates everything tied to the old one. The queries are closed, the stream is
// aborted and deleted, and the send state and active conversation are cleared. If the chat was
// shown, it is reopened on the new core. Every state signal is emitted, since any of them may have
// changed.
void AiChat::setCore(client::ClientCore *core)
{
    if (m_core == core)
        return;
    const bool wasShown = m_shown;
    if (wasShown)
        close();
    if (m_stream) {
        m_stream->abort();
        // abort() emits nothing, not even finished, so the self-deletion wired in send() never
        // runs; the stream is deleted here instead.
        m_stream->deleteLater();
    }
    // Set after close() and before open(), so the reopened queries are built on the new core.
    m_core = core;
    m_sending = false;
    m_streamed.clear();
    // Cleared before open(), so syncMessagesQuery does not rebuild a messages query for a
    // conversation of the old core.
    m_activeId.clear();
    if (wasShown)
        open();
    emit coreChanged();
    emit sendingChanged();
    emit streamedTextChanged();
    emit activeConversationChanged();
    emit titleChanged();
}

void AiChat::setModelStore(std::unique_ptr<AiModelStore> store)
{
    // open() and selectModel only create the default store when none is set, so a store given
    // before the chat is shown is the one used.
    m_store = std::move(store);
}

// The callback looks up the host through the core at the time it runs; the core is held weakly, so
// with the core gone it reports that there is no store service instead of reaching a deleted
// object.
std::unique_ptr<AiModelStore> AiChat::defaultStore() const
{
    QPointer<client::ClientCore> core = m_core;
    return std::make_unique<AiModelStore>([core]() -> Result<std::shared_ptr<host::KeyValueStore>> {
        host::HostApp *host = core && core->page() ? core->page()->host() : nullptr;
        if (!host)
            return fail(QStringLiteral("the application has no store service"));
        return host->openKeyValueStore(QLatin1String(AiModelStore::kFileName));
    });
}

void AiChat::setShown(bool shown)
{
    if (m_shown == shown)
        return;
    // open() and close() run only on a real change. shownChanged comes after them, so listeners
    // see the lists already set up or torn down.
    m_shown = shown;
    if (shown)
        open();
    else
        close();
    emit shownChanged();
}

// Does nothing without a core. Otherwise the saved model is loaded, and the conversations query is
// built and read at once, so cached data shows without waiting for a change. The messages query
// then follows the active conversation, which may have survived a hide, and the service is asked
// who answers.
void AiChat::open()
{
    if (!m_core)
        return;
    if (!m_store)
        m_store = defaultStore();
    // selectModel ignores an empty result, so with nothing saved the current model stays; a
    // non-empty result is written straight back by selectModel.
    selectModel(m_store->load());
    m_conversationsQuery =
        new client::Query(m_core->cache(), conversationsKey(),
                          listFetcher(m_core, QStringLiteral("/api/ai/conversations"),
                                      QStringLiteral("conversations"),
                                      QStringLiteral("Failed to fetch conversations")),
                          client::QueryOptions{.staleTimeMs = kConversationsFreshMs,
                                               .idleEvictionMs = kConversationsKeptMs},
                          this);
    connect(m_conversationsQuery, &client::Query::changed, this, &AiChat::refreshConversations);
    refreshConversations();
    syncMessagesQuery();
    askResponder();
}

// Asks the service each time the chat opens whether a model gateway is set up. A missing or false
// gatewayConfigured field is read as a local responder and shows the note.
void AiChat::askResponder()
{
    if (!m_core || !m_core->api())
        return;
    // The reply can arrive after the chat is gone, so the guard is checked before any member is
    // touched.
    QPointer<AiChat> self(this);
    m_core->api()->apiGet(QStringLiteral("/api/ai/status")).then(this, [self](const client::ApiResponse &r) {
        if (!self)
            return;
        if (!r.isGood()) {
            // An older service without the route: nothing is claimed either way.
            qCWarning(lcAiChat).noquote() << "Failed to learn who answers:" << r.errorOr(QStringLiteral("no answer"));
            return;
        }
        const bool local = !r.dataObject().value(QLatin1String("gatewayConfigured")).toBool();
        const QString note = local ? QString::fromLatin1(kLocalResponderNote) : QString();
        // responderChanged only fires when the note actually changes.
        if (note != self->m_responderNote) {
            self->m_responderNote = note;
            emit self->responderChanged();
        }
    });
}

// Deletes both queries. The list models keep their last rows, since neither refresh runs here. The
// loading flags now read false, so both state signals are emitted.
void AiChat::close()
{
    delete m_conversationsQuery;
    m_conversationsQuery = nullptr;
    delete m_messagesQuery;
    m_messagesQuery = nullptr;
    emit conversationsStateChanged();
    emit messagesStateChanged();
}

void AiChat::syncMessagesQuery()
{
    // Hidden, coreless or with no active conversation, the messages query is dropped and
    // refreshMessages then empties the list.
    if (!m_core || !m_shown || m_activeId.isEmpty()) {
        delete m_messagesQuery;
        m_messagesQuery = nullptr;
        refreshMessages();
        return;
    }
    // Only the latest kMessagePageSize (50) messages are asked for, as limit=50; the id goes
    // through pathSegment before it is put into the path.
    auto fetcher =
        listFetcher(m_core,
                    QStringLiteral("/api/ai/conversations/%1/messages?limit=%2")
                        .arg(client::pathSegment(m_activeId))
                        .arg(kMessagePageSize),
                    QStringLiteral("messages"), QStringLiteral("Failed to fetch messages"));
    // An existing query is re-keyed rather than rebuilt, so its changed connection stays in place.
    if (m_messagesQuery) {
        m_messagesQuery->setKey(messagesKey(m_activeId), std::move(fetcher));
    } else {
        m_messagesQuery =
            new client::Query(m_core->cache(), messagesKey(m_activeId), std::move(fetcher),
                              client::QueryOptions{.staleTimeMs = kMessagesFreshMs,
                                                   .idleEvictionMs = kMessagesKeptMs},
                              this);
        connect(m_messagesQuery, &client::Query::changed, this, &AiChat::refreshMessages);
    }
    refreshMessages();
}

void AiChat::refreshConversations()
{
    // With no query, or a query without a value, the list is set empty.
    const auto value = m_conversationsQuery ? m_conversationsQuery->value() : std::nullopt;
    // A list that fails to load shows as empty.
    m_conversations.setConversations(value ? value->toArray() : QJsonArray(), m_activeId);
    emit conversationsStateChanged();
    // The title is looked up in this list, so it may have changed too.
    emit titleChanged();
}

void AiChat::refreshMessages()
{
    const auto value = m_messagesQuery ? m_messagesQuery->value() : std::nullopt;
    // A missing value empties the list, which resets the model.
    m_messages.setMessages(value ? value->toArray() : QJsonArray());
    emit messagesStateChanged();
}

bool AiChat::conversationsLoading() const
{
    // False whenever the chat is closed, since the queries are gone then.
    return m_conversationsQuery && m_conversationsQuery->loading();
}

bool AiChat::messagesLoading() const
{
    return m_messagesQuery && m_messagesQuery->loading();
}

// Finds the active conversation's row in the list model and returns its first non-empty title. A
// conversation not yet in the list, or an untitled one, shows "AI Chat".
QString AiChat::title() const
{
    if (!m_activeId.isEmpty()) {
        for (const QJsonValue &value : m_conversations.conversations()) {
            const QJsonObject conversation = value.toObject();
            if (conversation.value(kId).toString() == m_activeId) {
                const QString title = conversation.value(kTitle).toString();
                if (!title.isEmpty())
                    return title;
            }
        }
    }
    return QStringLiteral("AI Chat");
}

void AiChat::setActive(const QString &conversationId)
{
    if (m_activeId == conversationId)
        return;
    m_activeId = conversationId;
    // Passing the model its own list with the new id takes the cheap path in setConversations,
    // which only re-signals the active flags.
    m_conversations.setConversations(m_conversations.conversations(), m_activeId);
    // Re-keys the messages query to the new conversation, or drops it when the id is empty or the
    // chat is hidden.
    syncMessagesQuery();
    emit activeConversationChanged();
    emit titleChanged();
}

void AiChat::selectModel(const QString &modelId)
{
    // An empty id is ignored, so the current model and the saved value both stay.
    if (modelId.isEmpty())
        return;
    if (m_model != modelId) {
        m_model = modelId;
        emit selectedModelChanged();
    }
    // The choice is saved even when unchanged, so each open() writes back what it loaded.
    if (!m_store)
        m_store = defaultStore();
    (void)m_store->save(modelId); // a failure is logged; the selection stays
}

void AiChat::chooseConversation(const QString &conversationId)
{
    setActive(conversationId);
}

void AiChat::newConversation()
{
    // An empty id makes the next send leave out conversationId, so the service creates a
    // conversation.
    setActive(QString());
}

// Edits the cached messages entry for that conversation directly, so a query on that key can show
// the message before any fetch. With no cached entry the list starts with just this message. An
// empty id (a conversation not yet created) is skipped; send() adds the message again once the
// conversation's id is announced.
void AiChat::appendToMessages(const QString &conversationId, const QJsonObject &message)
{
    if (!m_core || conversationId.isEmpty())
        return;
    m_core->cache()->setQueryData(messagesKey(conversationId),
                                  [message](const std::optional<QJsonValue> &old) {
                                      QJsonArray list = old ? old->toArray() : QJsonArray();
                                      list.append(message);
                                      return QJsonValue(list);
                                  });
}

void AiChat::setStreamed(const QString &text)
{
    // streamedTextChanged only fires on a real change.
    if (m_streamed == text)
        return;
    m_streamed = text;
    emit streamedTextChanged();
}

bool AiChat::canSend(const QString &text) const
{
    // Something besides whitespace, a core, and no send under way.
    return m_core && !m_sending && !text.trimmed().isEmpty();
}

// Marks the send as under way and clears the last error and streamed text. It then shows the
// user's message at once and records which conversation the send belongs to. Finally it wires the
// stream's events and starts it. The stream's events, not the return value, report how the send
// ends.
bool AiChat::send(const QString &text)
{
    if (!canSend(text))
        return false;
    const QString content = text.trimmed();
    m_sending = true;
    m_sendError.clear();
    emit sendingChanged();
    setStreamed(QString());

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The temporary id is "temp-user-" followed by the epoch milliseconds. The stored messages
    // refetched in finishSend replace it.
    const QJsonObject local{
        {QStringLiteral("id"), QStringLiteral("temp-user-%1").arg(now.toMSecsSinceEpoch())},
        {QStringLiteral("role"), QStringLiteral("user")},
        {QStringLiteral("content"), content},
        {QStringLiteral("timestamp"), now.toString(Qt::ISODateWithMs)}};
    // Kept apart from m_activeId because the user can switch conversations while the answer
    // streams. The refetch at the end must target the conversation this message went to.
    m_sendConversationId = m_activeId;
    appendToMessages(m_activeId, local);

    // m_stream is a QPointer, so it turns null once the stream deletes itself after finished.
    auto *stream = new AiMessageStream(m_core, this);
    m_stream = stream;
    connect(stream, &AiMessageStream::conversationCreated, this,
            [this, local](const QJsonObject &conversation) {
                const QString id = conversation.value(kId).toString();
                if (id.isEmpty() || !m_core)
                    return;
                m_core->cache()->setQueryData(
                    conversationsKey(), [conversation, id](const std::optional<QJsonValue> &old) {
                        QJsonArray list{conversation};
                        for (const QJsonValue &value : old ? old->toArray() : QJsonArray())
                            if (value.toObject().value(kId).toString() != id)
                                list.append(value);
                        return QJsonValue(list);
                    });
                m_sendConversationId = id;
                setActive(id);
                appendToMessages(id, local);
            });
    connect(stream, &AiMessageStream::chunkReceived, this,
            [this](const QString &text) { setStreamed(m_streamed + text); });
    connect(stream, &AiMessageStream::completed, this,
            [this](const QJsonObject &, const QJsonObject &, const QString &conversationId,
                   const QString &title) {
                // The id from the completion wins; otherwise the one recorded for this send is
                // used. A non-empty title is written into the matching cached conversation, and
                // the list keeps its order.
                const QString id = conversationId.isEmpty() ? m_sendConversationId : conversationId;
                if (!title.isEmpty() && m_core && !id.isEmpty()) {
                    m_core->cache()->setQueryData(
                        conversationsKey(), [id, title](const std::optional<QJsonValue> &old) {
                            QJsonArray list = old ? old->toArray() : QJsonArray();
                            for (qsizetype i = 0; i < list.size(); ++i) {
                                QJsonObject conversation = list.at(i).toObject();
                                if (conversation.value(kId).toString() == id) {
                                    conversation.insert(kTitle, title);
                                    list.replace(i, conversation);
                                }
                            }
                            return QJsonValue(list);
                        });
                }
                finishSend(id);
            });
    connect(stream, &AiMessageStream::failed, this, [this](const QString &error) {
        qCWarning(lcAiChat).noquote() << "AI message error:" << error;
        // An empty reason is replaced by generic text. The error stays visible until the next send
        // clears it.
        m_sendError = error.isEmpty() ? QStringLiteral("The message could not be sent") : error;
        // The stored messages are refetched even on failure, so what the service did keep is
        // shown.
        finishSend(m_sendConversationId);
    });
    connect(stream, &AiMessageStream::endedSilently, this, [this] {
        // Whatever the service stored is shown; the list is read again too, in case the
        // conversation was made without being announced.
        qCWarning(lcAiChat).noquote() << "AI message stream ended without an answer";
        if (m_core)
            m_core->cache()->invalidateQueries(conversationsKey());
        finishSend(m_sendConversationId);
    });
    // end() emits finished after its report, so the stream is only deleted once the handlers above
    // have run.
    connect(stream, &AiMessageStream::finished, stream, &QObject::deleteLater);
    // With no active conversation, the request carries no conversationId; webSearchEnabled()
    // always returns true here.
    stream->start({m_activeId, content, webSearchEnabled(), m_model});
    return true;
}

// Ends the send and clears the streamed text. It then invalidates the conversation's messages
// entry, so the stored messages, including the answer, are loaded again. With an empty id (the
// stream failed before a conversation existed) there is nothing to refetch.
void AiChat::finishSend(const QString &conversationId)
{
    m_sending = false;
    emit sendingChanged();
    setStreamed(QString());
    if (m_core && !conversationId.isEmpty())
        m_core->cache()->invalidateQueries(messagesKey(conversationId));
}

// Does nothing without a core, an API client or an id. The cached list is only invalidated after
// the service confirms the delete. A deleted active conversation is deselected, which drops its
// messages query. deleteFinished reports success or failure, and is skipped if the chat was
// deleted first.
void AiChat::deleteConversation(const QString &conversationId)
{
    if (!m_core || !m_core->api() || conversationId.isEmpty())
        return;
    QPointer<AiChat> self(this);
    m_core->api()
        ->apiDelete(
            QStringLiteral("/api/ai/conversations/%1").arg(client::pathSegment(conversationId)))
        .then(this, [self, conversationId](const client::ApiResponse &reply) {
            if (!self)
                return;
            if (!reply.success()) {
                qCWarning(lcAiChat).noquote()
                    << "Failed to delete conversation:"
                    << reply.errorOr(QStringLiteral("Failed to delete conversation"));
                emit self->deleteFinished(conversationId, false);
                return;
            }
            if (self->m_core)
                self->m_core->cache()->invalidateQueries(conversationsKey());
            if (self->m_activeId == conversationId)
                self->setActive(QString());
            emit self->deleteFinished(conversationId, true);
        });
}

void AiChat::openLink(const QString &url)
{
    // A missing page or services object is treated like a refused open: the failure is only
    // logged.
    host::PageServices *services = m_core && m_core->page() ? m_core->page()->services() : nullptr;
    if (!services || !services->openUrl(url))
        qCWarning(lcAiChat).noquote() << "Failed to open link:" << url;
}

} // namespace tolvan::windows
