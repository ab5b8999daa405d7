// SPDX-License-Identifier: GPL-3.0-or-later
#include "tokenstorage.h"

namespace tolvan::client {

QString TokenStorage::scope() const
{
    // The default scope is this object's address in hexadecimal, so two storages alive at the same
    // time never share a scope.
    return QStringLiteral("storage:%1").arg(quintptr(this), 0, 16);
}

QFuture<std::optional<QString>> MemoryTokenStorage::getItem(const QString &key)
{
    auto it = items.constFind(key);
    // A missing key answers an empty optional; the future is already finished.
    return readyFuture(it == items.constEnd() ? std::optional<QString>() : std::optional<QString>(*it));
}

QFuture<bool> MemoryTokenStorage::setItem(const QString &key, const QString &value)
{
    items.insert(key, value);
    return readyFuture(true);
}

QFuture<bool> MemoryTokenStorage::removeItem(const QString &key)
{
    items.remove(key);
    return readyFuture(true);
}

} // namespace tolvan::client
