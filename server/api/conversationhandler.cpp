/*
 * Serves conversation and message routes: finding or creating one-on-one conversations, paging
 * history, sending messages, unread counts, marking read, and nudges. A one-on-one conversation is
 * found through its pair key, made from the two user ids in sorted order, which lets both users
 * reach the same row. Message writes go through `addMessage`, which gives each message a `seq`
 * that paging orders by. `mayReach`, which reads the recipient's contact row about the sender,
 * decides who may start a conversation, send or nudge. History and unread counts leave out
 * messages from senders the reader has blocked, and history also leaves out messages the reader
 * has hidden. After a successful send, the bot service, if there is one, is told about the
 * message.
 */
#include "conversationhandler.h"

#include "../bots/botservice.h"
#include "../config/serviceconfig.h"
#include "../storage/database.h"
#include "../storage/directory.h"
#include "../util/clock.h"
#include "../util/ids.h"
#include "contacthandler.h"
#include "messageviews.h"
#include "userviews.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

namespace tolvan::server {

namespace {

// Messages from senders the reader has blocked are not shown to the reader.
const QString kNotBlocked = QStringLiteral(
    "m.sender_id NOT IN (SELECT contact_user_id FROM contacts WHERE user_id = ? AND status = "
    "'blocked') ");

// Messages the reader deleted for themself.
const QString kNotHidden = QStringLiteral(
    "NOT EXISTS (SELECT 1 FROM hidden_messages h WHERE h.user_id = ? AND h.message_id = m.id) ");

} // namespace

ConversationHandler::ConversationHandler(Services &services) : m_services(services)
{
    // The nudge interval is read from configuration once, when the handler is built.
    m_nudgeIntervalMs = services.config.number(Setting::NudgeIntervalMs);
}

void ConversationHandler::registerRoutes(ApiRoutes &api)
{
    using A = ApiRoutes::Access;
    api.add("POST", QStringLiteral("/api/conversations"), A::User,
            [this](const ApiRequest &r) { return findOrCreate(r); });
    api.add("GET", QStringLiteral("/api/conversations/unread-counts"), A::User,
            [this](const ApiRequest &r) { return unreadCounts(r); });
    api.add("GET", QStringLiteral("/api/conversations/:id/messages"), A::User,
            [this](const ApiRequest &r) { return messages(r); });
    api.add("PUT", QStringLiteral("/api/conversations/:id/read"), A::User,
            [this](const ApiRequest &r) { return markRead(r); });
    api.add("POST", QStringLiteral("/api/conversations/:id/nudge"), A::User,
            [this](const ApiRequest &r) { return nudge(r); });
    api.add("POST", QStringLiteral("/api/messages"), A::User,
            [this](const ApiRequest &r) { return send(r); });
}

// Turns a raw row into the API form and makes sure `reactions` is always present, so a message
// without reactions has an empty object. The sender is attached only when a summary was found.
QJsonObject ConversationHandler::messageForm(const QJsonObject &row, const QJsonObject &sender)
{
    QJsonObject message = camelCase(row);
    if (!message.contains(QLatin1String("reactions")))
        message.insert(QStringLiteral("reactions"), QJsonObject());
    if (!sender.isEmpty())
        message.insert(QStringLiteral("sender"), camelCase(sender));
    return message;
}

// Adds a message row to the caller's transaction and returns the raw snake_case row. Nothing is
// committed here; the caller decides when.
QJsonObject ConversationHandler::addMessage(Database &db, Transaction &tx,
                                            const QString &conversationId, const QString &senderId,
                                            const QString &content, const QString &messageType,
                                            const QJsonObject &metadata,
                                            const QString &replyToMessageId)
{
    const QString now = nowIso();
    qint64 seq = nextSequence();
    if (db.engine() == Database::Engine::Postgres) {
        // Several instances may write to one conversation at once: under the conversation's row
        // lock each message gets a number above all before it, and commits in that order.
        db.exec(QStringLiteral("SELECT id FROM conversations WHERE id = ? FOR UPDATE"),
                {conversationId});
        // On Postgres the number is the larger of `nextSequence()` and the conversation's highest
        // `seq` plus one. For example, if `nextSequence()` gives 40 and the stored maximum is 57,
        // the message gets 58. Other engines use `nextSequence()` alone.
        seq = std::max(seq, db.scalar(QStringLiteral("SELECT COALESCE(MAX(seq), 0) FROM messages "
                                                     "WHERE conversation_id = ?"),
                                      {conversationId})
                                    .toLongLong() +
                                1);
    }
    const QJsonObject row{
        {QStringLiteral("id"), newId()},
        {QStringLiteral("conversation_id"), conversationId},
        {QStringLiteral("sender_id"), senderId},
        {QStringLiteral("seq"), seq},
        {QStringLiteral("content"), content},
        {QStringLiteral("message_type"), messageType},
        {QStringLiteral("metadata"), metadata},
        {QStringLiteral("created_at"), now},
        {QStringLiteral("delivered_at"), QJsonValue::Null},
        {QStringLiteral("read_at"), QJsonValue::Null},
        {QStringLiteral("updated_at"), now},
        {QStringLiteral("reply_to_message_id"),
         replyToMessageId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(replyToMessageId)},
        {QStringLiteral("edited_at"), QJsonValue::Null},
        {QStringLiteral("deleted_at"), QJsonValue::Null}};
    // The insert joins the caller's transaction, so the row lock taken above is held until that
    // transaction ends.
    tx.insert(QStringLiteral("messages"), row);
    return row;
}

// Writes one message in its own transaction and returns its API form. When the sender has no
// summary, the form has no `sender` key.
QJsonObject ConversationHandler::insertMessage(Database &db, Directory &directory,
                                               const QString &conversationId,
                                               const QString &senderId, const QString &content,
                                               const QString &messageType,
                                               const QJsonObject &metadata,
                                               const QString &replyToMessageId)
{
    Transaction tx(db);
    const QJsonObject row = addMessage(db, tx, conversationId, senderId, content, messageType,
                                       metadata, replyToMessageId);
    tx.commit();
    return messageForm(row, directory.senderSummary(senderId).value_or(QJsonObject()));
}

bool ConversationHandler::mayReach(const QString &senderId, const QString &recipientId)
{
    Directory &directory = m_services.directory;
    // Bots can always be messaged, whatever contact rows exist.
    if (directory.isBot(recipientId))
        return true;
    // The recipient's own row decides: accepted lets the sender in; a block by the recipient
    // is not told to the sender (what they send is stored but withheld from the recipient).
    const QString status = directory.contactStatus(recipientId, senderId);
    // The check reads the recipient's row about the sender: accepted or blocked lets the message
    // through, while pending or no row refuses it.
    return status == QLatin1String("accepted") || status == QLatin1String("blocked");
}

// Every participant other than the sender must be reachable; a single refusal fails the whole
// check.
bool ConversationHandler::mayReachAll(const QString &conversationId, const QString &senderId)
{
    const QSet<QString> participants = m_services.directory.participants(conversationId);
    for (const QString &userId : participants)
        if (userId != senderId && !mayReach(senderId, userId))
            return false;
    return true;
}

bool ConversationHandler::isParticipant(const QString &conversationId, const QString &userId)
{
    // A malformed id fails before any participant lookup.
    return validate::isUuid(conversationId) &&
           m_services.directory.participants(conversationId).contains(userId);
}

// Shapes a conversation for one viewer. The pair key is internal and is removed, and a null name
// is dropped rather than sent as null.
QJsonObject ConversationHandler::conversationForm(const QJsonObject &row, const QString &viewerId)
{
    QJsonObject conversation = camelCase(row);
    conversation.remove(QStringLiteral("pairKey"));
    if (conversation.value(QLatin1String("name")).isNull())
        conversation.remove(QStringLiteral("name"));
    QJsonArray participants;
    // For each participant, `c` is the viewer's row about them, which gives `contactId`, and `r`
    // is their row about the viewer, which is passed to `otherUser`. Participants are listed in
    // the order they joined, with the row id as a tie-break.
    for (const QJsonObject &user : m_services.db.select(
             QStringLiteral("SELECT %1, c.id AS contact_id, r.status AS reverse_status "
                            "FROM conversation_participants p JOIN users u ON u.id = p.user_id "
                            "LEFT JOIN contacts c ON c.user_id = ? AND c.contact_user_id = u.id "
                            "LEFT JOIN contacts r ON r.user_id = u.id AND r.contact_user_id = ? "
                            "WHERE p.conversation_id = ? ORDER BY p.joined_at, p.id")
                 .arg(users::selfColumns(QStringLiteral("u"))),
             {viewerId, viewerId, row.value(QLatin1String("id"))})) {
        // The helper columns are removed from a copy before shaping, while `user` still gives the
        // id used to spot the viewer.
        QJsonObject userRow = user;
        const QJsonValue contactId = userRow.take(QStringLiteral("contact_id"));
        const QString subjectRow = userRow.take(QStringLiteral("reverse_status")).toString();
        // The viewer's own entry uses the self form, and every other participant the trimmed form
        // seen by others.
        QJsonObject participant = user.value(QLatin1String("id")).toString() == viewerId
                                      ? users::self(userRow)
                                      : ContactHandler::otherUser(userRow, subjectRow);
        if (!contactId.isNull())
            participant.insert(QStringLiteral("contactId"), contactId);
        participants.append(participant);
    }
    conversation.insert(QStringLiteral("participants"), participants);
    return conversation;
}

HttpResponse ConversationHandler::findOrCreate(const ApiRequest &request)
{
    const QJsonValue type = request.body.value(QLatin1String("type"));
    // `type` may be omitted; if given, it must be `one_on_one`.
    if (!type.isUndefined() && type.toString() != QLatin1String("one_on_one"))
        return reply::error(400, QStringLiteral("Only one_on_one conversations are supported"));
    const QJsonValue ids = request.body.value(QLatin1String("participantIds"));
    // Exactly one other user id is accepted, and it must be a string.
    if (!ids.isArray() || ids.toArray().size() != 1 || !ids.toArray().first().isString())
        return reply::error(400, QStringLiteral("participantIds must hold exactly one user id"));
    const QString me = request.user.id;
    const QString other = ids.toArray().first().toString();
    if (other == me)
        return reply::error(400, QStringLiteral("You cannot start a conversation with yourself"));
    Database &db = m_services.db;
    const auto otherUser =
        validate::isUuid(other)
            ? db.selectOne(QStringLiteral("SELECT id, is_ai_bot FROM users WHERE id = ?"), {other})
            : std::nullopt;
    if (!otherUser)
        return reply::error(404, QStringLiteral("User not found"));

    // Ordering the two ids makes the key the same for either user: ids `b…` and `a…` both give
    // `a…:b…`.
    const QString pairKey = me < other ? me + u':' + other : other + u':' + me;
    auto existing =
        db.selectOne(QStringLiteral("SELECT * FROM conversations WHERE pair_key = ?"), {pairKey});
    // An existing conversation is returned with status 200 before the reach check, so it stays
    // available even when the other user no longer accepts the caller.
    if (existing)
        return reply::ok(
            QJsonObject{{QStringLiteral("conversation"), conversationForm(*existing, me)}});

    if (!mayReach(me, other))
        return reply::error(403,
                            QStringLiteral("You can only start conversations with your contacts"));

    const QString now = nowIso();
    const QJsonObject row{{QStringLiteral("id"), newId()},
                          {QStringLiteral("type"), QStringLiteral("one_on_one")},
                          {QStringLiteral("name"), QJsonValue::Null},
                          {QStringLiteral("pair_key"), pairKey},
                          {QStringLiteral("created_by"), me},
                          {QStringLiteral("created_at"), now},
                          {QStringLiteral("updated_at"), now}};
    // When creating the conversation fails and a conversation for the pair now exists, that one is
    // returned. Otherwise the database error propagates.
    try {
        Transaction tx(db);
        tx.insert(QStringLiteral("conversations"), row);
        for (const QString &userId : {me, other})
            tx.insert(
                QStringLiteral("conversation_participants"),
                QJsonObject{{QStringLiteral("id"), newId()},
                            {QStringLiteral("conversation_id"), row.value(QLatin1String("id"))},
                            {QStringLiteral("user_id"), userId},
                            {QStringLiteral("joined_at"), now}});
        tx.commit();
    } catch (const DatabaseError &) {
        // Another instance made the pair's conversation at the same moment: that one is theirs.
        existing = db.selectOne(QStringLiteral("SELECT * FROM conversations WHERE pair_key = ?"),
                                {pairKey});
        if (!existing)
            throw;
        return reply::ok(
            QJsonObject{{QStringLiteral("conversation"), conversationForm(*existing, me)}});
    }
    // A newly created conversation is returned with status 201.
    return reply::ok(QJsonObject{{QStringLiteral("conversation"), conversationForm(row, me)}}, 201);
}

HttpResponse ConversationHandler::messages(const ApiRequest &request)
{
    const QString conversationId = request.params.value(0);
    const QString me = request.user.id;
    if (!isParticipant(conversationId, me))
        return reply::error(404, QStringLiteral("Conversation not found"));
    // Without a `limit` the default page size applies; a given limit must be at least 1 and is
    // capped at `kMaxPageSize`.
    int limit = kDefaultPageSize;
    const QString limitText = request.http.query.queryItemValue(QStringLiteral("limit"));
    if (!limitText.isEmpty()) {
        bool ok = false;
        limit = limitText.toInt(&ok);
        if (!ok || limit < 1)
            return reply::error(400, QStringLiteral("limit must be a positive whole number"));
        limit = std::min(limit, kMaxPageSize);
    }
    const QString before = request.http.query.queryItemValue(QStringLiteral("beforeMessageId"));
    const QString after = request.http.query.queryItemValue(QStringLiteral("afterMessageId"));
    if (!before.isEmpty() && !after.isEmpty())
        return reply::error(400,
                            QStringLiteral("beforeMessageId and afterMessageId cannot be combined"));
    QList<QJsonObject> rows;
    Database &db = m_services.db;
    const QString cursorId = before.isEmpty() ? after : before;
    qint64 cursorSeq = 0;
    // A cursor must be a message of this conversation. Its `seq`, not its time, bounds the query.
    if (!cursorId.isEmpty()) {
        const auto cursor =
            validate::isUuid(cursorId)
                ? db.selectOne(QStringLiteral("SELECT id, seq FROM messages WHERE id = ? AND "
                                              "conversation_id = ?"),
                               {cursorId, conversationId})
                : std::nullopt;
        if (!cursor)
            return reply::error(400, QStringLiteral("%1 is not a message of this conversation")
                                         .arg(before.isEmpty() ? QStringLiteral("afterMessageId")
                                                               : QStringLiteral("beforeMessageId")));
        cursorSeq = cursor->value(QLatin1String("seq")).toInteger();
    }
    if (cursorId.isEmpty()) {
        // Bind order follows the placeholders: the conversation, the cursor `seq` when there is
        // one, the reader for `kNotBlocked`, the reader for `kNotHidden`, then `limit + 1`.
        rows = db.select(messages::joinedSelect() +
                             QStringLiteral("WHERE m.conversation_id = ? AND ") + kNotBlocked +
                             QStringLiteral("AND ") + kNotHidden +
                             QStringLiteral("ORDER BY m.seq DESC LIMIT ?"),
                         {conversationId, me, me, limit + 1});
    } else if (!before.isEmpty()) {
        rows = db.select(messages::joinedSelect() +
                             QStringLiteral("WHERE m.conversation_id = ? AND m.seq < ? AND ") +
                             kNotBlocked + QStringLiteral("AND ") + kNotHidden +
                             QStringLiteral("ORDER BY m.seq DESC LIMIT ?"),
                         {conversationId, cursorSeq, me, me, limit + 1});
    } else {
        // What came after the cursor, from the oldest on, so that what is left out is the newest
        // and the next request after the newest sent goes on without a gap. One row more than
        // asked tells whether more follow.
        rows = db.select(messages::joinedSelect() +
                             QStringLiteral("WHERE m.conversation_id = ? AND m.seq > ? AND ") +
                             kNotBlocked + QStringLiteral("AND ") + kNotHidden +
                             QStringLiteral("ORDER BY m.seq ASC LIMIT ?"),
                         {conversationId, cursorSeq, me, me, limit + 1});
    }
    // A page ends early rather than grow past its byte budget (it always holds one message);
    // the next page starts before its oldest message (after its newest for `afterMessageId`).
    // Every query asks for one row more than the page holds, so `hasMore` tells whether the
    // next page has anything, whether this one ended at its count or at its budget.
    QList<QJsonObject> forms;
    forms.reserve(rows.size());
    for (const QJsonObject &row : std::as_const(rows))
        forms.append(messages::fromJoined(row));
    messages::addReactions(db, forms, me);
    const bool receipts = messages::readReceiptsShared(db, conversationId);
    QJsonArray array;
    qint64 bytes = 0;
    bool more = false;
    for (QJsonObject &message : forms) {
        messages::applyReadReceipts(message, me, receipts, QStringLiteral("senderId"),
                                    QStringLiteral("readAt"));
        // The size of the current message is added before the check, so the message that would
        // push the page past the budget is the one left out.
        bytes += QJsonDocument(message).toJson(QJsonDocument::Compact).size();
        // With a limit of 50 and 51 rows, the 51st finds 50 already in the page and sets `more`.
        // The first message is always taken, even when it alone exceeds `kMaxPageBytes`.
        if (array.size() == limit || (!array.isEmpty() && bytes > kMaxPageBytes)) {
            more = true;
            break;
        }
        array.append(message);
    }
    if (after.isEmpty())
        return reply::ok(QJsonObject{{QStringLiteral("messages"), array},
                                     {QStringLiteral("hasMore"), more}});
    // Newest first, like every page.
    QJsonArray newestFirst;
    // Pages fetched with `afterMessageId` are read oldest first, so they are reversed here.
    for (qsizetype i = array.size() - 1; i >= 0; --i)
        newestFirst.append(array.at(i));
    return reply::ok(QJsonObject{{QStringLiteral("messages"), newestFirst},
                                 {QStringLiteral("hasMore"), more}});
}

HttpResponse ConversationHandler::send(const ApiRequest &request)
{
    const QJsonObject &body = request.body;
    const QString conversationId = body.value(QLatin1String("conversationId")).toString();
    const QString me = request.user.id;
    if (!isParticipant(conversationId, me))
        return reply::error(404, QStringLiteral("Conversation not found"));
    const QJsonValue typeValue = body.value(QLatin1String("messageType"));
    // `messageType` defaults to text when it is absent or null.
    const QString type = typeValue.isUndefined() || typeValue.isNull() ? QStringLiteral("text")
                                                                       : typeValue.toString();
    if (type != QLatin1String("text") && type != QLatin1String("image") &&
        type != QLatin1String("wink"))
        return reply::error(400, QStringLiteral("messageType must be text, image or wink"));
    const QJsonValue contentValue = body.value(QLatin1String("content"));
    // `content` must be a string for every type; for images and winks it is the caption and may be
    // empty.
    if (!contentValue.isString())
        return reply::error(400, QStringLiteral("content must be a string"));
    const QString content = contentValue.toString();
    const QJsonValue metadataValue = body.value(QLatin1String("metadata"));
    if (!metadataValue.isUndefined() && !metadataValue.isNull() && !metadataValue.isObject())
        return reply::error(400, QStringLiteral("metadata must be an object"));
    // An absent or null `metadata` becomes an empty object.
    QJsonObject metadata = metadataValue.toObject();
    // `action` is reserved for messages the service writes itself, such as the nudge's system
    // message.
    if (metadata.contains(QLatin1String("action")))
        return reply::error(400, QStringLiteral("metadata.action is set by the service only"));

    if (type == QLatin1String("text")) {
        if (content.trimmed().isEmpty())
            return reply::error(400, QStringLiteral("Message content cannot be empty"));
        // The length is counted by `QString::size`, that is in UTF-16 code units.
        if (content.size() > kMaxTextLength)
            return reply::error(413,
                                QStringLiteral("Message is too long (at most 10000 characters)"));
    } else if (type == QLatin1String("image")) {
        const QString data = metadata.value(QLatin1String("imageData")).toString();
        if (!data.startsWith(QLatin1String("data:image/png;base64,")))
            return reply::error(
                400, QStringLiteral("Handwriting must be a PNG data URL in metadata.imageData"));
        // The data URL's length is measured in characters.
        if (data.size() > kMaxImageDataBytes)
            return reply::error(413,
                                QStringLiteral("Handwriting image is too large (at most 1 MiB)"));
        if (content.size() > 200)
            return reply::error(400, QStringLiteral("Caption is too long"));
    } else {
        const QString url = metadata.value(QLatin1String("winkUrl")).toString();
        if (!validate::isLinkableUrl(url))
            return reply::error(400, QStringLiteral("A wink needs a valid metadata.winkUrl"));
        const QJsonValue winkType = metadata.value(QLatin1String("winkType"));
        // `winkType` may be omitted. A non-string value reads as an empty string and is rejected.
        if (!winkType.isUndefined() && winkType.toString() != QLatin1String("gif") &&
            winkType.toString() != QLatin1String("sticker") &&
            winkType.toString() != QLatin1String("meme"))
            return reply::error(400, QStringLiteral("winkType must be gif, sticker or meme"));
        if (content.size() > 200)
            return reply::error(400, QStringLiteral("Caption is too long"));
    }
    // The handwriting's picture has its own limit; everything else in the metadata counts.
    QJsonObject counted = metadata;
    if (type == QLatin1String("image"))
        counted.remove(QStringLiteral("imageData"));
    if (QJsonDocument(counted).toJson(QJsonDocument::Compact).size() > kMaxMetadataBytes)
        return reply::error(413, QStringLiteral("metadata is too large"));
    QString replyTo;
    const QJsonValue replyValue = body.value(QLatin1String("replyToMessageId"));
    if (!replyValue.isUndefined() && !replyValue.isNull()) {
        // The id is lowercased before the UUID check and the lookup, and it must belong to this
        // conversation.
        replyTo = replyValue.toString().toLower();
        if (!validate::isUuid(replyTo) ||
            !m_services.db.selectOne(
                QStringLiteral("SELECT id FROM messages WHERE id = ? AND conversation_id = ?"),
                {replyTo, conversationId}))
            return reply::error(
                400, QStringLiteral("replyToMessageId must be a message of this conversation"));
    }
    // The contact check runs only after the body has passed validation, so a malformed request
    // gets 400 even from someone who may not send.
    if (!mayReachAll(conversationId, me))
        return reply::error(403, QStringLiteral("You can only send messages to your contacts"));

    const QJsonObject message = insertMessage(m_services.db, m_services.directory, conversationId,
                                              me, content, type, metadata, replyTo);
    afterSend(conversationId, me, message);
    return reply::ok(QJsonObject{{QStringLiteral("message"), message}}, 201);
}

void ConversationHandler::afterSend(const QString &conversationId, const QString &senderId,
                                    const QJsonObject &message)
{
    // When no bot service is configured, nothing more happens after a send.
    if (m_services.bots)
        m_services.bots->messageSent(conversationId, senderId, message);
}

HttpResponse ConversationHandler::unreadCounts(const ApiRequest &request)
{
    const QString me = request.user.id;
    QJsonObject counts;
    // Counts unread messages from others across every conversation the caller takes part in,
    // grouped by sender and leaving out blocked senders. The three bound values are the
    // participant, the excluded sender, and the `kNotBlocked` reader.
    for (const QJsonObject &row : m_services.db.select(
             QStringLiteral("SELECT m.sender_id, COUNT(*) AS unread FROM messages m "
                            "JOIN conversation_participants p ON p.conversation_id = "
                            "m.conversation_id AND p.user_id = ? "
                            "WHERE m.read_at IS NULL AND m.sender_id <> ? AND ") +
                 kNotBlocked + QStringLiteral("GROUP BY m.sender_id"),
             {me, me, me})) {
        const qint64 count = row.value(QLatin1String("unread")).toInteger();
        if (count > 0)
            counts.insert(row.value(QLatin1String("sender_id")).toString(), count);
    }
    return reply::ok(QJsonObject{{QStringLiteral("counts"), counts}});
}

HttpResponse ConversationHandler::markRead(const ApiRequest &request)
{
    const QString conversationId = request.params.value(0);
    const QString me = request.user.id;
    if (!isParticipant(conversationId, me))
        return reply::error(404, QStringLiteral("Conversation not found"));
    Database &db = m_services.db;
    // Picks every unread message in the conversation not sent by the caller. They are updated one
    // row at a time in a single transaction, and none is skipped for a block.
    const QList<QJsonObject> unread = db.select(
        QStringLiteral("SELECT id FROM messages WHERE conversation_id = ? AND sender_id <> ? AND "
                       "read_at IS NULL"),
        {conversationId, me});
    if (!unread.isEmpty()) {
        const QString now = nowIso();
        Transaction tx(db);
        for (const QJsonObject &row : unread)
            tx.update(
                QStringLiteral("messages"), row.value(QLatin1String("id")).toString(),
                QJsonObject{{QStringLiteral("read_at"), now}, {QStringLiteral("updated_at"), now}});
        tx.commit();
    }
    // The reply gives the number of messages marked; when there are none, no transaction is opened
    // and it reports 0.
    return reply::ok(QJsonObject{{QStringLiteral("markedCount"), unread.size()}});
}

HttpResponse ConversationHandler::nudge(const ApiRequest &request)
{
    const QString conversationId = request.params.value(0);
    const QString me = request.user.id;
    if (!isParticipant(conversationId, me))
        return reply::error(404, QStringLiteral("Conversation not found"));
    if (!mayReachAll(conversationId, me))
        return reply::error(403, QStringLiteral("You can only send nudges to your contacts"));
    // The last nudge is kept in the database, so the limit holds on every instance; the one
    // statement either takes the slot or finds it taken.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // This one statement inserts a slot for a first nudge, or updates an existing slot only when
    // its last nudge is at least the interval old. `RETURNING` yields a row only when one of those
    // writes happened. With an interval of 30000 ms and a last nudge at 1000: at 20000 the check
    // 1000 <= -10000 fails and the request gets 429, while at 31000 the check 1000 <= 1000 passes.
    const auto taken = m_services.db.selectOne(
        QStringLiteral("INSERT INTO nudge_limits (sender_id, conversation_id, last_ms) VALUES "
                       "(?, ?, ?) ON CONFLICT (sender_id, conversation_id) DO UPDATE SET "
                       "last_ms = excluded.last_ms WHERE nudge_limits.last_ms <= ? "
                       "RETURNING last_ms"),
        {me, conversationId, now, now - m_nudgeIntervalMs});
    if (!taken)
        return reply::error(429,
                            QStringLiteral("Please wait a moment before sending another nudge"));
    const auto sender = users::byId(m_services.db, me);
    // Falls back to `Someone` when the sender's row cannot be read.
    const QString name = sender ? sender->value(QLatin1String("display_name")).toString()
                                : QStringLiteral("Someone");
    // A nudge is stored as a system message with `action` set to `nudge`. Unlike `send`, it does
    // not call `afterSend`, so the bot service is not told about it.
    const QJsonObject message =
        insertMessage(m_services.db, m_services.directory, conversationId, me,
                      QStringLiteral("%1 sent a nudge!").arg(name), QStringLiteral("system"),
                      QJsonObject{{QStringLiteral("action"), QStringLiteral("nudge")}});
    return reply::ok(QJsonObject{{QStringLiteral("message"), message}}, 201);
}

} // namespace tolvan::server
