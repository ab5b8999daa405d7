// SPDX-License-Identifier: GPL-3.0-or-later
#include "bots.h"

#include "clientcore.h"
#include "query.h"
#include "serviceresult.h"

#include <QPointer>

namespace tolvan::windows {

QFuture<Result<QJsonArray>> Bots::getBots(client::ClientCore *core)
{
    return client::replyList(core, core->api()->apiGet(QStringLiteral("/api/bots")),
                             QStringLiteral("bots"), QStringLiteral("Failed to fetch bots"));
}

client::QueryFetcher Bots::fetcher(client::ClientCore *core)
{
    // QPointer lets the fetcher notice that the core was destroyed after the fetcher was made; it
    // then fails at once instead of using the pointer.
    QPointer<client::ClientCore> guard(core);
    return [guard]() -> QFuture<client::QueryResult> {
        if (!guard)
            return client::readyFuture(
                client::QueryResult(fail(QStringLiteral("Failed to fetch bots"))));
        client::Deferred<client::QueryResult> out;
        // The continuation runs in the core's context, so it is dropped if the core goes away
        // first; on failure, the request's own error is passed into the query result.
        getBots(guard).then(guard, [out](const Result<QJsonArray> &bots) {
            out.resolve(bots ? client::QueryResult(QJsonValue(*bots))
                             : client::QueryResult(fail(bots.error())));
        });
        return out.future();
    };
}

client::Query *Bots::query(client::ClientCore *core, QObject *parent)
{
    return new client::Query(core->cache(), key(), fetcher(core), {}, parent);
}

} // namespace tolvan::windows
