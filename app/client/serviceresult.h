// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "apiclient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

namespace tolvan::client {

/// The reply's `data` when the reply is good (`success` true and `data` present), else the
/// service's `error` or `failure`.
inline QFuture<Result<QJsonObject>> replyData(QObject *context, QFuture<ApiResponse> reply, const QString &failure)
{
    Deferred<Result<QJsonObject>> out;
    reply.then(context, [out, failure](const ApiResponse &response) {
        if (response.isGood())
            out.resolve(response.dataObject());
        else
            out.resolve(fail(response.errorOr(failure)));
    });
    return out.future();
}

/// As `replyData`, for operations that read nothing from `data`.
inline QFuture<Status> replyStatus(QObject *context, QFuture<ApiResponse> reply, const QString &failure)
{
    Deferred<Status> out;
    replyData(context, std::move(reply), failure).then(context, [out](const Result<QJsonObject> &data) {
        out.resolve(data ? Status() : Status(fail(data.error())));
    });
    return out.future();
}

/// The list member `member` of a good reply's `data` (empty when the member is missing).
inline QFuture<Result<QJsonArray>> replyList(QObject *context, QFuture<ApiResponse> reply, const QString &member,
                                             const QString &failure)
{
    Deferred<Result<QJsonArray>> out;
    replyData(context, std::move(reply), failure).then(context, [out, member](const Result<QJsonObject> &data) {
        if (data)
            out.resolve(data->value(member).toArray());
        else
            out.resolve(fail(data.error()));
    });
    return out.future();
}

/// One path segment: an id taken from elsewhere never adds segments or a query to the path.
inline QString pathSegment(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace tolvan::client
