// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Records as the service sends them, for the contact list tests.

#include <QJsonArray>
#include <QJsonObject>

namespace listtest {

inline QJsonObject user(const QString &id, const QString &name, const QString &presence,
                        const QString &message = {}, const QString &picture = {})
{
    return {{"id", id},
            {"email", name.toLower() + "@example.test"},
            {"username", name.toLower()},
            {"displayName", name},
            {"personalMessage", message},
            {"displayPictureUrl", picture.isEmpty() ? QJsonValue() : QJsonValue(picture)},
            {"presenceStatus", presence}};
}

/// A relationship `k<n>` with user `u<n>`.
inline QJsonObject contact(int n, const QString &name, const QString &presence,
                           const QString &status = "accepted", const QString &message = {})
{
    // For example, contact(3, ...) gives relationship "k3" with user "u3"; the status defaults to
    // accepted.
    return {{"id", QString("k%1").arg(n)},
            {"status", status},
            {"contactUser", user(QString("u%1").arg(n), name, presence, message)}};
}

inline QJsonObject group(const QString &id, const QString &name, int order)
{
    // Every group carries the same fixed updatedAt.
    return {{"id", id},
            {"name", name},
            {"displayOrder", order},
            {"updatedAt", "2025-01-01T00:00:00.000Z"}};
}

inline QJsonObject request(const QString &id, const QString &name)
{
    // The requesting user's id is "r-" plus the request id, so request("q1", "Bob") names user
    // "r-q1"; it has no presence, message or picture.
    return {{"id", id},
            {"contactUser", QJsonObject{{"id", "r-" + id},
                                        {"email", name.toLower() + "@example.test"},
                                        {"username", name.toLower()},
                                        {"displayName", name}}}};
}

inline QJsonObject bot(const QString &id, const QString &name, const QString &message = {})
{
    // Bots are always online, use the bots.tolvan.local email domain and a "generated-avatar:"
    // picture named after them.
    return {{"id", id},
            {"username", name.toLower()},
            {"displayName", name},
            {"email", name.toLower() + "@bots.tolvan.local"},
            {"personalMessage", message},
            {"displayPictureUrl", "generated-avatar:" + name},
            {"presenceStatus", "online"}};
}

} // namespace listtest
