// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "async.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QNetworkAccessManager;

namespace tolvan::client {

/// What the client learns from its service before anything else: that it speaks this app's
/// protocol version, and its public anonymous key (asked of the service, never built in). A key
/// once learnt is kept for the process; a failed or refused check is asked again by the next
/// caller.
class ServiceInfo : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the client core")
    Q_PROPERTY(QString address READ address CONSTANT)
    /// True when the address is not the one the application was built with: the sign-in screen
    /// then names it.
    Q_PROPERTY(bool customAddress READ customAddress CONSTANT)
    /// Why this service cannot be used (another protocol version, not a Tolvan Messenger service);
    /// empty while it is fine, not reached yet, or cannot be reached at all.
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
    /// "Connection to … is not encrypted" for a plain http:// address of another machine (empty
    /// for https:// and for this machine's own loopback addresses).
    Q_PROPERTY(QString securityWarning READ securityWarning CONSTANT)

public:
    ServiceInfo(QString address, QNetworkAccessManager *network, QObject *parent = nullptr);

    QString address() const { return m_address; }
    bool customAddress() const;
    QString problem() const { return m_problem; }
    QString securityWarning() const { return securityWarningFor(m_address); }
    static QString securityWarningFor(const QString &address);
    bool knowsKey() const;

    /// The service's anonymous key, or the reason it cannot be had.
    QFuture<Result<QString>> anonKey();

    /// Reads the answer of the service-info request (HTTP status, 0 without one, and body): the
    /// key, or a text that tells the user what is wrong with the service at `address`.
    static Result<QString> keyFromReply(const QString &address, int status, const QByteArray &body,
                                        const QString &transportError);
    /// The text for a service whose certificate did not verify (`reason` from the TLS layer).
    static QString untrustedText(const QString &address, const QString &reason);

signals:
    void problemChanged();
    /// The check got no answer at all: the service cannot be reached.
    void unreachable();

private:
    void setProblem(const QString &problem);

    QString m_address;
    QPointer<QNetworkAccessManager> m_network;
    QString m_problem;
    QList<Deferred<Result<QString>>> m_waiting;
};

} // namespace tolvan::client
