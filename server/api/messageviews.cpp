/*
 * Builds the per-viewer view of messages. joinedSelect gives SQL that returns each message with
 * its sender's user columns under an `s_` prefix, and fromJoined splits such a row back into a
 * message and a sender for ConversationHandler::messageForm, so it only works on rows of that
 * select. addReactions fills the reactions of a whole list of forms with one query.
 * readReceiptsShared is a per-conversation answer that applyReadReceipts then applies to single
 * messages.
 */
#include "messageviews.h"

#include "../storage/database.h"
#include "apicontext.h"
#include "conversationhandler.h"

#include <QHash>
#include <QJsonArray>

namespace tolvan::server::messages {

const QStringList &reactionEmoticons()
{
    // Built once, on the first call, and then returned by reference to every caller.
    static const QStringList list{QStringLiteral("(Y)"), QStringLiteral("(L)"),
                                  QStringLiteral(":D"),  QStringLiteral(":O"),
                                  QStringLiteral(":("),  QStringLiteral("(N)")};
    return list;
}

QString joinedSelect(const QString &from)
{
    // The `s_` aliases keep the sender's columns apart from those of `m.*`, and fromJoined splits
    // on that prefix; `from` must name the messages table `m` for the JOIN and the `m.*` to
    // resolve.
    return QStringLiteral(
               "SELECT m.*, u.username AS s_username, u.display_name AS s_display_name, "
               "u.display_picture_url AS s_display_picture_url, u.is_ai_bot AS s_is_ai_bot "
               "FROM %1 JOIN users u ON u.id = m.sender_id ")
        .arg(from);
}

QJsonObject fromJoined(const QJsonObject &joined)
{
    QJsonObject row;
    QJsonObject sender;
    for (auto it = joined.begin(); it != joined.end(); ++it) {
        // For example `s_username` goes into the sender as `username`, while every unprefixed
        // column, `sender_id` included, stays in the message row.
        if (it.key().startsWith(QLatin1String("s_")))
            sender.insert(it.key().mid(2), it.value());
        else
            row.insert(it.key(), it.value());
    }
    // The select returns no `u.id`, so the sender's id is taken from the message's `sender_id`,
    // which equals it through the JOIN.
    sender.insert(QStringLiteral("id"), row.value(QLatin1String("sender_id")));
    return ConversationHandler::messageForm(row, sender);
}

void addReactions(Database &db, QList<QJsonObject> &forms, const QString &viewerId)
{
    if (forms.isEmpty())
        return;
    QStringList marks;
    // The viewer id is bound first because the blocked-contacts subquery's placeholder comes
    // before the IN list; then one `?` and one id are added per form, in the same order.
    Params params{viewerId};
    for (const QJsonObject &form : std::as_const(forms)) {
        marks.append(QStringLiteral("?"));
        params.append(form.value(QLatin1String("id")).toString());
    }
    QHash<QString, QJsonObject> byMessage;
    for (const QJsonObject &row : db.select(
             QStringLiteral("SELECT message_id, emoticon, user_id FROM message_reactions "
                            "WHERE user_id NOT IN (SELECT contact_user_id FROM contacts WHERE "
                            "user_id = ? AND status = 'blocked') AND message_id IN (%1) "
                            "ORDER BY created_at, id")
                 .arg(marks.join(u',')),
             params)) {
        // `operator[]` creates an empty object the first time a message appears. User ids are
        // appended per emoticon in `created_at, id` order, giving e.g. `{"(Y)": [u1, u2], ":D":
        // [u3]}`.
        QJsonObject &reactions = byMessage[row.value(QLatin1String("message_id")).toString()];
        const QString emoticon = row.value(QLatin1String("emoticon")).toString();
        QJsonArray users = reactions.value(emoticon).toArray();
        users.append(row.value(QLatin1String("user_id")));
        reactions.insert(emoticon, users);
    }
    // A message with no visible reactions gets an empty object from `QHash::value`, so every form
    // carries `reactions`.
    for (QJsonObject &form : forms)
        form.insert(QStringLiteral("reactions"),
                    byMessage.value(form.value(QLatin1String("id")).toString()));
}

bool readReceiptsShared(Database &db, const QString &conversationId)
{
    // Counts the participants who have read receipts off; only a count of zero means reads are
    // shared, which includes a conversation with no participants.
    return db.scalar(QStringLiteral("SELECT COUNT(*) FROM conversation_participants p JOIN users u "
                                    "ON u.id = p.user_id WHERE p.conversation_id = ? AND NOT "
                                    "u.is_read_receipts_enabled"),
                     {conversationId})
               .toLongLong() == 0;
}

void applyReadReceipts(QJsonObject &message, const QString &viewerId, bool shared,
                       const QString &senderKey, const QString &readAtKey)
{
    // Only messages the viewer sent lose their read time, and only when the key is already there,
    // so no null key is added to a message that had none.
    if (!shared && message.value(senderKey).toString() == viewerId && message.contains(readAtKey))
        message.insert(readAtKey, QJsonValue::Null);
}

} // namespace tolvan::server::messages
