// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "authclient.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tolvan::client {

class ClientCore;
class Query;

/// The start-up sequence of a client core, run once per process: load the settings mirror,
/// initialise the auth state, and — the first time the user is known from the service
/// (initialised, authenticated and a `currentUser` with an `id`), never again in the life of the
/// core — open the presence channel and start activity tracking with the status the user chose.
/// The three steps start one after the other without waiting for each other. Ends the auth
/// subscription when it goes away.
///
/// `showInitializing` tells a page that asked for the loading screen to show it instead of its
/// content while the auth state is not initialised.
class WindowRoot : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made with the page")
    Q_PROPERTY(bool showLoading READ showLoading CONSTANT)
    Q_PROPERTY(bool showInitializing READ showInitializing NOTIFY showInitializingChanged)
    Q_PROPERTY(bool presenceStarted READ presenceStarted NOTIFY presenceStartedChanged)
public:
    WindowRoot(ClientCore *core, bool showLoading, QObject *parent = nullptr);
    ~WindowRoot() override;

    /// Runs the three steps; once. `window`, when given, is watched for activity.
    void start(QObject *window = nullptr);

    bool showLoading() const { return m_showLoading; }
    bool showInitializing() const;
    bool presenceStarted() const { return m_presenceStarted; }
    Query *currentUser() const { return m_currentUser; }

signals:
    void showInitializingChanged();
    void presenceStartedChanged();

private:
    void initializeAuth();
    void maybeStartPresence();

    QPointer<ClientCore> m_core;
    bool m_showLoading;
    bool m_started = false;
    bool m_presenceStarted = false;
    AuthSubscription m_subscription;
    Query *m_currentUser = nullptr;
};

} // namespace tolvan::client
