// SPDX-License-Identifier: GPL-3.0-or-later
#include "apiclient.h"

#include "netlog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tolvan::client {

bool ApiResponse::hasData() const
{
    const QJsonValue d = data();
    // A JSON null counts as absent, like a missing `data`.
    return !d.isUndefined() && !d.isNull();
}

QString ApiResponse::errorOr(const QString &fallback) const
{
    const QString e = error();
    return e.isEmpty() ? fallback : e;
}

ApiResponse ApiResponse::failure(const QString &error)
{
    // A failure has no `data` and httpStatus 0, so isGood() is false for it.
    return ApiResponse{QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("error"), error}}};
}

ApiClient::ApiClient(QString baseUrl, QNetworkAccessManager *network, AccessTokenSource accessToken,
                     QObject *parent)
    : QObject(parent), m_baseUrl(std::move(baseUrl)), m_network(network), m_accessToken(std::move(accessToken))
{
}

QFuture<ApiResponse> ApiClient::apiRequest(const QString &path, const QByteArray &method,
                                           const HttpHeaders &headers, const std::optional<QJsonValue> &body)
{
    Deferred<ApiResponse> result;
    HttpHeaders withType = headers;
    // Content-Type is set only when a body is sent, and it replaces any Content-Type the caller
    // gave.
    if (body)
        withType.insert("Content-Type", "application/json");
    auto send = [this, result, path, method, withType, body](const std::optional<QString> &token) {
        this->send(result, path, method, withType, body, token);
    };
    // The token is awaited first and the send runs in this object's context; without a token
    // source the request goes out at once, unauthenticated.
    if (m_accessToken)
        m_accessToken().then(this, send);
    else
        send(std::nullopt);
    return result.future();
}

void ApiClient::send(const Deferred<ApiResponse> &result, const QString &path, const QByteArray &method,
                     HttpHeaders headers, const std::optional<QJsonValue> &body,
                     const std::optional<QString> &token)
{
    // With the network manager gone the request resolves as a failure and neither signal is
    // emitted.
    if (!m_network) {
        result.resolve(ApiResponse::failure(QStringLiteral("Network error")));
        return;
    }
    // An empty token counts as none: no Authorization header.
    if (token && !token->isEmpty())
        headers.insert("Authorization", "Bearer " + token->toUtf8());

    QNetworkRequest request(QUrl(m_baseUrl + path));
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());

    QByteArray payload;
    if (body) {
        // QJsonDocument holds only objects and arrays: a scalar body is written inside an array,
        // then unwrapped.
        payload = body->isObject() ? QJsonDocument(body->toObject()).toJson(QJsonDocument::Compact)
                  : body->isArray() ? QJsonDocument(body->toArray()).toJson(QJsonDocument::Compact)
                                    : QJsonDocument(QJsonArray{*body}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    }

    QNetworkReply *reply = body ? m_network->sendCustomRequest(request, method, payload)
                                : m_network->sendCustomRequest(request, method);
    // Empty when the request carried no token, as `answered` promises.
    const QString bearer = token.value_or(QString());
    connect(reply, &QNetworkReply::finished, this, [this, reply, result, bearer] {
        // Deferred deletion keeps the reply readable for the rest of this handler.
        reply->deleteLater();
        const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No HTTP status means no reply arrived. A cancelled request resolves as a failure but
        // does not emit unreachable.
        if (!statusAttr.isValid()) {
            QString message = reply->errorString();
            qCWarning(lcNet).noquote() << "API request failed:" << message;
            result.resolve(ApiResponse::failure(message.isEmpty() ? QStringLiteral("Network error") : message));
            if (reply->error() != QNetworkReply::OperationCanceledError)
                emit unreachable(message);
            return;
        }
        const int status = statusAttr.toInt();
        // Emitted for every reply that has a status, error statuses included, before the body is
        // parsed.
        emit answered(status, bearer);
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll(), &parseError);
        // A body that is not JSON resolves as a failure that still keeps the HTTP status.
        if (parseError.error != QJsonParseError::NoError) {
            const QString message = parseError.errorString();
            qCWarning(lcNet).noquote() << "API request failed:" << message;
            ApiResponse failed =
                ApiResponse::failure(message.isEmpty() ? QStringLiteral("Network error") : message);
            failed.httpStatus = status;
            result.resolve(failed);
            return;
        }
        // A top-level array body gives an empty object here.
        const QJsonObject object = doc.object();
        // A 2xx body is kept as received, even when it says success is false.
        if (status >= 200 && status < 300) {
            result.resolve(ApiResponse{object, status});
            return;
        }
        const QString error = object.value(QLatin1String("error")).toString();
        // The service's own error wins; otherwise e.g. "HTTP error 404".
        ApiResponse failed = ApiResponse::failure(
            error.isEmpty() ? QStringLiteral("HTTP error %1").arg(status) : error);
        failed.httpStatus = status;
        result.resolve(failed);
    });
}

QFuture<HttpHeaders> ApiClient::authHeaders()
{
    Deferred<HttpHeaders> result;
    // Without a token source the headers resolve empty at once.
    if (!m_accessToken) {
        result.resolve({});
        return result.future();
    }
    m_accessToken().then(this, [result](const std::optional<QString> &token) {
        HttpHeaders headers;
        if (token && !token->isEmpty())
            headers.insert("Authorization", "Bearer " + token->toUtf8());
        result.resolve(headers);
    });
    return result.future();
}

} // namespace tolvan::client
