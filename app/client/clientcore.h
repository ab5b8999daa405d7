// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clientconfig.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "serviceinfo.h"
#include "session.h"
#include "settingsmirror.h"

#include <memory>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace tolvan::host {
class PageContext;
}

namespace tolvan::client {

class ApiClient;
class AuthClient;
class OfflineLists;
class Presence;
class QueryCache;
class RealtimeClient;
class Session;
class SettingsMirror;
class SoundPlayer;
class TokenStorage;
class WindowRoot;

/// The one client of a process (of a profile): its network access, API client, query cache,
/// hosted service client (session and the one realtime connection), session state, presence,
/// settings mirror and sound player, shared by every window. Windows hold light controllers that
/// take the core; none of them makes a connection or publishes presence of its own.
///
/// `page` is the core's bridge to the host (its commands and events), not a window: the app gives
/// it a context of its own. Works without a host too, for tests that need none.
///
/// The core watches whether the service answers. A request that gets no reply at all marks the
/// service unreachable (and the lists kept from the user's last session show where nothing else
/// does); from then on the core asks the service again after 1, 2, 5, 10, then every
/// 30 s, and on the first answer marks it reachable, refetches every entry a view shows and sends
/// the user's status again. A request refused with 401 makes the session refresh at once; a
/// refused refresh ends the session (the session says why).
class ClientCore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the host, one per process")
    Q_PROPERTY(tolvan::client::Session *session READ session CONSTANT)
    Q_PROPERTY(tolvan::client::SettingsMirror *settings READ settings CONSTANT)
    Q_PROPERTY(bool serviceReachable READ isServiceReachable NOTIFY serviceReachableChanged)
    Q_PROPERTY(QString serviceAddress READ serviceAddress CONSTANT)
    Q_PROPERTY(QString serviceProblem READ serviceProblem NOTIFY serviceReachableChanged)
    Q_PROPERTY(tolvan::client::ServiceInfo *service READ service CONSTANT)
public:
    /// With the built-in service configuration and the host's token store.
    explicit ClientCore(host::PageContext *page, QObject *parent = nullptr);
    /// `storage` null: the host's token store for the profile.
    ClientCore(host::PageContext *page, const ClientConfig &config, std::shared_ptr<TokenStorage> storage,
               QObject *parent = nullptr);
    ~ClientCore() override;

    host::PageContext *page() const { return m_page; }
    const ClientConfig &config() const { return m_config; }
    QNetworkAccessManager *network() { return &m_network; }
    ApiClient *api() const { return m_api; }
    QueryCache *cache() const { return m_cache; }
    AuthClient *auth() const { return m_auth; }
    RealtimeClient *realtime() const { return m_realtime; }
    Session *session() const { return m_session; }
    Presence *presence() const { return m_presence; }
    SettingsMirror *settings() const { return m_settings; }
    /// The lists kept in the profile for a start without the service.
    OfflineLists *offlineLists() const { return m_offline; }
    /// The service's address, its protocol check and its key (asked of it when the configuration
    /// carries none).
    ServiceInfo *service() const { return m_service; }
    /// The process's one sound player, made on first use and kept for the core's life, so every
    /// window plays through it and a "play-sound" event plays once.
    SoundPlayer *sounds();
    /// Puts in the sound player (tests give one with their own backend); taken over. Refused
    /// (false, `player` deleted) once the core has one.
    bool setSounds(SoundPlayer *player);

    /// Runs the start-up sequence once for the whole process: loads the settings mirror, reads
    /// the stored session, and starts presence the first time the user is known. Later calls do
    /// nothing.
    void start();
    /// The start-up sequence, once started.
    WindowRoot *startup() const { return m_startup; }
    /// A window of the app: its keyboard and mouse input count as the user's activity. Forgotten
    /// when the window goes.
    void attachWindow(QObject *window);

    bool isServiceReachable() const { return m_reachable; }
    /// The service API's address, as the "cannot reach" line names it.
    QString serviceAddress() const { return m_config.apiBaseUrl; }
    /// The line the main window shows while the service cannot be reached; empty otherwise.
    QString serviceProblem() const;
    /// The delays between attempts to reach the service again (tests shorten them).
    void setReconnectDelays(QList<int> delaysMs) { m_reconnectDelaysMs = std::move(delaysMs); }

    /// The key under which the session is kept in the token store: "sb-<project ref>-auth-token".
    static QString storageKeyFor(const QString &projectUrl);

signals:
    void serviceReachableChanged();
    /// The service answered again after a spell without reaching it; views have been refetched.
    void serviceCameBack();

private:
    void onServiceUnreachable();
    void onServiceAnswered();
    void probeService();
    void onUnauthorized(const QString &token);

    QPointer<host::PageContext> m_page;
    ClientConfig m_config;
    QNetworkAccessManager m_network;
    std::shared_ptr<TokenStorage> m_storage;
    QueryCache *m_cache = nullptr;
    AuthClient *m_auth = nullptr;
    RealtimeClient *m_realtime = nullptr;
    ApiClient *m_api = nullptr;
    Session *m_session = nullptr;
    Presence *m_presence = nullptr;
    SettingsMirror *m_settings = nullptr;
    SoundPlayer *m_sounds = nullptr;
    OfflineLists *m_offline = nullptr;
    ServiceInfo *m_service = nullptr;
    WindowRoot *m_startup = nullptr;
    bool m_reachable = true;
    int m_probeTries = 0;
    QTimer m_probe;
    QList<int> m_reconnectDelaysMs{1'000, 2'000, 5'000, 10'000, 30'000};
    bool m_refreshingAfter401 = false;
    bool m_refreshedAfter401 = false;
    QTimer m_catchUp;
};

} // namespace tolvan::client
