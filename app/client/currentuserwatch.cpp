// SPDX-License-Identifier: GPL-3.0-or-later
#include "currentuserwatch.h"

#include "clientcore.h"
#include "query.h"
#include "session.h"

#include <QJsonObject>

namespace tolvan::client {

// Asks the session for the `currentUser` entry and re-reads it on each change. The first update
// runs at once, so `userId` is right straight after construction; since `m_userId` starts empty,
// it emits only if someone is already signed in.
CurrentUserWatch::CurrentUserWatch(ClientCore *core, QObject *parent) : QObject(parent)
{
    m_query = core->session()->watchCurrentUser(this);
    connect(m_query, &Query::changed, this, &CurrentUserWatch::update);
    update();
}

// A text id is returned as it is and a numeric one as a whole number (42 gives "42"). A missing
// member, another type or a non-object value gives empty text, which reads as nobody signed in.
QString CurrentUserWatch::idOf(const QJsonValue &user)
{
    const QJsonValue id = user.toObject().value(QLatin1String("id"));
    if (id.isString())
        return id.toString();
    if (id.isDouble())
        return QString::number(id.toInteger());
    return {};
}

void CurrentUserWatch::update()
{
    const auto value = m_query->value();
    const QString id = value ? idOf(*value) : QString();
    // An equal id returns without a signal, so a change to the record that keeps the id does not
    // restart anyone's feeds.
    if (id == m_userId)
        return;
    m_userId = id;
    emit userChanged(id);
}

} // namespace tolvan::client
