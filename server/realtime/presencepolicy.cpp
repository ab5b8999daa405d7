/*
 * Implements the checks PresencePolicy declares, reading conversation participants, bot flags and
 * contact status from the Directory and each user's presence_status from the users table. The hub
 * calls joinRefusal on join and trackRefusal on track. It calls mayView and then appearsOffline
 * when cutting presence state and diffs down for each viewer.
 */
#include "presencepolicy.h"

#include "../api/apicontext.h"
#include "../api/userviews.h"
#include "../storage/database.h"
#include "../storage/directory.h"

namespace tolvan::server {

namespace {
const QString kAppearOffline = QStringLiteral("appear_offline");
const QLatin1String kTypingPrefix("conversation:");
} // namespace

std::optional<QString> PresencePolicy::joinRefusal(const QString &userId, const QString &name,
                                                   const QString &key)
{
    // An empty key is accepted; the hub tracks under the user's id in either case.
    if (!key.isEmpty() && key != userId)
        return QStringLiteral("The presence key must be the user's own id");
    if (name.startsWith(kTypingPrefix)) {
        // E.g. `conversation:` followed by text that is not a UUID is refused before any
        // participant lookup.
        const QString conversationId = name.mid(kTypingPrefix.size());
        if (!validate::isUuid(conversationId) ||
            !m_directory.participants(conversationId).contains(userId))
            return QStringLiteral("Not allowed to join this channel");
    }
    return std::nullopt;
}

std::optional<QString> PresencePolicy::trackRefusal(const QString &userId,
                                                    const QJsonObject &payload) const
{
    for (const char *field : {"userId", "user_id"}) {
        const QJsonValue named = payload.value(QLatin1String(field));
        // An absent field passes. A field present with a non-string value reads as an empty
        // string, which differs from the user id, so it is refused.
        if (!named.isUndefined() && named.toString() != userId)
            return QStringLiteral("Presence may only be tracked for the user's own id");
    }
    return std::nullopt;
}

bool PresencePolicy::appearsOffline(const QString &ownerId)
{
    // An owner id that is not a UUID, or one with no users row, counts as offline, so that owner's
    // entries are withheld.
    if (!validate::isUuid(ownerId))
        return true;
    const auto row =
        m_db.selectOne(QStringLiteral("SELECT presence_status FROM users WHERE id = ?"), {ownerId});
    return !row || row->value(QLatin1String("presence_status")).toString() == kAppearOffline;
}

bool PresencePolicy::metaAppearsOffline(const QJsonObject &meta)
{
    return meta.value(QLatin1String("status")).toString() == kAppearOffline;
}

bool PresencePolicy::mayView(const QString &viewerId, const QString &ownerId)
{
    // A viewer always sees its own entries. For other owners the answer comes from
    // sharesLiveDetails, given whether the owner is a bot and the owner's contact status towards
    // the viewer.
    if (viewerId == ownerId)
        return true;
    if (!validate::isUuid(ownerId))
        return false;
    return users::sharesLiveDetails(m_directory.isBot(ownerId),
                                    m_directory.contactStatus(ownerId, viewerId));
}

} // namespace tolvan::server
