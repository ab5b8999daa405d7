#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace tolvan::server {

class Database;

/// How messages are shown to one viewer: the columns joined with their sender, the reactions
/// (emoticon → the ids of the users who chose it) and the read receipts rule.
namespace messages {

/// The emoticons a message can be reacted with, by their shortcuts.
const QStringList &reactionEmoticons();

/// `SELECT m.*, <sender columns as s_*> FROM <from> JOIN users u …` (add WHERE …); `from`
/// names the messages `m`.
QString joinedSelect(const QString &from = QStringLiteral("messages m"));
/// A row of joinedSelect() in the API form, with `sender`.
QJsonObject fromJoined(const QJsonObject &joined);

/// Sets `reactions` of each message (API form) from message_reactions, leaving out reactions of
/// users the viewer has blocked.
void addReactions(Database &db, QList<QJsonObject> &forms, const QString &viewerId);

/// Whether reads in the conversation are shown to the senders: every participant has read
/// receipts on (bots always do). A user who switched them off neither shows their reads nor
/// sees those of others.
bool readReceiptsShared(Database &db, const QString &conversationId);
/// Clears the read time of `viewerId`'s own message when reads are not shared. `readAtKey` is
/// "read_at" for rows and "readAt" for the API form.
void applyReadReceipts(QJsonObject &message, const QString &viewerId, bool shared,
                       const QString &senderKey, const QString &readAtKey);

} // namespace messages
} // namespace tolvan::server
