// SPDX-License-Identifier: GPL-3.0-or-later
#include "serviceinfo.h"

#include "netlog.h"
#include "serviceaddress.h"
#include "serviceprotocol.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslError>
#include <QUrl>

#include <memory>

namespace tolvan::client {

namespace {
/// Keys learnt by this process, by service address (main thread only, as the client core).
QHash<QString, QString> &learntKeys()
{
    // A function-local static, so every ServiceInfo in the process shares it. A key once learnt
    // lasts until exit, and later anonKey calls for that address never touch the network.
    static QHash<QString, QString> keys;
    return keys;
}
} // namespace

ServiceInfo::ServiceInfo(QString address, QNetworkAccessManager *network, QObject *parent)
    : QObject(parent), m_address(std::move(address)), m_network(network)
{
}

bool ServiceInfo::customAddress() const
{
    return !host::serviceaddress::isBuildDefault(m_address);
}

bool ServiceInfo::knowsKey() const
{
    return learntKeys().contains(m_address);
}

QString ServiceInfo::securityWarningFor(const QString &address)
{
    const QUrl url(address);
    // Only plain http draws a warning, and https or any other scheme returns empty. localhost and
    // loopback IPs are exempt too, so a LAN host name over http is the case that warns.
    if (url.scheme() != u"http")
        return {};
    const QString host = url.host();
    const QHostAddress ip(host);
    if (host == u"localhost" || (!ip.isNull() && ip.isLoopback()))
        return {};
    return QStringLiteral("Connection to %1 is not encrypted").arg(host);
}

QString ServiceInfo::untrustedText(const QString &address, const QString &reason)
{
    return QStringLiteral("The service at %1 presented a certificate that cannot be trusted: %2")
        .arg(address, reason);
}

Result<QString> ServiceInfo::keyFromReply(const QString &address, int status,
                                          const QByteArray &body, const QString &transportError)
{
    // Status 0 means no HTTP answer arrived at all, so the transport's error text explains it.
    if (status == 0)
        return fail(
            QStringLiteral("Cannot reach the service at %1: %2").arg(address, transportError));
    const QJsonObject envelope = QJsonDocument::fromJson(body).object();
    const QJsonObject data = envelope.value(QLatin1String("data")).toObject();
    const QJsonValue version = data.value(QLatin1String("protocolVersion"));
    // The checks run in order: HTTP 200, success true and a numeric protocolVersion; then an exact
    // version match; then a non-empty anonKey. The first one that fails sets the message.
    if (status != 200 || !envelope.value(QLatin1String("success")).toBool() || !version.isDouble())
        return fail(
            QStringLiteral(
                "The service at %1 does not answer as a Tolvan Messenger service (HTTP %2). "
                "Check the service address.")
                .arg(address)
                .arg(status));
    if (version.toInt() != protocol::Version)
        return fail(QStringLiteral(
                        "The service at %1 speaks protocol version %2; this app speaks version %3. "
                        "Use an app and a service of the same release.")
                        .arg(address)
                        .arg(version.toInt())
                        .arg(protocol::Version));
    const QString key = data.value(QLatin1String("anonKey")).toString();
    if (key.isEmpty())
        return fail(QStringLiteral("The service at %1 did not give its public key.").arg(address));
    return key;
}

QFuture<Result<QString>> ServiceInfo::anonKey()
{
    // A cached key answers at once, without queueing.
    if (const auto known = learntKeys().constFind(m_address); known != learntKeys().constEnd())
        return readyFuture(Result<QString>(*known));
    Deferred<Result<QString>> mine;
    m_waiting.append(mine);
    // Every caller is queued, but only the first starts a request. All of them receive the same
    // result.
    if (m_waiting.size() > 1)
        return mine.future(); // one request at a time; this caller hears its answer
    // Without a network manager, every waiter fails at once and the queue is emptied, so a later
    // call tries afresh.
    if (!m_network) {
        const auto waiting = std::exchange(m_waiting, {});
        for (const auto &w : waiting)
            w.resolve(
                fail(QStringLiteral("Cannot reach the service at %1: no network").arg(m_address)));
        return mine.future();
    }
    QNetworkRequest request(QUrl(m_address + QString::fromLatin1(protocol::ServiceInfoPath)));
    // A stalled transfer is cut off after 15 s. It then has no HTTP status, so it counts as
    // unreachable below.
    request.setTransferTimeout(15'000);
    QNetworkReply *reply = m_network->get(request);
    // Why the certificate did not verify, in the TLS layer's words; never ignored.
    auto untrusted = std::make_shared<QString>();
    // Only the first error's text is kept as the reason shown to the user.
    connect(reply, &QNetworkReply::sslErrors, this, [untrusted](const QList<QSslError> &errors) {
        if (!errors.isEmpty() && untrusted->isEmpty())
            *untrusted = errors.first().errorString();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, untrusted] {
        // deleteLater is used because this runs inside the reply's own finished signal.
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool tlsRefused = reply->error() == QNetworkReply::SslHandshakeFailedError;
        const Result<QString> key =
            tlsRefused ? Result<QString>(fail(untrustedText(
                             m_address, untrusted->isEmpty() ? reply->errorString() : *untrusted)))
                       : keyFromReply(m_address, status, reply->readAll(), reply->errorString());
        if (key) {
            // Caching the key lets every later anonKey for this address answer without a request.
            learntKeys().insert(m_address, *key);
            setProblem({});
        } else {
            qCWarning(lcNet).noquote() << "Failed to check the service:" << key.error();
            // A service that answered wrongly is this object's problem to show; one that does not
            // answer at all is the core's ordinary "cannot reach" case.
            // An untrusted certificate is as much this service's problem: the sign-in screen
            // says so, and nothing is sent to it.
            setProblem(status != 0 || tlsRefused ? key.error() : QString());
        }
        // The queue is taken before resolving. A waiter that calls anonKey again then either hits
        // the cache or starts a new request, and is not lost in the old queue.
        const auto waiting = std::exchange(m_waiting, {});
        for (const auto &w : waiting)
            w.resolve(key);
        // unreachable is emitted only after waiters are resolved, and only when there was no HTTP
        // answer and no TLS refusal.
        if (!key && status == 0 && !tlsRefused)
            emit unreachable();
    });
    return mine.future();
}

void ServiceInfo::setProblem(const QString &problem)
{
    // problemChanged fires only when the text actually changes.
    if (m_problem == problem)
        return;
    m_problem = problem;
    emit problemChanged();
}

} // namespace tolvan::client
