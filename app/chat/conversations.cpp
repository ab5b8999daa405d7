// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversations.h"

#include "apiclient.h"
#include "chatlog.h"
#include "session.h"

#include <QDateTime>
#include <QUrlQuery>

namespace tolvan::chat {

using client::ApiResponse;
using client::Deferred;
using client::QueryResult;

namespace {
const QString kPages = QStringLiteral("pages");
const QString kParams = QStringLiteral("pageParams");
const QString kNewer = QStringLiteral("newer");
const QString kSynced = QStringLiteral("syncedThrough");
const QString kId = QStringLiteral("id");
const QString kSeq = QStringLiteral("seq");

QString idOf(const QJsonValue &message)
{
    return message.toObject().value(kId).toString();
}

bool isOptimistic(const QJsonValue &message)
{
    return idOf(message).startsWith(QLatin1String("temp-"));
}

QString newestStoredId(const QJsonArray &newestFirst)
{
    for (const QJsonValue &m : newestFirst)
        if (!isOptimistic(m) && !idOf(m).isEmpty())
            return idOf(m);
    return {};
}

// Calls `change` on the held message with that id; it answers the message's new value, or
// undefined to drop it. False when no message has that id.
bool changeHeld(QJsonObject &data, const QString &id,
                const std::function<QJsonValue(const QJsonObject &)> &change)
{
    if (id.isEmpty())
        return false;
    auto inList = [&](QJsonArray &list) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (idOf(list.at(i)) != id)
                continue;
            const QJsonValue changed = change(list.at(i).toObject());
            if (changed.isUndefined())
                list.removeAt(i);
            else
                list.replace(i, changed);
            return true;
        }
        return false;
    };
    QJsonArray newer = data.value(kNewer).toArray();
    if (inList(newer)) {
        data.insert(kNewer, newer);
        return true;
    }
    QJsonArray pages = data.value(kPages).toArray();
    for (qsizetype p = 0; p < pages.size(); ++p) {
        QJsonArray page = pages.at(p).toArray();
        if (inList(page)) {
            pages.replace(p, page);
            data.insert(kPages, pages);
            return true;
        }
    }
    return false;
}

// Puts a stored message into `newer` (newest first): after the optimistic entries and every
// message the service numbered after it (`seq`), so the list keeps the service's order.
void insertNewer(QJsonObject &data, const QJsonObject &message)
{
    QJsonArray newer = data.value(kNewer).toArray();
    qsizetype at = 0;
    while (at < newer.size() && isOptimistic(newer.at(at)))
        ++at;
    const QJsonValue seq = message.value(kSeq);
    if (seq.isDouble()) {
        while (at < newer.size()) {
            const QJsonValue other = newer.at(at).toObject().value(kSeq);
            if (!other.isDouble() || other.toInteger() < seq.toInteger())
                break;
            ++at;
        }
    }
    newer.insert(at, message);
    data.insert(kNewer, newer);
}

// Drops the optimistic entry a stored message of the window's own stands for (the oldest one
// with its sender, type and text), so that it does not show twice until the send is answered.
void dropEchoedEntry(QJsonObject &data, const QJsonObject &message)
{
    QJsonArray newer = data.value(kNewer).toArray();
    for (qsizetype i = newer.size() - 1; i >= 0; --i) {
        const QJsonObject entry = newer.at(i).toObject();
        if (!isOptimistic(entry))
            continue;
        if (entry.value(QLatin1String("senderId")) == message.value(QLatin1String("senderId")) &&
            entry.value(QLatin1String("messageType")) == message.value(QLatin1String("messageType")) &&
            entry.value(QLatin1String("content")) == message.value(QLatin1String("content"))) {
            newer.removeAt(i);
            data.insert(kNewer, newer);
            return;
        }
    }
}

// Once `newer` holds a page of messages fetched in order (those from `syncedThrough` on), they
// become the first page and every page moves one older; the oldest page goes, so that a window
// open for long holds as many pages as it loaded (like reloading them would), and paging older
// goes on from the oldest message kept.
void foldNewer(QJsonObject &data)
{
    const QJsonArray newer = data.value(kNewer).toArray();
    const QString cursor = data.value(kSynced).toString();
    qsizetype from = -1;
    for (qsizetype i = 0; i < newer.size() && from < 0; ++i)
        if (!cursor.isEmpty() && idOf(newer.at(i)) == cursor)
            from = i;
    if (from < 0 || newer.size() - from < Conversations::kPageSize)
        return;
    QJsonArray all; // newest first
    for (qsizetype i = from; i < newer.size(); ++i)
        all.append(newer.at(i));
    const QJsonArray pages = data.value(kPages).toArray();
    for (const QJsonValue &page : pages)
        for (const QJsonValue &m : page.toArray())
            all.append(m);
    QJsonArray folded;
    QJsonArray params;
    for (qsizetype p = 0; p < pages.size() && p * Conversations::kPageSize < all.size(); ++p) {
        QJsonArray page;
        for (qsizetype i = p * Conversations::kPageSize;
             i < std::min(all.size(), (p + 1) * Conversations::kPageSize); ++i)
            page.append(all.at(i));
        params.append(p == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(idOf(all.at(p * Conversations::kPageSize - 1))));
        folded.append(page);
    }
    QJsonArray rest;
    for (qsizetype i = 0; i < from; ++i)
        rest.append(newer.at(i));
    data.insert(kPages, folded);
    data.insert(kParams, params);
    data.insert(kNewer, rest);
}

// Pins the cursor before something that did not come in the service's order joins `newer`.
void pinCursor(QJsonObject &data)
{
    if (!data.contains(kSynced))
        data.insert(kSynced, Conversations::syncCursor(data));
}

QString isoNow(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

bool hasValue(const QJsonValue &v)
{
    return !(v.isUndefined() || v.isNull() || (v.isString() && v.toString().isEmpty()));
}
} // namespace

Conversations::Conversations(client::ApiClient *api, client::QueryCache *cache, QObject *parent)
    : QObject(parent), m_api(api), m_cache(cache), m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

QJsonArray Conversations::conversationKey(const QString &contactUserId)
{
    return {QStringLiteral("conversation"), QStringLiteral("one-on-one"), contactUserId};
}

QJsonArray Conversations::messagesKey(const QString &conversationId)
{
    return {QStringLiteral("messages"), QStringLiteral("conversation"), conversationId, QStringLiteral("infinite")};
}

QJsonArray Conversations::messagesPrefix(const QString &conversationId)
{
    return {QStringLiteral("messages"), QStringLiteral("conversation"), conversationId};
}

QJsonArray Conversations::unreadCountsKey() { return {QStringLiteral("unreadCounts")}; }

void Conversations::applyCacheDefaults(client::QueryCache *cache)
{
    cache->setQueryDefaults({QStringLiteral("conversation"), QStringLiteral("one-on-one")},
                            {.staleTimeMs = -1, .retry = 3, .retryDelayMs = std::nullopt});
    cache->setQueryDefaults({QStringLiteral("messages"), QStringLiteral("conversation")},
                            {.staleTimeMs = 30'000, .retry = std::nullopt, .retryDelayMs = std::nullopt});
    cache->setQueryDefaults(unreadCountsKey(), {.staleTimeMs = -1, .retry = std::nullopt, .retryDelayMs = std::nullopt});
}

QFuture<Result<QJsonObject>> Conversations::findOrCreateConversation(const QString &contactUserId)
{
    const QJsonObject body{{QStringLiteral("type"), QStringLiteral("one_on_one")},
                           {QStringLiteral("participantIds"), QJsonArray{contactUserId}}};
    return m_api->apiPost(QStringLiteral("/api/conversations"), body)
        .then(this, [](const ApiResponse &r) -> Result<QJsonObject> {
            const QJsonValue c = r.dataObject().value(QLatin1String("conversation"));
            if (!r.isGood() || !c.isObject())
                return fail(r.errorOr(QStringLiteral("Failed to create conversation")));
            return c.toObject();
        });
}

QFuture<Result<QJsonArray>> Conversations::getMessages(const QString &conversationId, int limit,
                                                      const QString &beforeMessageId)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("limit"), QString::number(limit));
    if (!beforeMessageId.isEmpty())
        query.addQueryItem(QStringLiteral("beforeMessageId"), QString::fromUtf8(QUrl::toPercentEncoding(beforeMessageId)));
    const QString path = QStringLiteral("/api/conversations/%1/messages?%2")
                             .arg(QString::fromUtf8(QUrl::toPercentEncoding(conversationId)),
                                  query.toString(QUrl::FullyEncoded));
    return m_api->apiGet(path).then(this, [](const ApiResponse &r) -> Result<QJsonArray> {
        const QJsonValue messages = r.dataObject().value(QLatin1String("messages"));
        if (!r.isGood() || !messages.isArray())
            return fail(r.errorOr(QStringLiteral("Failed to get messages")));
        return messages.toArray();
    });
}

QFuture<Result<Conversations::Newer>> Conversations::getMessagesAfter(const QString &conversationId,
                                                                     const QString &afterMessageId, int limit)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("limit"), QString::number(limit));
    query.addQueryItem(QStringLiteral("afterMessageId"), QString::fromUtf8(QUrl::toPercentEncoding(afterMessageId)));
    const QString path = QStringLiteral("/api/conversations/%1/messages?%2")
                             .arg(QString::fromUtf8(QUrl::toPercentEncoding(conversationId)),
                                  query.toString(QUrl::FullyEncoded));
    return m_api->apiGet(path).then(this, [](const ApiResponse &r) -> Result<Newer> {
        const QJsonObject data = r.dataObject();
        const QJsonValue messages = data.value(QLatin1String("messages"));
        if (!r.isGood() || !messages.isArray())
            return fail(r.errorOr(QStringLiteral("Failed to get messages")));
        return Newer{messages.toArray(), data.value(QLatin1String("hasMore")).toBool()};
    });
}

QFuture<Result<QJsonObject>> Conversations::postMessage(const QString &conversationId, const QString &content,
                                                        const QString &messageType, const QJsonObject &metadata)
{
    const QJsonObject body{{QStringLiteral("conversationId"), conversationId},
                           {QStringLiteral("content"), content},
                           {QStringLiteral("messageType"), messageType.isEmpty() ? QStringLiteral("text") : messageType},
                           {QStringLiteral("metadata"), metadata}};
    return m_api->apiPost(QStringLiteral("/api/messages"), body)
        .then(this, [](const ApiResponse &r) -> Result<QJsonObject> {
            const QJsonValue message = r.dataObject().value(QLatin1String("message"));
            if (!r.isGood() || !message.isObject())
                return fail(r.errorOr(QStringLiteral("Failed to send message")));
            return message.toObject();
        });
}

QFuture<Result<QJsonObject>> Conversations::getUnreadCounts()
{
    return m_api->apiGet(QStringLiteral("/api/conversations/unread-counts"))
        .then(this, [](const ApiResponse &r) -> Result<QJsonObject> {
            if (!r.isGood())
                return fail(r.errorOr(QStringLiteral("Failed to get unread counts")));
            return r.dataObject().value(QLatin1String("counts")).toObject();
        });
}

QFuture<Result<int>> Conversations::putConversationRead(const QString &conversationId)
{
    const QString path = QStringLiteral("/api/conversations/%1/read")
                             .arg(QString::fromUtf8(QUrl::toPercentEncoding(conversationId)));
    return m_api->apiPut(path, QJsonObject()).then(this, [](const ApiResponse &r) -> Result<int> {
        if (!r.isGood())
            return fail(r.errorOr(QStringLiteral("Failed to mark messages as read")));
        return r.dataObject().value(QLatin1String("markedCount")).toInt();
    });
}

client::QueryFetcher Conversations::conversationFetcher(const QString &contactUserId)
{
    QPointer<Conversations> self(this);
    return [self, contactUserId]() -> QFuture<QueryResult> {
        if (!self)
            return client::readyFuture<QueryResult>(fail(QStringLiteral("Failed to create conversation")));
        return self->findOrCreateConversation(contactUserId).then(self, [](const Result<QJsonObject> &r) -> QueryResult {
            if (!r)
                return fail(r.error());
            return QJsonValue(*r);
        });
    };
}

client::QueryOptions Conversations::conversationOptions() const
{
    return {.staleTimeMs = -1, .retry = 3, .retryDelayMs = std::nullopt};
}

client::QueryFetcher Conversations::messagePagesFetcher(const QString &conversationId)
{
    QPointer<Conversations> self(this);
    return [self, conversationId]() -> QFuture<QueryResult> {
        if (!self)
            return client::readyFuture<QueryResult>(fail(QStringLiteral("Failed to fetch messages")));
        const auto cached = self->m_cache->getQueryData(messagesKey(conversationId));
        QJsonObject data = cached ? cached->toObject() : QJsonObject();
        if (data.value(kPages).toArray().isEmpty())
            data = QJsonObject{{kPages, QJsonArray{QJsonArray()}}, {kParams, QJsonArray{QJsonValue::Null}}};
        return self->refetchPages(conversationId, data, 0, {}, {});
    };
}

// Refetches page `index` of `data` with the cursor the page before it gives, then the next one,
// until as many pages as were loaded are back or no further page exists.
QFuture<QueryResult> Conversations::refetchPages(const QString &conversationId, QJsonObject data, int index,
                                                 QJsonArray pages, QJsonArray params)
{
    const int wanted = int(data.value(kPages).toArray().size());
    QString cursor;
    if (index > 0) {
        const auto next = nextCursor(QJsonObject{{kPages, pages}});
        if (!next || index >= wanted)
            return client::readyFuture<QueryResult>(QJsonValue(QJsonObject{{kPages, pages}, {kParams, params}}));
        cursor = *next;
    }
    QPointer<Conversations> self(this);
    return getMessages(conversationId, kPageSize, cursor)
        .then(this, [self, conversationId, data, index, pages, params, cursor](const Result<QJsonArray> &r) mutable {
            if (!r || !self)
                return client::readyFuture<QueryResult>(
                    fail(r ? QStringLiteral("Failed to fetch messages") : r.error()));
            pages.append(*r);
            params.append(cursor.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(cursor));
            return self->refetchPages(conversationId, data, index + 1, pages, params);
        })
        .unwrap();
}

client::QueryFetcher Conversations::unreadCountsFetcher()
{
    QPointer<Conversations> self(this);
    return [self]() -> QFuture<QueryResult> {
        if (!self)
            return client::readyFuture<QueryResult>(fail(QStringLiteral("Failed to fetch unread counts")));
        return self->getUnreadCounts().then(self, [](const Result<QJsonObject> &r) -> QueryResult {
            if (!r)
                return fail(r.error().isEmpty() ? QStringLiteral("Failed to fetch unread counts") : r.error());
            return QJsonValue(*r);
        });
    };
}

client::ApiClient *Conversations::api() const { return m_api; }

QJsonObject Conversations::currentUser() const
{
    if (!m_cache)
        return {};
    const auto user = m_cache->getQueryData(client::Session::currentUserKey());
    return user ? user->toObject() : QJsonObject();
}

QFuture<Result<QJsonObject>> Conversations::sendMessage(const QString &conversationId, const QString &content,
                                                        const QString &messageType, const QJsonObject &metadata)
{
    const QJsonArray prefix = messagesPrefix(conversationId);
    const QJsonArray key = messagesKey(conversationId);
    const QString type = messageType.isEmpty() ? QStringLiteral("text") : messageType;
    // A refetch under way would drop the optimistic entry; it runs again once the message is in.
    const auto state = m_cache->entryState(key);
    const bool refetchAfter = state && state->fetching;
    m_cache->cancelQueries(prefix);

    auto tempId = std::make_shared<QString>();
    QPointer<Conversations> self(this);

    client::QueryCache::MutationHooks hooks;
    hooks.onMutate = [self, key, conversationId, content, type, metadata, tempId]() -> QVariant {
        const QJsonObject user = self->currentUser();
        const auto cached = self->m_cache->getQueryData(key);
        if (user.value(QLatin1String("id")).toString().isEmpty() || !cached)
            return {};
        const qint64 now = self->m_clock();
        QJsonObject sender = user;
        sender.insert(QStringLiteral("lastSeen"), isoNow(now));
        sender.insert(QStringLiteral("createdAt"), isoNow(now));
        sender.insert(QStringLiteral("updatedAt"), isoNow(now));
        QJsonObject data = cached->toObject();
        // Sends of the same millisecond (a nudge beside a message) keep entries of their own.
        *tempId = QStringLiteral("temp-%1").arg(now);
        for (int n = 2; holds(data, *tempId); ++n)
            *tempId = QStringLiteral("temp-%1-%2").arg(now).arg(n);
        const QJsonObject entry{{QStringLiteral("id"), *tempId},
                                {QStringLiteral("conversationId"), conversationId},
                                {QStringLiteral("senderId"), user.value(QLatin1String("id"))},
                                {QStringLiteral("sender"), sender},
                                {QStringLiteral("content"), content},
                                {QStringLiteral("messageType"), type},
                                {QStringLiteral("metadata"), metadata},
                                {QStringLiteral("createdAt"), isoNow(now)}};
        QJsonArray pages = data.value(kPages).toArray();
        if (pages.isEmpty()) {
            data.insert(kPages, QJsonArray{QJsonArray{entry}});
            data.insert(kParams, QJsonArray{QJsonValue::Null});
        } else {
            pinCursor(data);
            QJsonArray newer = data.value(kNewer).toArray();
            newer.prepend(entry);
            data.insert(kNewer, newer);
        }
        self->m_cache->setQueryData(key, data);
        return {};
    };
    hooks.onSuccess = [self, prefix, key, tempId, refetchAfter](const QJsonValue &stored, const QVariant &) {
        if (!self)
            return;
        const auto cached = self->m_cache->getQueryData(key);
        if (!tempId->isEmpty() && cached)
            self->m_cache->setQueryData(key, withStored(cached->toObject(), *tempId, stored.toObject()));
        if (tempId->isEmpty() || !cached || refetchAfter)
            self->m_cache->invalidateQueries(prefix);
    };
    hooks.onError = [self, key, tempId](const QString &error, const QVariant &) {
        if (self && !tempId->isEmpty()) {
            if (const auto cached = self->m_cache->getQueryData(key))
                self->m_cache->setQueryData(key, withoutEntry(cached->toObject(), *tempId));
        }
        qCWarning(lcChat).noquote() << "Failed to send message:" << error;
    };

    auto action = [self, conversationId, content, type, metadata]() -> QFuture<QueryResult> {
        if (!self)
            return client::readyFuture<QueryResult>(fail(QStringLiteral("Failed to send message")));
        return self->postMessage(conversationId, content, type, metadata)
            .then(self, [](const Result<QJsonObject> &r) -> QueryResult {
                if (!r)
                    return fail(r.error());
                return QJsonValue(*r);
            });
    };
    return m_cache->mutate(action, hooks).then(this, [](const QueryResult &r) -> Result<QJsonObject> {
        if (!r)
            return fail(r.error());
        return r->toObject();
    });
}

QFuture<Result<int>> Conversations::markConversationRead(const QString &conversationId)
{
    return putConversationRead(conversationId);
}

QJsonObject Conversations::unreadCountsAfter(const std::optional<QJsonValue> &current, const QJsonObject &notice)
{
    QJsonObject counts = current ? current->toObject() : QJsonObject();
    const QString type = notice.value(QLatin1String("eventType")).toString();
    const QJsonObject row = notice.value(QLatin1String("new")).toObject();
    const QString sender = row.value(QLatin1String("sender_id")).toString();
    if (sender.isEmpty())
        return counts;
    if (type == QLatin1String("INSERT")) {
        counts.insert(sender, counts.value(sender).toInt() + 1);
    } else if (type == QLatin1String("UPDATE") && current) {
        const QJsonObject old = notice.value(QLatin1String("old")).toObject();
        if (!hasValue(old.value(QLatin1String("read_at"))) && hasValue(row.value(QLatin1String("read_at")))) {
            const int count = std::max(0, counts.value(sender).toInt() - 1);
            if (count == 0)
                counts.remove(sender);
            else
                counts.insert(sender, count);
        }
    }
    return counts;
}

void Conversations::applyUnreadNotice(const QJsonObject &notice)
{
    m_cache->setQueryData(unreadCountsKey(), [&notice](const std::optional<QJsonValue> &current) -> QJsonValue {
        return unreadCountsAfter(current, notice);
    });
}

std::optional<QString> Conversations::nextCursor(const QJsonObject &pagesData)
{
    const QJsonArray pages = pagesData.value(kPages).toArray();
    if (pages.isEmpty())
        return std::nullopt;
    const QJsonArray last = pages.last().toArray();
    if (last.size() != kPageSize)
        return std::nullopt;
    const QString id = last.last().toObject().value(QLatin1String("id")).toString();
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

QJsonArray Conversations::messagesOldestFirst(const QJsonObject &pagesData)
{
    QJsonArray out;
    const QJsonArray pages = pagesData.value(kPages).toArray();
    for (qsizetype p = pages.size() - 1; p >= 0; --p) {
        const QJsonArray messages = pages.at(p).toArray();
        for (qsizetype m = messages.size() - 1; m >= 0; --m)
            out.append(messages.at(m));
    }
    const QJsonArray newer = pagesData.value(kNewer).toArray();
    for (qsizetype m = newer.size() - 1; m >= 0; --m)
        out.append(newer.at(m));
    return out;
}

bool Conversations::isNudge(const QJsonValue &metadata)
{
    return metadata.toObject().value(QLatin1String("action")).toString() == QLatin1String("nudge");
}

QString Conversations::syncCursor(const QJsonObject &pagesData)
{
    if (pagesData.contains(kSynced))
        return pagesData.value(kSynced).toString();
    return newestStoredId(pagesData.value(kPages).toArray().first().toArray());
}

QJsonObject Conversations::withNewer(const QJsonObject &pagesData, const QJsonArray &newestFirst)
{
    QJsonObject data = pagesData;
    for (qsizetype i = newestFirst.size() - 1; i >= 0; --i) {
        const QJsonObject message = newestFirst.at(i).toObject();
        // One that came out of order (the answer to a send) moves to where the service put it.
        QJsonArray newer = data.value(kNewer).toArray();
        bool moved = false;
        for (qsizetype n = 0; n < newer.size(); ++n) {
            if (idOf(newer.at(n)) == idOf(message)) {
                newer.removeAt(n);
                data.insert(kNewer, newer);
                moved = true;
                break;
            }
        }
        if (moved || !changeHeld(data, idOf(message), [&](const QJsonObject &) { return message; })) {
            dropEchoedEntry(data, message);
            insertNewer(data, message);
        }
    }
    if (!newestFirst.isEmpty())
        data.insert(kSynced, idOf(newestFirst.first()));
    foldNewer(data);
    return data;
}

QJsonObject Conversations::withStored(const QJsonObject &pagesData, const QString &tempId,
                                      const QJsonObject &stored)
{
    QJsonObject data = pagesData;
    pinCursor(data);
    changeHeld(data, tempId, [](const QJsonObject &) { return QJsonValue(QJsonValue::Undefined); });
    if (!changeHeld(data, idOf(stored), [&](const QJsonObject &) { return stored; }))
        insertNewer(data, stored);
    return data;
}

QJsonObject Conversations::withArrived(const QJsonObject &pagesData, const QJsonObject &message)
{
    QJsonObject data = pagesData;
    pinCursor(data);
    const bool held = changeHeld(data, idOf(message), [&](const QJsonObject &old) {
        QJsonObject changed = old;
        for (auto it = message.begin(); it != message.end(); ++it)
            changed.insert(it.key(), it.value());
        return changed;
    });
    if (!held) {
        dropEchoedEntry(data, message);
        insertNewer(data, message);
    }
    return data;
}

QJsonObject Conversations::withoutEntry(const QJsonObject &pagesData, const QString &tempId)
{
    QJsonObject data = pagesData;
    changeHeld(data, tempId, [](const QJsonObject &) { return QJsonValue(QJsonValue::Undefined); });
    return data;
}

bool Conversations::updateHeld(QJsonObject &pagesData, const QJsonObject &message)
{
    return changeHeld(pagesData, idOf(message), [&](const QJsonObject &held) {
        QJsonObject changed = held;
        for (auto it = message.begin(); it != message.end(); ++it)
            changed.insert(it.key(), it.value());
        return changed;
    });
}

bool Conversations::holds(const QJsonObject &pagesData, const QString &messageId)
{
    QJsonObject data = pagesData;
    return changeHeld(data, messageId, [](const QJsonObject &held) { return held; });
}

QJsonObject Conversations::messageFromRow(const QJsonObject &row)
{
    QJsonObject message;
    for (auto it = row.begin(); it != row.end(); ++it) {
        QString name;
        name.reserve(it.key().size());
        bool upper = false;
        for (const QChar c : it.key()) {
            if (c == u'_') {
                upper = true;
                continue;
            }
            name.append(upper ? c.toUpper() : c);
            upper = false;
        }
        message.insert(name, it.value());
    }
    return message;
}

} // namespace tolvan::chat
