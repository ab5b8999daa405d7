// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>

namespace tolvan::client {

class ClientCore;
class Query;

/// Follows the signed-in user of one window through the cache entry `currentUser` and tells when
/// the user's id changes (signing in, signing out, another account). Feeds and realtime channels
/// that belong to a user restart on `userChanged`.
class CurrentUserWatch : public QObject
{
    Q_OBJECT
public:
    explicit CurrentUserWatch(ClientCore *core, QObject *parent = nullptr);

    /// The id of the signed-in user, empty while nobody is signed in.
    QString userId() const { return m_userId; }

    /// The `id` member of a user record as text (the service sends text; numbers are accepted).
    static QString idOf(const QJsonValue &user);

signals:
    void userChanged(const QString &userId);

private:
    void update();

    Query *m_query = nullptr;
    QString m_userId;
};

} // namespace tolvan::client
