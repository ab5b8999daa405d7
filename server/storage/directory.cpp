#include "directory.h"

#include "database.h"

namespace tolvan::server {

namespace {
constexpr qsizetype kMaxEntries = 100000;
QString str(const QJsonObject &row, const char *column)
{
    return row.value(QLatin1String(column)).toString();
}
} // namespace

Directory::Directory(Database &db) : m_db(db)
{
    m_subscription = m_db.changeFeed().subscribe([this](const RowChange &change) {
        for (const QJsonObject *row : {&change.record, &change.oldRecord}) {
            if (row->isEmpty())
                continue;
            if (change.table == QLatin1String("conversation_participants"))
                m_participants.remove(str(*row, "conversation_id"));
            else if (change.table == QLatin1String("contacts")) {
                m_blockers.remove(str(*row, "contact_user_id"));
                m_contactStatus.remove(str(*row, "user_id") + u'\n' + str(*row, "contact_user_id"));
            } else if (change.table == QLatin1String("users"))
                m_senders.remove(str(*row, "id"));
        }
    });
}

Directory::~Directory()
{
    m_db.changeFeed().unsubscribe(m_subscription);
}

void Directory::trim()
{
    if (m_participants.size() > kMaxEntries)
        m_participants.clear();
    if (m_blockers.size() > kMaxEntries)
        m_blockers.clear();
    if (m_senders.size() > kMaxEntries)
        m_senders.clear();
    if (m_contactStatus.size() > kMaxEntries)
        m_contactStatus.clear();
}

QSet<QString> Directory::participants(const QString &conversationId)
{
    auto it = m_participants.constFind(conversationId);
    if (it != m_participants.cend())
        return *it;
    trim();
    QSet<QString> ids;
    for (const QJsonObject &row :
         m_db.select(QStringLiteral(
                         "SELECT user_id FROM conversation_participants WHERE conversation_id = ?"),
                     {conversationId}))
        ids.insert(str(row, "user_id"));
    m_participants.insert(conversationId, ids);
    return ids;
}

QSet<QString> Directory::blockersOf(const QString &userId)
{
    auto it = m_blockers.constFind(userId);
    if (it != m_blockers.cend())
        return *it;
    trim();
    QSet<QString> ids;
    for (const QJsonObject &row : m_db.select(
             QStringLiteral(
                 "SELECT user_id FROM contacts WHERE contact_user_id = ? AND status = 'blocked'"),
             {userId}))
        ids.insert(str(row, "user_id"));
    m_blockers.insert(userId, ids);
    return ids;
}

std::optional<QJsonObject> Directory::senderSummary(const QString &userId)
{
    auto it = m_senders.constFind(userId);
    if (it != m_senders.cend())
        return *it;
    trim();
    const auto row =
        m_db.selectOne(QStringLiteral("SELECT id, username, display_name, display_picture_url, "
                                      "is_ai_bot FROM users WHERE id = ?"),
                       {userId});
    if (row)
        m_senders.insert(userId, *row);
    return row;
}

QString Directory::contactStatus(const QString &ownerId, const QString &otherId)
{
    const QString key = ownerId + u'\n' + otherId;
    auto it = m_contactStatus.constFind(key);
    if (it != m_contactStatus.cend())
        return *it;
    trim();
    const auto row = m_db.selectOne(
        QStringLiteral("SELECT status FROM contacts WHERE user_id = ? AND contact_user_id = ?"),
        {ownerId, otherId});
    const QString status = row ? str(*row, "status") : QString();
    m_contactStatus.insert(key, status);
    return status;
}

bool Directory::isBot(const QString &userId)
{
    const auto sender = senderSummary(userId);
    return sender && sender->value(QLatin1String("is_ai_bot")).toBool();
}

} // namespace tolvan::server
