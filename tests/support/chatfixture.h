// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared pieces of the chat tests: a client core against a stub service, message records, and
// spinning the loop until a condition holds.

#include "apiclient.h"
#include "clientconfig.h"
#include "clientcore.h"
#include "querycache.h"
#include "session.h"
#include "stubhttpserver.h"
#include "tokenstorage.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

#include <algorithm>
#include <memory>
#include <optional>

namespace chattest {

inline QJsonObject message(const QString &id, const QString &senderId, const QString &content = QStringLiteral("hi"),
                           const QString &createdAt = QStringLiteral("2025-01-03T00:05:00.000Z"))
{
    return {{"id", id},        {"conversationId", "c1"},      {"senderId", senderId},
            {"content", content}, {"messageType", "text"}, {"metadata", QJsonObject()},
            {"createdAt", createdAt}};
}

inline StubReply ok(const QJsonObject &data) { return StubReply::json(200, {{"success", true}, {"data", data}}); }
inline StubReply refused(int status, const QString &error)
{
    return StubReply::json(status, {{"success", false}, {"error", error}});
}

/// A conversation of `count` messages with ids m0 (oldest) … m{count-1}, served in pages the way
/// the service does: newest first, older than the cursor, or the oldest `limit` after
/// `afterMessageId` with `hasMore`.
struct StubConversation
{
    QJsonArray messages;  // oldest first
    explicit StubConversation(int count, const QString &sender = QStringLiteral("u2"))
    {
        for (int i = 0; i < count; ++i)
            add(QStringLiteral("m%1").arg(i), sender, QStringLiteral("message %1").arg(i));
    }
    /// Stores a message as the newest (numbered like the service's `seq`).
    QJsonObject add(const QString &id, const QString &sender, const QString &content = QStringLiteral("hi"))
    {
        QJsonObject m = message(id, sender, content);
        m.insert("seq", int(messages.size()) + 1);
        messages.append(m);
        return m;
    }
    QStringList ids() const
    {
        QStringList out;
        for (const QJsonValue &m : messages)
            out.append(m.toObject().value("id").toString());
        return out;
    }
    StubReply page(const QString &path) const
    {
        const QUrlQuery query(QUrl(path).query());
        const int limit = query.queryItemValue("limit").toInt();
        const QString after = query.queryItemValue("afterMessageId");
        if (!after.isEmpty()) {
            int start = -1;
            for (int i = 0; i < messages.size(); ++i)
                if (messages[i].toObject().value("id").toString() == after)
                    start = i + 1;
            if (start < 0)
                return StubReply::json(400, {{"success", false}, {"error", "afterMessageId is not a message of this conversation"}});
            QJsonArray out;
            for (int i = std::min(int(messages.size()), start + limit) - 1; i >= start; --i)
                out.append(messages[i]);
            return ok({{"messages", out}, {"hasMore", start + limit < messages.size()}});
        }
        const QString before = query.queryItemValue("beforeMessageId");
        int end = int(messages.size());
        if (!before.isEmpty())
            for (int i = 0; i < messages.size(); ++i)
                if (messages[i].toObject().value("id").toString() == before)
                    end = i;
        QJsonArray out;
        for (int i = end - 1; i >= 0 && out.size() < limit; --i)
            out.append(messages[i]);
        return ok({{"messages", out}});
    }
};

inline QJsonObject conversation(const QJsonArray &participants = {})
{
    QJsonArray people = participants;
    if (people.isEmpty()) {
        people = {QJsonObject{{"id", "u1"}, {"username", "me"}, {"displayName", "Me"}, {"presenceStatus", "online"}},
                  QJsonObject{{"id", "u2"}, {"username", "ann"}, {"displayName", "Ann"}, {"presenceStatus", "online"},
                              {"contactId", "k2"}}};
    }
    return {{"id", "c1"}, {"type", "one_on_one"}, {"participants", people}};
}

/// What the service answers to the requests every chat window makes as it opens: the
/// conversation c1 (with `participants`, else the default pair), its message pages from `history`,
/// the read mark and the blocked contacts. Nothing for any other request.
inline std::optional<StubReply> chatWindowReply(const StubRequest &r, const StubConversation &history,
                                                const QJsonArray &participants = {},
                                                const QJsonArray &blocked = {})
{
    if (r.method == "POST" && r.path == "/api/conversations")
        return ok({{"conversation", conversation(participants)}});
    if (r.method == "GET" && r.path.startsWith("/api/conversations/c1/messages"))
        return history.page(r.path);
    if (r.method == "PUT" && r.path == "/api/conversations/c1/read")
        return ok({{"markedCount", 0}});
    if (r.method == "GET" && r.path == "/api/contacts?status=blocked")
        return ok({{"contacts", blocked}});
    return std::nullopt;
}

/// A client core with no host, talking to `stub` for both services, with user u1 signed in.
inline std::unique_ptr<tolvan::client::ClientCore> makeCore(StubHttpServer &stub)
{
    tolvan::client::ClientConfig config{stub.url(), stub.url(), QStringLiteral("anon"), 10};
    auto core = std::make_unique<tolvan::client::ClientCore>(nullptr, config,
                                                             std::make_shared<tolvan::client::MemoryTokenStorage>());
    core->cache()->setQueryData(tolvan::client::Session::currentUserKey(),
                                QJsonObject{{"id", "u1"}, {"username", "me"}, {"displayName", "Me"}});
    return core;
}

template <class Pred>
bool waitFor(Pred pred, int timeoutMs = 5000)
{
    return QTest::qWaitFor(pred, timeoutMs);
}

} // namespace chattest
