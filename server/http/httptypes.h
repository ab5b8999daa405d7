#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>

namespace tolvan::server {

/// One HTTP request as the handlers see it, independent of the HTTP server library.
struct HttpRequest
{
    QByteArray method; // upper case: GET, POST, PUT, DELETE, PATCH, OPTIONS
    QString path;      // decoded path, no query
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QHostAddress remoteAddress;

    QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
};

struct HttpResponse;
/// Sends the reply of a request that is answered later. Call it once, on the thread that handles
/// requests; calls after the connection has gone do nothing.
using ReplySender = std::function<void(HttpResponse)>;

/// One HTTP reply, or the promise of one: when `later` is set the other members are unused and
/// the server calls `later` with the function that sends the reply once it is known (work done on
/// another thread, for example). Replies on one connection still go out in request order.
struct HttpResponse
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    std::function<void(ReplySender)> later;

    static HttpResponse json(int status, const QJsonObject &object);
    static HttpResponse empty(int status) { return HttpResponse{status, {}, {}, {}, {}}; }
    static HttpResponse deferred(std::function<void(ReplySender)> start)
    {
        HttpResponse response;
        response.later = std::move(start);
        return response;
    }
};

} // namespace tolvan::server
