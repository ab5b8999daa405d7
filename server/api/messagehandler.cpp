/*
 * Handles changes to single messages (editing, deleting for oneself or for everyone, adding and
 * removing reactions) and word search over messages. Each per-message route first goes through
 * visibleMessage, which reports a message as not found when the caller is outside its conversation
 * or is listed among the sender's blockers. The route then checks ownership, deletion state and
 * the change window, writes inside a Transaction, and answers with formFor, the message as the
 * caller sees it with reactions and read receipts. Search splits the query with forEachWord,
 * queries SQLite full-text or PostgreSQL tsvector depending on the engine, pages with a cursor and
 * marks where the query words occur.
 */
#include "messagehandler.h"

#include "../storage/database.h"
#include "../storage/directory.h"
#include "../storage/filestore.h"
#include "../util/clock.h"
#include "../util/ids.h"
#include "conversationhandler.h"
#include "messageviews.h"

#include <optional>
#include <QJsonArray>
#include <QSet>

namespace tolvan::server {

namespace {

// A missing column or a non-string value gives an empty string, since QJsonValue::toString returns
// empty for non-strings.
QString str(const QJsonObject &row, const char *column)
{
    return row.value(QLatin1String(column)).toString();
}

// Messages from senders the reader has blocked, and those the reader deleted for themself, are
// not found by the reader's searches.
const QString kVisibleToReader = QStringLiteral(
    "m.sender_id NOT IN (SELECT contact_user_id FROM contacts WHERE user_id = ? AND status = "
    "'blocked') AND NOT EXISTS (SELECT 1 FROM hidden_messages h WHERE h.user_id = ? AND "
    "h.message_id = m.id) ");

bool isWordChar(char32_t c)
{
    // Letters, digits and combining marks count as word characters, so a letter followed by a
    // combining accent stays in one word. Spaces, punctuation and symbols split words.
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// Calls `found(start, length)` for each word of `text` (UTF-16 positions).
template <typename F> void forEachWord(const QString &text, F found)
{
    // A start of -1 means the scan is between words.
    qsizetype start = -1;
    qsizetype i = 0;
    while (i < text.size()) {
        char32_t c = text.at(i).unicode();
        qsizetype width = 1;
        // A valid surrogate pair is decoded to one code point and stepped over as two units, so
        // letters outside the Basic Multilingual Plane count as word characters. A lone surrogate
        // is tested on its own value.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        if (isWordChar(c)) {
            if (start < 0)
                start = i;
        } else if (start >= 0) {
            // Reports the word that ended just before this character, with its position and length
            // in UTF-16 units. For example, "hi, you" gives (0,2) here and then (4,3) at the end.
            found(start, i - start);
            start = -1;
        }
        i += width;
    }
    // A word that runs to the end of the text has no separator after it, so it is reported here.
    if (start >= 0)
        found(start, text.size() - start);
}

} // namespace

void MessageHandler::registerRoutes(ApiRoutes &api)
{
    using A = ApiRoutes::Access;
    api.add("PATCH", QStringLiteral("/api/messages/:id"), A::User,
            [this](const ApiRequest &r) { return edit(r); });
    api.add("DELETE", QStringLiteral("/api/messages/:id"), A::User,
            [this](const ApiRequest &r) { return remove(r); });
    api.add("PUT", QStringLiteral("/api/messages/:id/reactions/:emoticon"), A::User,
            [this](const ApiRequest &r) { return react(r, true); });
    api.add("DELETE", QStringLiteral("/api/messages/:id/reactions/:emoticon"), A::User,
            [this](const ApiRequest &r) { return react(r, false); });
    api.add("GET", QStringLiteral("/api/search/messages"), A::User,
            [this](const ApiRequest &r) { return search(r); });
}

QStringList MessageHandler::words(const QString &text)
{
    // The words are kept as written and not case-folded, so the duplicate removal in search drops
    // only exact repeats.
    QStringList list;
    forEachWord(text,
                [&](qsizetype start, qsizetype length) { list.append(text.mid(start, length)); });
    return list;
}

QJsonArray MessageHandler::matchOffsets(const QString &content, const QStringList &queryWords)
{
    // The query words are case-folded into a set, so each word of the content is checked with one
    // lookup whatever its case.
    QSet<QString> wanted;
    for (const QString &word : queryWords)
        wanted.insert(word.toCaseFolded());
    QJsonArray offsets;
    // Only whole words are marked, so "cat" does not mark "cats". For example, content "Hi hi"
    // with the query word "HI" gives {0,2} and {3,2}.
    forEachWord(content, [&](qsizetype start, qsizetype length) {
        if (wanted.contains(content.mid(start, length).toCaseFolded()))
            offsets.append(
                QJsonObject{{QStringLiteral("start"), start}, {QStringLiteral("length"), length}});
    });
    return offsets;
}

std::optional<QJsonObject> MessageHandler::visibleMessage(const QString &id, const QString &userId)
{
    // Callers answer 404 whenever this returns nothing. A bad id, a missing row, a conversation
    // the user is not in and a blocked sender therefore cannot be told apart.
    if (!validate::isUuid(id))
        return std::nullopt;
    // The id is lower-cased so that a UUID given in upper case finds the stored row.
    auto row = m_services.db.selectOne(QStringLiteral("SELECT * FROM messages WHERE id = ?"),
                                       {id.toLower()});
    if (!row || !m_services.directory.participants(str(*row, "conversation_id")).contains(userId) ||
        m_services.directory.blockersOf(str(*row, "sender_id")).contains(userId))
        return std::nullopt;
    return row;
}

QJsonObject MessageHandler::formFor(const QString &messageId, const QString &viewerId)
{
    Database &db = m_services.db;
    const auto row =
        db.selectOne(messages::joinedSelect() + QStringLiteral("WHERE m.id = ?"), {messageId});
    // If the row is gone, the result is an empty object, not an error.
    if (!row)
        return {};
    QList<QJsonObject> forms{messages::fromJoined(*row)};
    messages::addReactions(db, forms, viewerId);
    messages::applyReadReceipts(forms.first(), viewerId,
                                messages::readReceiptsShared(db, str(*row, "conversation_id")),
                                QStringLiteral("senderId"), QStringLiteral("readAt"));
    return forms.first();
}

bool MessageHandler::withinWindow(const QJsonObject &message) const
{
    // A created_at that does not parse makes the message count as outside the window. A creation
    // time in the future gives a negative difference and passes.
    const QDateTime created = QDateTime::fromString(str(message, "created_at"), Qt::ISODateWithMs);
    return created.isValid() && created.secsTo(m_now()) <= kChangeWindowSecs;
}

HttpResponse MessageHandler::edit(const ApiRequest &request)
{
    const QString me = request.user.id;
    const auto message = visibleMessage(request.params.value(0), me);
    if (!message)
        return reply::error(404, QStringLiteral("Message not found"));
    if (str(*message, "sender_id") != me)
        return reply::error(403, QStringLiteral("You can only edit your own messages"));
    // The checks run in a fixed order: not found, then not the sender, then deleted, then not
    // text, then bad content, then outside the window.
    if (!message->value(QLatin1String("deleted_at")).isNull())
        return reply::error(409, QStringLiteral("The message was deleted"));
    if (str(*message, "message_type") != QLatin1String("text"))
        return reply::error(400, QStringLiteral("Only text messages can be edited"));
    const QJsonValue contentValue = request.body.value(QLatin1String("content"));
    if (!contentValue.isString())
        return reply::error(400, QStringLiteral("content must be a string"));
    const QString content = contentValue.toString();
    if (content.contains(QChar(u'\0')))
        return reply::error(400, QStringLiteral("content must not contain NUL characters"));
    if (content.trimmed().isEmpty())
        return reply::error(400, QStringLiteral("Message content cannot be empty"));
    // The length is counted in UTF-16 units by QString::size.
    if (content.size() > ConversationHandler::kMaxTextLength)
        return reply::error(413, QStringLiteral("Message is too long (at most 10000 characters)"));
    if (!withinWindow(*message))
        return reply::error(
            403, QStringLiteral("Messages can only be edited within 24 hours of sending"));

    // edited_at and updated_at get the same timestamp.
    const QString now = isoTime(m_now());
    Transaction tx(m_services.db);
    tx.update(QStringLiteral("messages"), str(*message, "id"),
              QJsonObject{{QStringLiteral("content"), content},
                          {QStringLiteral("edited_at"), now},
                          {QStringLiteral("updated_at"), now}});
    tx.commit();
    // The message is read back after the commit, so the answer shows the stored edit.
    return reply::ok(QJsonObject{{QStringLiteral("message"), formFor(str(*message, "id"), me)}});
}

HttpResponse MessageHandler::remove(const ApiRequest &request)
{
    const QString me = request.user.id;
    const QString scope =
        request.http.query.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded);
    // There is no default scope: a missing scope is empty and gets a 400.
    if (scope != QLatin1String("everyone") && scope != QLatin1String("me"))
        return reply::error(400, QStringLiteral("scope must be everyone or me"));
    const auto message = visibleMessage(request.params.value(0), me);
    if (!message)
        return reply::error(404, QStringLiteral("Message not found"));
    const QString id = str(*message, "id");
    Database &db = m_services.db;

    // Hiding for oneself works on any visible message, including other people's and deleted ones.
    // Repeating it answers ok and adds no second row.
    if (scope == QLatin1String("me")) {
        const auto hidden = db.selectOne(
            QStringLiteral("SELECT id FROM hidden_messages WHERE user_id = ? AND message_id = ?"),
            {me, id});
        if (!hidden) {
            // If the insert fails but the row exists afterwards, it is taken as a hide made by a
            // concurrent request. Any other failure is thrown again.
            try {
                Transaction tx(db);
                tx.insert(QStringLiteral("hidden_messages"),
                          QJsonObject{{QStringLiteral("id"), newId()},
                                      {QStringLiteral("user_id"), me},
                                      {QStringLiteral("message_id"), id},
                                      {QStringLiteral("conversation_id"),
                                       message->value(QLatin1String("conversation_id"))},
                                      {QStringLiteral("created_at"), nowIso()}});
                tx.commit();
            } catch (const DatabaseError &) {
                // Hidden by another request of the user at the same moment.
                if (!db.selectOne(QStringLiteral("SELECT id FROM hidden_messages WHERE user_id = "
                                                 "? AND message_id = ?"),
                                  {me, id}))
                    throw;
            }
        }
        return reply::ok(
            QJsonObject{{QStringLiteral("messageId"), id}, {QStringLiteral("scope"), scope}});
    }

    if (str(*message, "sender_id") != me)
        return reply::error(403,
                            QStringLiteral("You can only delete your own messages for everyone"));
    // Deleting an already deleted message answers ok with its current form, so repeated deletes do
    // not fail.
    if (!message->value(QLatin1String("deleted_at")).isNull())
        return reply::ok(QJsonObject{{QStringLiteral("message"), formFor(id, me)},
                                     {QStringLiteral("scope"), scope}});
    if (str(*message, "message_type") == QLatin1String("system"))
        return reply::error(400, QStringLiteral("Service messages cannot be deleted for everyone"));
    if (!withinWindow(*message))
        return reply::error(
            403, QStringLiteral("Messages can only be deleted for everyone within 24 hours of "
                                "sending"));

    // The stored bytes behind the message go with it: a file offered or sent, a voice clip.
    QList<QPair<FileStore::Kind, QString>> files;
    const QString now = isoTime(m_now());
    {
        Transaction tx(db);
        // The row is kept with deleted_at set, but its content, metadata and reply link are
        // cleared. Its reactions and transfer requests are removed in the same transaction.
        tx.update(QStringLiteral("messages"), id,
                  QJsonObject{{QStringLiteral("content"), QString()},
                              {QStringLiteral("metadata"), QJsonObject()},
                              {QStringLiteral("reply_to_message_id"), QJsonValue::Null},
                              {QStringLiteral("deleted_at"), now},
                              {QStringLiteral("updated_at"), now}});
        for (const QJsonObject &reaction : db.select(
                 QStringLiteral("SELECT id FROM message_reactions WHERE message_id = ?"), {id}))
            tx.remove(QStringLiteral("message_reactions"), str(reaction, "id"));
        for (const QJsonObject &transfer :
             db.select(QStringLiteral("SELECT id FROM file_transfer_requests WHERE message_id = ?"),
                       {id})) {
            tx.remove(QStringLiteral("file_transfer_requests"), str(transfer, "id"));
            files.append({FileStore::Kind::Transfer, str(transfer, "id")});
        }
        if (str(*message, "message_type") == QLatin1String("voice")) {
            const QJsonObject metadata = message->value(QLatin1String("metadata")).toObject();
            // The clip id is the last non-empty path segment of voiceClipUrl, so "/clips/abc/"
            // gives "abc". The id is lower-cased before lookup and removal.
            const QString clipId =
                str(metadata, "voiceClipUrl").section(u'/', -1, -1, QString::SectionSkipEmpty);
            // Only the sender's own clip of this conversation.
            if (validate::isUuid(clipId) &&
                db.selectOne(
                    QStringLiteral("SELECT id FROM voice_clips WHERE id = ? AND "
                                   "conversation_id = ? AND sender_id = ?"),
                    {clipId.toLower(), message->value(QLatin1String("conversation_id")), me})) {
                tx.remove(QStringLiteral("voice_clips"), clipId.toLower());
                files.append({FileStore::Kind::VoiceClip, clipId.toLower()});
            }
        }
        tx.commit();
    }
    // Stored bytes are removed only after the commit, so a failed transaction leaves them in
    // place. When no file store is set, nothing is removed.
    if (m_services.files)
        for (const auto &[kind, fileId] : std::as_const(files))
            m_services.files->remove(kind, fileId);
    return reply::ok(QJsonObject{{QStringLiteral("message"), formFor(id, me)},
                                 {QStringLiteral("scope"), scope}});
}

bool MessageHandler::takeReactionChange(const QString &userId)
{
    // One statement per change, kept in the database so that the allowance holds on every
    // instance: a new window starts once the last one is over.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 windowOver = now - kReactionWindowMs;
    // The first change inserts changes = 1 with window_start = now. Later changes add one while
    // window_start is still after now minus the window. Once the window is over, the counter
    // restarts at 1 and window_start becomes now. The counter is raised before the comparison, so
    // refused attempts count too.
    const auto row = m_services.db.selectOne(
        QStringLiteral("INSERT INTO reaction_limits (user_id, window_start, changes) VALUES (?, ?, "
                       "1) ON CONFLICT (user_id) DO UPDATE SET "
                       "changes = CASE WHEN reaction_limits.window_start <= ? THEN 1 "
                       "ELSE reaction_limits.changes + 1 END, "
                       "window_start = CASE WHEN reaction_limits.window_start <= ? "
                       "THEN excluded.window_start ELSE reaction_limits.window_start END "
                       "RETURNING changes"),
        {userId, now, windowOver, windowOver});
    // No returned row is treated as over the allowance.
    return row && row->value(QLatin1String("changes")).toInteger() <= kReactionChangesPerWindow;
}

HttpResponse MessageHandler::react(const ApiRequest &request, bool add)
{
    const QString me = request.user.id;
    const QString emoticon = request.params.value(1);
    // The emoticon is checked before the message is looked up, so an unknown emoticon gives 400
    // even for a missing message.
    if (!messages::reactionEmoticons().contains(emoticon))
        return reply::error(400, QStringLiteral("The reaction must be one of %1")
                                     .arg(messages::reactionEmoticons().join(QStringLiteral(" "))));
    const auto message = visibleMessage(request.params.value(0), me);
    if (!message)
        return reply::error(404, QStringLiteral("Message not found"));
    const QString id = str(*message, "id");
    if (!message->value(QLatin1String("deleted_at")).isNull())
        return reply::error(409, QStringLiteral("The message was deleted"));
    Database &db = m_services.db;
    const auto existing =
        db.selectOne(QStringLiteral("SELECT id FROM message_reactions WHERE message_id = ? AND "
                                    "user_id = ? AND emoticon = ?"),
                     {id, me, emoticon});
    // Only a real change spends the allowance and writes. Adding a reaction that exists, or
    // removing one that does not, answers ok with the current form.
    if (add != existing.has_value()) {
        if (!takeReactionChange(me))
            return reply::error(429, QStringLiteral("Please wait a moment before reacting again"));
        // A failed add is taken as the same reaction added at the same moment and answered
        // normally. A failed removal is thrown again.
        try {
            Transaction tx(db);
            if (add)
                tx.insert(QStringLiteral("message_reactions"),
                          QJsonObject{{QStringLiteral("id"), newId()},
                                      {QStringLiteral("message_id"), id},
                                      {QStringLiteral("conversation_id"),
                                       message->value(QLatin1String("conversation_id"))},
                                      {QStringLiteral("user_id"), me},
                                      {QStringLiteral("emoticon"), emoticon},
                                      {QStringLiteral("created_at"), nowIso()}});
            else
                tx.remove(QStringLiteral("message_reactions"), str(*existing, "id"));
            tx.commit();
        } catch (const DatabaseError &) {
            // The same reaction added by another request of the user at the same moment.
            if (!add)
                throw;
        }
    }
    return reply::ok(QJsonObject{{QStringLiteral("message"), formFor(id, me)}});
}

HttpResponse MessageHandler::search(const ApiRequest &request)
{
    const QString me = request.user.id;
    const QUrlQuery &query = request.http.query;
    const QString text = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
    if (text.contains(QChar(u'\0')))
        return reply::error(400, QStringLiteral("q must not contain NUL characters"));
    if (text.size() > kMaxQueryLength)
        return reply::error(400, QStringLiteral("q is too long (at most 200 characters)"));
    // Duplicates are removed only when they match exactly, so "Cat cat" keeps both words, and the
    // 16-word limit applies after that removal.
    QStringList queryWords = words(text);
    queryWords.removeDuplicates();
    if (queryWords.isEmpty())
        return reply::error(400, QStringLiteral("q must hold at least one word"));
    if (queryWords.size() > kMaxQueryWords)
        return reply::error(400, QStringLiteral("q has too many words (at most 16)"));

    int limit = kDefaultSearchResults;
    const QString limitText = query.queryItemValue(QStringLiteral("limit"));
    if (!limitText.isEmpty()) {
        bool ok = false;
        // toInt reports failure for text that is not a number and for values outside int. A valid
        // limit above the maximum is capped, not refused.
        limit = limitText.toInt(&ok);
        if (!ok || limit < 1)
            return reply::error(400, QStringLiteral("limit must be a positive whole number"));
        limit = std::min(limit, kMaxSearchResults);
    }

    Database &db = m_services.db;
    QStringList conversations;
    const QString conversationId =
        query.queryItemValue(QStringLiteral("conversationId"), QUrl::FullyDecoded).toLower();
    // The presence of the key decides. An empty conversationId fails the UUID test and gets a 404.
    if (query.hasQueryItem(QStringLiteral("conversationId"))) {
        if (!validate::isUuid(conversationId) ||
            !m_services.directory.participants(conversationId).contains(me))
            return reply::error(404, QStringLiteral("Conversation not found"));
        conversations.append(conversationId);
    } else {
        for (const QJsonObject &row :
             db.select(QStringLiteral("SELECT conversation_id FROM conversation_participants "
                                      "WHERE user_id = ?"),
                       {me}))
            conversations.append(str(row, "conversation_id"));
    }

    // The cursor is the last message of the previous page; this page goes on after it.
    std::optional<QJsonObject> cursor;
    const QString cursorId =
        query.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded).toLower();
    if (query.hasQueryItem(QStringLiteral("cursor"))) {
        // SQLite pages by the full-text row id, so the cursor row brings its rowid along.
        // PostgreSQL pages by seq and id. A non-UUID id, an unknown message and a message from a
        // conversation the user is not in all give 400.
        cursor = validate::isUuid(cursorId)
                     ? db.selectOne(QStringLiteral("SELECT %1 id, conversation_id, seq "
                                                   "FROM messages WHERE id = ?")
                                        .arg(db.engine() == Database::Engine::Sqlite
                                                 ? QStringLiteral("rowid AS search_rowid,")
                                                 : QString()),
                                    {cursorId})
                     : std::nullopt;
        if (!cursor ||
            !m_services.directory.participants(str(*cursor, "conversation_id")).contains(me))
            return reply::error(400, QStringLiteral("cursor is not a result of a search"));
    }

    QList<QJsonObject> rows;
    if (!conversations.isEmpty()) {
        if (db.engine() == Database::Engine::Sqlite) {
            // Newest first by the index's own key: the order the messages were stored in.
            QStringList convTokens;
            // Each conversation becomes a token "c" plus its UUID without hyphens, matched against
            // the conv column. Each query word becomes a quoted phrase in the body column, and all
            // of them must match. Words ["red","car"] in one conversation give conv : ("c…") AND
            // body : ("red" "car").
            for (const QString &id : std::as_const(conversations))
                convTokens.append(QStringLiteral("\"c") + QString(id).remove(u'-') + u'"');
            QStringList phrases;
            for (const QString &word : std::as_const(queryWords))
                phrases.append(u'"' + QString(word).replace(u'"', QStringLiteral("\"\"")) + u'"');
            const QString match =
                QStringLiteral("conv : (%1) AND body : (%2)")
                    .arg(convTokens.join(QStringLiteral(" OR ")), phrases.join(u' '));
            // The parameters follow the placeholders in order: the match, the optional rowid
            // bound, the user twice for kVisibleToReader, and the limit.
            Params params{match};
            QString after;
            if (cursor) {
                after = QStringLiteral("AND f.rowid < ? ");
                params.append(cursor->value(QLatin1String("search_rowid")).toInteger());
            }
            // One extra row is fetched to tell whether a further page exists.
            params << me << me << limit + 1;
            rows = db.select(messages::joinedSelect(QStringLiteral(
                                 "messages_fts f JOIN messages m ON m.rowid = f.rowid")) +
                                 QStringLiteral("WHERE messages_fts MATCH ? ") + after +
                                 QStringLiteral("AND ") + kVisibleToReader +
                                 QStringLiteral("ORDER BY f.rowid DESC LIMIT ?"),
                             params);
        } else {
            // Newest first by the messages' numbers, which follow the time of sending (every
            // instance numbers above the conversation's last message).
            Params params{queryWords.join(u' ')};
            QString where;
            if (query.hasQueryItem(QStringLiteral("conversationId"))) {
                where = QStringLiteral("AND m.conversation_id = ? ");
                params.append(conversationId);
            } else {
                where = QStringLiteral("AND m.conversation_id IN (SELECT conversation_id FROM "
                                       "conversation_participants WHERE user_id = ?) ");
                params.append(me);
            }
            if (cursor) {
                where += QStringLiteral("AND (m.seq < ? OR (m.seq = ? AND m.id < ?)) ");
                params << cursor->value(QLatin1String("seq")).toInteger()
                       << cursor->value(QLatin1String("seq")).toInteger() << cursorId;
            }
            params << me << me << limit + 1;
            rows = db.select(messages::joinedSelect() +
                                 QStringLiteral("WHERE to_tsvector('simple', m.content) @@ "
                                                "plainto_tsquery('simple', ?) ") +
                                 where + QStringLiteral("AND ") + kVisibleToReader +
                                 QStringLiteral("ORDER BY m.seq DESC, m.id DESC LIMIT ?"),
                             params);
        }
    }
    // With limit 20 and 21 rows, more is true, 20 rows are kept, and nextCursor becomes the 20th
    // message's id.
    const bool more = rows.size() > limit;
    if (more)
        rows.resize(limit);

    QList<QJsonObject> forms;
    for (const QJsonObject &row : std::as_const(rows))
        forms.append(messages::fromJoined(row));
    messages::addReactions(db, forms, me);
    // The conversation forms and receipt settings are cached per conversation id, so each is read
    // once per response however many results share it.
    QHash<QString, QJsonObject> conversationForms;
    QHash<QString, bool> receipts;
    QJsonArray results;
    for (QJsonObject &message : forms) {
        const QString id = message.value(QLatin1String("conversationId")).toString();
        if (!conversationForms.contains(id)) {
            const auto row = db.selectOne(
                QStringLiteral("SELECT id, type FROM conversations WHERE id = ?"), {id});
            QJsonArray participants;
            for (const QString &userId : m_services.directory.participants(id))
                participants.append(userId);
            conversationForms.insert(
                id, QJsonObject{{QStringLiteral("id"), id},
                                {QStringLiteral("type"), row ? str(*row, "type") : QString()},
                                {QStringLiteral("participantIds"), participants}});
            receipts.insert(id, messages::readReceiptsShared(db, id));
        }
        messages::applyReadReceipts(message, me, receipts.value(id), QStringLiteral("senderId"),
                                    QStringLiteral("readAt"));
        results.append(QJsonObject{
            {QStringLiteral("message"), message},
            {QStringLiteral("conversation"), conversationForms.value(id)},
            {QStringLiteral("matches"),
             matchOffsets(message.value(QLatin1String("content")).toString(), queryWords)}});
    }
    // nextCursor is null on the last page.
    return reply::ok(
        QJsonObject{{QStringLiteral("results"), results},
                    {QStringLiteral("nextCursor"), more ? forms.last().value(QLatin1String("id"))
                                                        : QJsonValue(QJsonValue::Null)}});
}

} // namespace tolvan::server
