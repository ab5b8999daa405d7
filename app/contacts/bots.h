// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "async.h"
#include "querycache.h"

#include <QJsonArray>

namespace tolvan::client {
class ClientCore;
class Query;
} // namespace tolvan::client

namespace tolvan::windows {

/// The AI bots of the service: GET /api/bots into the cache entry ("bots").
class Bots
{
public:
    static client::QueryKey key() { return client::QueryKey{QStringLiteral("bots")}; }
    /// The reply's `bots`; fails with the service's error, else "Failed to fetch bots".
    static QFuture<Result<QJsonArray>> getBots(client::ClientCore *core);
    static client::QueryFetcher fetcher(client::ClientCore *core);
    /// A view of the entry owned by `parent`.
    static client::Query *query(client::ClientCore *core, QObject *parent);
};

} // namespace tolvan::windows
