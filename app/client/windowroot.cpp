// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowroot.h"

#include "authclient.h"
#include "clientcore.h"
#include "netlog.h"
#include "presence.h"
#include "query.h"
#include "session.h"
#include "settingsmirror.h"

#include <QJsonObject>

namespace tolvan::client {

WindowRoot::WindowRoot(ClientCore *core, bool showLoading, QObject *parent)
    : QObject(parent), m_core(core), m_showLoading(showLoading)
{
    connect(core->session(), &Session::authStateChanged, this, &WindowRoot::showInitializingChanged);
}

WindowRoot::~WindowRoot() { m_subscription.unsubscribe(); }

bool WindowRoot::showInitializing() const
{
    return m_showLoading && m_core && !m_core->session()->isAuthInitialized();
}

void WindowRoot::start(QObject *window)
{
    if (m_started || !m_core)
        return;
    m_started = true;
    if (window)
        m_core->presence()->addActivitySource(window);

    // 1. Settings mirror (it logs "Failed to load settings:" itself on failure).
    m_core->settings()->loadSettings();

    // 2. Auth state. At the app's start, a user who unticked "Sign me in automatically" gets the
    // sign-in screen (with what they chose to remember): the session kept from last time is ended
    // before anything is restored from it.
    Session *session = m_core->session();
    if (m_showLoading) {
        QPointer<WindowRoot> self(this);
        session->loadRememberedSignIn().then(this, [self](const Result<RememberedSignIn> &prefs) {
            if (!self || !self->m_core)
                return;
            if (!prefs || prefs->signInAutomatically) {
                self->initializeAuth();
                return;
            }
            qCInfo(lcNet) << "Not signing in automatically, as the user chose";
            self->m_core->auth()->signOut().then(self, [self](const Status &) {
                if (self)
                    self->initializeAuth();
            });
        });
    } else {
        initializeAuth();
    }

    // 3. Presence, the first time the user is known.
    m_currentUser = session->watchCurrentUser(this);
    connect(m_currentUser, &Query::changed, this, &WindowRoot::maybeStartPresence);
    connect(session, &Session::authStateChanged, this, &WindowRoot::maybeStartPresence);
    maybeStartPresence();
}

void WindowRoot::initializeAuth()
{
    if (m_core)
        m_subscription = m_core->session()->initialize();
}

void WindowRoot::maybeStartPresence()
{
    if (!m_core)
        return;
    Session *session = m_core->session();
    if (m_presenceStarted && session->isAuthInitialized() && !session->isAuthLoading()
        && !session->isAuthenticated()) {
        // Signed out: the user is no longer published, and the next sign-in starts afresh.
        m_core->presence()->stop();
        m_presenceStarted = false;
        emit presenceStartedChanged();
        return;
    }
    if (m_presenceStarted)
        return;
    if (!session->isAuthInitialized() || !session->isAuthenticated())
        return;
    const auto user = m_currentUser ? m_currentUser->value() : std::nullopt;
    const QJsonObject record = user ? user->toObject() : QJsonObject();
    // Known only from the stored session (the service cannot be reached): the status the user
    // chose is not known yet, so nothing is published until the service tells it.
    if (record.value(QLatin1String("fromStoredSession")).toBool())
        return;
    const QJsonValue idValue = record.value(QLatin1String("id"));
    const QString id = idValue.isString() ? idValue.toString() : idValue.isDouble() ? QString::number(idValue.toInteger()) : QString();
    if (id.isEmpty())
        return;
    m_presenceStarted = true;
    emit presenceStartedChanged();
    m_core->presence()->initPresenceChannel(id);
    const QString status = record.value(QLatin1String("presenceStatus")).toString();
    m_core->presence()->startActivityTracking(status.isEmpty() ? QStringLiteral("online") : status);
}

} // namespace tolvan::client
