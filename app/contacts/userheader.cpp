// SPDX-License-Identifier: GPL-3.0-or-later
#include "userheader.h"

#include "apiclient.h"
#include "clientcore.h"
#include "contactlist.h"
#include "contactlistmodel.h"
#include "pagecontext.h"
#include "pagerouter.h"
#include "presence.h"
#include "profile.h"
#include "query.h"
#include "servicepictures.h"
#include "session.h"
#include "windowevents.h"
#include "windowlauncher.h"

#include <QJsonObject>

namespace tolvan::windows {

UserHeader::UserHeader(QObject *parent) : QObject(parent) {}

UserHeader::~UserHeader() = default;

void UserHeader::setCore(client::ClientCore *core)
{
    // Setting the same core again does nothing and emits nothing.
    if (m_core == core)
        return;
    // Everything tied to the old core is torn down first: the watched user query (deleted here),
    // the profile subscription, the launcher and the toast-click connection.
    delete m_user;
    m_user = nullptr;
    m_subscription.reset();
    m_launcher.reset();
    disconnect(m_toastClicks);
    m_core = core;
    // Cleared so that onUser treats any cached status of the new user as a change and recomputes
    // m_status.
    m_lastCachedStatus.clear();
    if (m_core) {
        // Unlike the toast-click connection, the launcher is made even when the core's page is
        // null.
        m_launcher = std::make_unique<client::WindowLauncher>(m_core->page());
        if (host::WindowEvents *events = m_core->page() ? m_core->page()->windowEvents() : nullptr)
            m_toastClicks = connect(events, &host::WindowEvents::chatNotificationClicked, this,
                                    &UserHeader::chatNotificationClicked);
        client::servicepictures::install(this, m_core);
        m_user = m_core->session()->watchCurrentUser(this);
        connect(m_user, &client::Query::changed, this, &UserHeader::onUser);
        m_subscription = std::make_unique<ProfileSubscription>(m_core);
        connect(m_core, &client::ClientCore::serviceReachableChanged, this,
                &UserHeader::statusChanged);
        if (client::Presence *presence = m_core->presence())
            connect(presence, &client::Presence::currentStatusChanged, this,
                    &UserHeader::refreshStatus);
        // Run once right away, so the status and the user properties reflect the current value
        // without waiting for the query to change.
        onUser();
    }
    emit coreChanged();
    emit userChanged();
}

QJsonObject UserHeader::userObject() const
{
    // No query, no value yet, or a value that is not an object all give an empty object, and the
    // getters below then fall back to their defaults.
    const auto value = m_user ? m_user->value() : std::nullopt;
    return value ? value->toObject() : QJsonObject();
}

void UserHeader::onUser()
{
    const QString cached = userObject().value(QLatin1String("presenceStatus")).toString();
    // refreshStatus runs only when the cached presenceStatus text changes; any other profile
    // change only emits userChanged.
    if (cached != m_lastCachedStatus) {
        m_lastCachedStatus = cached;
        refreshStatus();
    }
    emit userChanged();
}

void UserHeader::refreshStatus()
{
    // The automatic away after a spell without input shows here as it shows to the contacts;
    // the chosen status (kept by the service) comes back with the next input.
    const client::Presence *presence = m_core ? m_core->presence() : nullptr;
    // When the presence reports away but its status before away is something else, the header
    // shows away. Otherwise it shows the cached status, or online when none is cached.
    if (presence && presence->currentStatus() == u"away" && presence->statusBeforeAway() != u"away") {
        setStatus(QStringLiteral("away"));
        return;
    }
    setStatus(m_lastCachedStatus.isEmpty() ? QStringLiteral("online") : m_lastCachedStatus);
}

void UserHeader::setStatus(const QString &status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

QString UserHeader::displayName() const
{
    const QString name = ContactListModel::nameOf(userObject());
    // A user with no name known to ContactListModel::nameOf is shown as "User".
    return name.isEmpty() ? QStringLiteral("User") : name;
}

QString UserHeader::personalMessage() const
{
    return userObject().value(QLatin1String("personalMessage")).toString();
}

QString UserHeader::personalMessageText() const
{
    const QString message = personalMessage();
    return message.isEmpty() ? QStringLiteral("<Type a personal message>") : message;
}

QString UserHeader::pictureUrl() const
{
    const QString source = ContactListModel::pictureSource(
        userObject().value(QLatin1String("displayPictureUrl")).toString(),
        m_core && m_core->api() ? m_core->api()->baseUrl() : QString());
    // With no picture source, a bundled default picture is shown.
    return source.isEmpty() ? QStringLiteral("qrc:/default-profile-pictures/friendly_dog.png")
                            : source;
}

QString UserHeader::statusLabel() const
{
    // Without the service nobody sees the user, whatever status was chosen.
    if (m_core && !m_core->isServiceReachable())
        return QStringLiteral("Not connected");
    // With no core, or with the service reachable, the label comes from the chosen or cached
    // status.
    return StatusLook::ownStatus(m_status).label;
}

QColor UserHeader::statusColor() const
{
    // When the service is unreachable, the dot takes the appear_offline colour, matching the "Not
    // connected" label.
    if (m_core && !m_core->isServiceReachable())
        return StatusLook::ownStatus(QStringLiteral("appear_offline")).dot;
    return StatusLook::ownStatus(m_status).dot;
}

QVariantList UserHeader::statuses() const
{
    QVariantList out;
    // Each entry becomes a map with value, label and dot keys, so QML can build the status menu
    // from plain data.
    for (const StatusLook::Entry &e : StatusLook::ownStatuses())
        out.append(QVariantMap{{QStringLiteral("value"), e.value},
                               {QStringLiteral("label"), e.label},
                               {QStringLiteral("dot"), e.dot}});
    return out;
}

void UserHeader::chooseStatus(const QString &status)
{
    // Without a core or a presence the choice is ignored, and the header keeps showing the old
    // status.
    if (!m_core || !m_core->presence())
        return;
    // The new status shows at once, before the service answers.
    setStatus(status);
    // The core is held weakly, because it can be replaced or destroyed before the reply arrives;
    // the cache is touched only if the core still exists.
    QPointer<client::ClientCore> core(m_core);
    m_core->presence()->changePresenceStatus(status).then(this, [this, core, status](
                                                                    const Result<QJsonValue> &r) {
        if (r) {
            if (core)
                core->cache()->invalidateQueries(client::Session::currentUserKey());
        } else {
            qCWarning(lcContactList).noquote() << "Failed to update presence status:" << r.error();
        }
        // Set on both success and failure, so a failed change still shows the chosen status until
        // refreshStatus replaces it.
        setStatus(status);
    });
}

bool UserHeader::displayPictureAvailable() const
{
    // Availability depends only on whether the page is registered with the global router, not on
    // this header's core.
    return host::PageRouter::global().contains(QStringLiteral("profile-picture-upload.html"));
}

bool UserHeader::optionsAvailable() const
{
    return host::PageRouter::global().contains(QStringLiteral("options.html"));
}

void UserHeader::openDisplayPicture()
{
    if (m_launcher)
        m_launcher->openProfilePictureUpload();
}

void UserHeader::openOptions()
{
    if (m_launcher)
        m_launcher->openOptions();
}

} // namespace tolvan::windows
