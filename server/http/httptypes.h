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

/// One HTTP reply.
struct HttpResponse
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpResponse json(int status, const QJsonObject &object);
    static HttpResponse empty(int status) { return HttpResponse{status, {}, {}, {}}; }
};

} // namespace tolvan::server
