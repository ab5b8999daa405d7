// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "async.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

namespace tolvan::client {

/// Where the hosted service client keeps its session: asynchronous get, set and remove of a text
/// by key. None of them fails: a failing read answers nothing, a failing write or delete is logged
/// by the implementation and ignored.
class TokenStorage
{
public:
    virtual ~TokenStorage() = default;
    virtual QFuture<std::optional<QString>> getItem(const QString &key) = 0;
    virtual QFuture<bool> setItem(const QString &key, const QString &value) = 0;
    virtual QFuture<bool> removeItem(const QString &key) = 0;
    /// Where the texts live. Hosted service clients whose storages answer the same scope and that
    /// use the same key are windows of one profile: they share their auth events. By default a
    /// storage is a scope of its own.
    virtual QString scope() const;
};

/// Keeps the texts in memory only (a window that must not persist its session, and tests).
class MemoryTokenStorage : public TokenStorage
{
public:
    QFuture<std::optional<QString>> getItem(const QString &key) override;
    QFuture<bool> setItem(const QString &key, const QString &value) override;
    QFuture<bool> removeItem(const QString &key) override;

    QHash<QString, QString> items;
};

} // namespace tolvan::client
