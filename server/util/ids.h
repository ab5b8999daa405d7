#pragma once

#include <QString>
#include <QUuid>

namespace tolvan::server {

/// A new row id: a random UUID in its plain text form.
inline QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace tolvan::server
