// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "async.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

#include <QNetworkAccessManager>

namespace tolvan::client {

/// The envelope of every service API reply: `success`, optional `data`, optional `error`. A 2xx
/// reply's body is kept exactly as received.
struct ApiResponse
{
    QJsonObject body;
    /// The reply's HTTP status; 0 when the service gave no reply at all.
    int httpStatus = 0;

    bool success() const { return body.value(QLatin1String("success")).toBool(); }
    /// `data` is there and not null.
    bool hasData() const;
    QJsonValue data() const { return body.value(QLatin1String("data")); }
    QJsonObject dataObject() const { return data().toObject(); }
    QString error() const { return body.value(QLatin1String("error")).toString(); }
    /// `success` true and `data` present: the only reply an operation treats as good.
    bool isGood() const { return success() && hasData(); }
    /// The service's `error`, or `fallback` when it has none.
    QString errorOr(const QString &fallback) const;

    static ApiResponse failure(const QString &error);
};

using HttpHeaders = QMap<QByteArray, QByteArray>;

/// Sends JSON requests to the service API of one window. Every outcome — transport failures and
/// replies that are not JSON included — comes back as an ApiResponse; requests never fail on their
/// own. The bearer token comes from `accessToken`, asked anew for every request (it may refresh an
/// expired session first); without one the request goes out unauthenticated.
class ApiClient : public QObject
{
    Q_OBJECT
public:
    using AccessTokenSource = std::function<QFuture<std::optional<QString>>()>;

    ApiClient(QString baseUrl, QNetworkAccessManager *network, AccessTokenSource accessToken,
              QObject *parent = nullptr);

    QFuture<ApiResponse> apiRequest(const QString &path, const QByteArray &method = "GET",
                                    const HttpHeaders &headers = {},
                                    const std::optional<QJsonValue> &body = std::nullopt);
    QFuture<ApiResponse> apiGet(const QString &path) { return apiRequest(path); }
    QFuture<ApiResponse> apiPost(const QString &path, const QJsonValue &body = QJsonObject())
    {
        return apiRequest(path, "POST", {}, body);
    }
    QFuture<ApiResponse> apiPut(const QString &path, const QJsonValue &body)
    {
        return apiRequest(path, "PUT", {}, body);
    }
    QFuture<ApiResponse> apiDelete(const QString &path) { return apiRequest(path, "DELETE"); }

    /// `Authorization: Bearer <token>` when a session with a token exists, else empty. For the
    /// uploads and downloads that build their own request to `baseUrl()`.
    QFuture<HttpHeaders> authHeaders();

    QString baseUrl() const { return m_baseUrl; }
    QNetworkAccessManager *network() const { return m_network; }

signals:
    /// A request got no reply from the service at all (refused, timed out, no route).
    void unreachable(const QString &error);
    /// The service answered a request with that HTTP status; `token` is the bearer token the
    /// request carried (empty for none), so that a refusal can be matched to its session.
    void answered(int status, const QString &token);

private:
    void send(const Deferred<ApiResponse> &result, const QString &path, const QByteArray &method,
              HttpHeaders headers, const std::optional<QJsonValue> &body,
              const std::optional<QString> &token);

    QString m_baseUrl;
    QPointer<QNetworkAccessManager> m_network;
    AccessTokenSource m_accessToken;
};

} // namespace tolvan::client
