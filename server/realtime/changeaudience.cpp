/*
 * Decides which users may receive one committed row change and how each of them sees its rows. The
 * first allows() call runs compute() once. compute() picks the audience by table from the row's
 * ids, using the directory, the database or both. For a users row it also loads the subject's own
 * contact rows. rowsFor() then passes both images through project(), which relies on the
 * read-receipt flag and the contact statuses that compute() filled in.
 */
#include "changeaudience.h"

#include "../api/messageviews.h"
#include "../api/userviews.h"
#include "../storage/database.h"
#include "../storage/directory.h"

namespace tolvan::server {

namespace {
// A missing, null or non-string column yields an empty string, which compute() later drops from
// the audience.
QString str(const QJsonObject &row, const char *column)
{
    return row.value(QLatin1String(column)).toString();
}
} // namespace

// Sets m_computed first, so the audience is built only once per change.
void ChangeAudience::compute()
{
    m_computed = true;
    // A DELETE has an empty new image, so the ids come from the old image instead.
    const QJsonObject &row = m_change.record.isEmpty() ? m_change.oldRecord : m_change.record;
    const QString &table = m_change.table;
    if (table == QLatin1String("messages")) {
        m_allowed = m_directory.participants(str(row, "conversation_id"));
        m_allowed.subtract(m_directory.blockersOf(str(row, "sender_id")));
        // The receipt setting is looked up only when either image carries read_at. Otherwise
        // m_readReceiptsShared keeps its default of true, and project() leaves read_at as it is.
        if (!m_change.record.value(QLatin1String("read_at")).isNull() ||
            !m_change.oldRecord.value(QLatin1String("read_at")).isNull())
            m_readReceiptsShared = messages::readReceiptsShared(m_db, str(row, "conversation_id"));
        // A read that is not shown: the sender does not hear of it at all.
        if (!m_readReceiptsShared && m_change.type == QLatin1String("UPDATE")) {
            // Each column of the new image, other than read_at and updated_at, is compared with
            // the old image. An UPDATE that changes only read_at and updated_at therefore leaves
            // onlyRead true.
            bool onlyRead = true;
            for (auto it = m_change.record.begin(); it != m_change.record.end(); ++it)
                if (it.key() != QLatin1String("read_at") &&
                    it.key() != QLatin1String("updated_at") &&
                    m_change.oldRecord.value(it.key()) != it.value())
                    onlyRead = false;
            if (onlyRead)
                m_allowed.remove(str(row, "sender_id"));
        }
    } else if (table == QLatin1String("message_reactions")) {
        // Like the message itself; a reaction by someone the viewer blocked is not shown.
        m_allowed = m_directory.participants(str(row, "conversation_id"));
        m_allowed.subtract(m_directory.blockersOf(str(row, "user_id")));
    } else if (table == QLatin1String("hidden_messages")) {
        m_allowed = {str(row, "user_id")};
    } else if (table == QLatin1String("contacts")) {
        m_allowed = {str(row, "user_id"), str(row, "contact_user_id")};
    } else if (table == QLatin1String("contact_groups") ||
               table == QLatin1String("contact_group_memberships")) {
        m_allowed = {str(row, "user_id")};
    } else if (table == QLatin1String("file_transfer_requests")) {
        // Like the offer's message, held back from a receiver who blocked the sender.
        m_allowed = {str(row, "sender_id"), str(row, "receiver_id")};
        m_allowed.subtract(m_directory.blockersOf(str(row, "sender_id")));
    } else if (table == QLatin1String("conversations")) {
        m_allowed = m_directory.participants(str(row, "id"));
    } else if (table == QLatin1String("conversation_participants")) {
        m_allowed = m_directory.participants(str(row, "conversation_id"));
        // The row's own user is added even when the directory no longer lists them among the
        // participants.
        m_allowed.insert(str(row, "user_id"));
    } else if (table == QLatin1String("users")) {
        const QString subject = str(row, "id");
        m_allowed.insert(subject);
        // Covers contacts in both directions and everyone who shares a conversation with the
        // subject; the subject comes back from p2 too but is already in the set.
        for (const QJsonObject &related : m_db.select(
                 QStringLiteral(
                     "SELECT contact_user_id AS other FROM contacts WHERE user_id = ? "
                     "UNION SELECT user_id AS other FROM contacts WHERE contact_user_id = ? "
                     "UNION SELECT p2.user_id AS other FROM conversation_participants p1 "
                     "JOIN conversation_participants p2 ON p2.conversation_id = p1.conversation_id "
                     "WHERE p1.user_id = ?"),
                 {subject, subject, subject}))
            m_allowed.insert(str(related, "other"));
        // Keyed by the other user's id, so project() can find the status for a viewer with one
        // lookup; a viewer with no such row gets an empty status.
        for (const QJsonObject &own : m_db.select(
                 QStringLiteral("SELECT contact_user_id, status FROM contacts WHERE user_id = ?"),
                 {subject}))
            m_subjectRows.insert(str(own, "contact_user_id"), str(own, "status"));
    }
    // Drops the empty id that a missing column produces, so an empty viewer id never matches.
    m_allowed.remove(QString());
}

bool ChangeAudience::allows(const QString &userId)
{
    if (!m_computed)
        compute();
    return m_allowed.contains(userId);
}

QJsonObject ChangeAudience::project(const QJsonObject &row, const QString &viewerId) const
{
    // Leaves an empty image (the old image of an INSERT, the new one of a DELETE) empty for every
    // viewer.
    if (row.isEmpty())
        return row;
    if (m_change.table == QLatin1String("messages")) {
        QJsonObject message = row;
        // Works on a copy, because each viewer may get a different read_at.
        messages::applyReadReceipts(message, viewerId, m_readReceiptsShared,
                                    QStringLiteral("sender_id"), QStringLiteral("read_at"));
        // An edit or a deletion does not hand out the text it replaced: the old image carries
        // the message as it now stands.
        if (&row == &m_change.oldRecord &&
            (m_change.record.value(QLatin1String("content")) !=
                 row.value(QLatin1String("content")) ||
             !m_change.record.value(QLatin1String("deleted_at")).isNull())) {
            // The old image takes the new image's content, metadata and reply target. A deletion
            // whose new image has deleted_at set thus hands out only what the new row holds.
            for (const char *column : {"content", "metadata", "reply_to_message_id"})
                message.insert(QLatin1String(column), m_change.record.value(QLatin1String(column)));
        }
        return message;
    }
    // Only messages and users rows are reshaped; every other table goes out unchanged.
    if (m_change.table != QLatin1String("users"))
        return row;
    QJsonObject user = row;
    user.remove(QStringLiteral("password_hash"));
    user.remove(QLatin1String(users::kChosenPresenceColumn));
    // The subject sees their own email and receipt setting and gets a presence_status built from
    // their own row. Every other viewer loses both columns.
    if (str(row, "id") == viewerId) {
        user.insert(QStringLiteral("presence_status"), users::ownPresence(row));
    } else {
        user.remove(QStringLiteral("email"));
        user.remove(QStringLiteral("is_read_receipts_enabled"));
        // The status of the subject's contact row for this viewer, together with is_ai_bot,
        // decides whether the live details stay.
        user = users::seenByOther(
            user, users::sharesLiveDetails(row.value(QLatin1String("is_ai_bot")).toBool(),
                                           m_subjectRows.value(viewerId)));
    }
    return user;
}

// Call allows() first: the receipt flag and the contact statuses used by project() are filled only
// by compute().
QPair<QJsonObject, QJsonObject> ChangeAudience::rowsFor(const QString &userId)
{
    return {project(m_change.record, userId), project(m_change.oldRecord, userId)};
}

} // namespace tolvan::server
