#pragma once

#include "clientconfig.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "session.h"
#include "settingsmirror.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tolvan::host {
class PageContext;
}

namespace tolvan::client {

class ApiClient;
class AuthClient;
class Presence;
class QueryCache;
class RealtimeClient;
class Session;
class SettingsMirror;
class SoundPlayer;
class TokenStorage;

/// Everything one window's page needs to talk to the services, and nothing shared with other
/// windows: its own network access, API client, query cache, hosted service client (session and
/// realtime connection), session state, presence, settings mirror and sound player. Built from the
/// window's page context; works without a window (and without a host, for tests that need none).
class ClientCore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the host for each window")
    Q_PROPERTY(tolvan::client::Session *session READ session CONSTANT)
    Q_PROPERTY(tolvan::client::SettingsMirror *settings READ settings CONSTANT)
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
    /// The window's one sound player, made on first use and kept for the window's life, so every
    /// part of a window plays through it and a "play-sound" event plays once per window. Pages
    /// that show a contact list or a conversation ask for it when they load; a window that never
    /// asks (a toast, a dialog) plays nothing.
    SoundPlayer *sounds();
    /// Puts in the sound player (tests give one with their own backend); taken over. Refused
    /// (false, `player` deleted) once the window has one.
    bool setSounds(SoundPlayer *player);

    /// The key under which the session is kept in the token store: "sb-<project ref>-auth-token".
    static QString storageKeyFor(const QString &projectUrl);

private:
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
};

} // namespace tolvan::client
