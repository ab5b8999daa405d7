// SPDX-License-Identifier: GPL-3.0-or-later
#include "clientcore.h"

#include "apiclient.h"
#include "authclient.h"
#include "keyvaluestore.h"
#include "keyvaluetokenstorage.h"
#include "netlog.h"
#include "offlinelists.h"
#include "presence.h"
#include "querycache.h"
#include "realtimeclient.h"
#include "serviceinfo.h"
#include "session.h"
#include "settingsmirror.h"
#include "soundplayer.h"
#include "windowroot.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QUrl>

namespace tolvan::client {

ClientCore::ClientCore(host::PageContext *page, QObject *parent)
    : ClientCore(page, ClientConfig::builtIn(), nullptr, parent)
{
}

ClientCore::ClientCore(host::PageContext *page, const ClientConfig &config, std::shared_ptr<TokenStorage> storage,
                       QObject *parent)
    : QObject(parent), m_page(page), m_config(config), m_storage(std::move(storage))
{
    if (!m_storage)
        m_storage = std::make_shared<KeyValueTokenStorage>(page);
    m_cache = new QueryCache(this);
    m_service = new ServiceInfo(config.projectUrl, &m_network, this);
    RealtimeClient::Options realtimeOptions;
    realtimeOptions.eventsPerSecond = config.eventsPerSecond;
    m_realtime = new RealtimeClient(config.projectUrl, config.anonKey, realtimeOptions, this);
    if (config.anonKey.isEmpty()) {
        // The key is asked of the service. Asking at once also names a service of another
        // protocol version, or one that cannot be reached, before anyone signs in.
        QPointer<ServiceInfo> service(m_service);
        auto source = [service]() -> QFuture<Result<QString>> {
            if (!service)
                return readyFuture(Result<QString>(fail(QStringLiteral("The client is gone"))));
            return service->anonKey();
        };
        m_auth = new AuthClient(config.projectUrl, AuthClient::KeySource(source), &m_network,
                                m_storage.get(), storageKeyFor(config.projectUrl), this);
        m_realtime->setAnonKeySource(source);
        connect(m_service, &ServiceInfo::unreachable, this, &ClientCore::onServiceUnreachable);
        m_auth->ready().then(this, [](const Status &) {});
    } else {
        m_auth = new AuthClient(config.projectUrl, config.anonKey, &m_network, m_storage.get(),
                                storageKeyFor(config.projectUrl), this);
    }

    // The realtime connection joins with the user's token and hands every new one to its channels.
    QPointer<RealtimeClient> realtime(m_realtime);
    m_auth->onAuthStateChange([realtime](const QString &event, const std::optional<AuthSession> &session) {
        if (!realtime)
            return;
        if (event == u"SIGNED_OUT")
            realtime->setAuth(std::nullopt);
        else if (session)
            realtime->setAuth(session->accessToken);
    });

    QPointer<AuthClient> auth(m_auth);
    m_api = new ApiClient(
        config.apiBaseUrl, &m_network,
        [auth]() -> QFuture<std::optional<QString>> {
            Deferred<std::optional<QString>> token;
            if (!auth) {
                token.resolve(std::nullopt);
                return token.future();
            }
            auth->getSession().then(auth, [token](const std::optional<AuthSession> &session) {
                token.resolve(session ? std::optional<QString>(session->accessToken) : std::nullopt);
            });
            return token.future();
        },
        this);
    m_session = new Session(m_api, m_auth, m_cache, page, this);
    // A deliberate quit tells the service at once, so that contacts do not see the user online
    // for the grace a dropped connection gets.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            QFuture<bool> left = m_session->announceOffline(1000);
            if (left.isFinished())
                return;
            QEventLoop loop; // the event loop is about to stop: the request has to go out now
            left.then(&loop, [&loop](bool) { loop.quit(); });
            loop.exec();
        });
    m_presence = new Presence(m_api, m_realtime, this);
    m_settings = new SettingsMirror(page, this);

    // The store is opened when first needed: the main window (and with it this core) is made
    // before the host has set up the profile's data directory.
    QPointer<host::PageContext> pageGuard(page);
    auto openKept = [pageGuard, warned = false]() mutable -> std::shared_ptr<host::KeyValueStore> {
        if (!pageGuard || !pageGuard->host() || pageGuard->host()->state().dataDir.isEmpty())
            return nullptr;
        auto opened = host::KeyValueStore::open(pageGuard->host()->state().dataDir,
                                                QStringLiteral("offline-lists.json"), true);
        if (opened)
            return *opened;
        if (!std::exchange(warned, true))
            qCWarning(lcNet).noquote()
                << "Lists will not be kept for offline use:" << opened.error();
        return nullptr;
    };
    m_offline = new OfflineLists(m_cache, OfflineLists::StoreOpener(openKept), this);
    QPointer<OfflineLists> offline(m_offline);
    m_auth->onAuthStateChange([offline](const QString &event, const std::optional<AuthSession> &) {
        if (offline && event == u"SIGNED_OUT")
            offline->forget();
    });

    // A channel the service closed for its token joins again with a fresh one.
    m_realtime->setTokenRefresher([auth]() -> QFuture<std::optional<QString>> {
        Deferred<std::optional<QString>> token;
        if (!auth) {
            token.resolve(std::nullopt);
            return token.future();
        }
        auth->refreshNow().then(auth, [token](const AuthClient::RefreshOutcome &outcome) {
            token.resolve(outcome.session ? std::optional<QString>(outcome.session->accessToken)
                                          : std::nullopt);
        });
        return token.future();
    });
    // Notices sent while a channel was away are not sent again: once channels are back, what
    // views show is fetched anew (once for the channels that come back together).
    m_catchUp.setSingleShot(true);
    m_catchUp.setInterval(100);
    connect(m_realtime, &RealtimeClient::channelRejoined, &m_catchUp, qOverload<>(&QTimer::start));
    connect(&m_catchUp, &QTimer::timeout, this, [this] {
        qCInfo(lcNet) << "Realtime channels are back; fetching what may have been missed";
        m_cache->invalidateQueries(QueryKey());
    });

    m_probe.setSingleShot(true);
    connect(&m_probe, &QTimer::timeout, this, &ClientCore::probeService);
    connect(m_api, &ApiClient::unreachable, this, &ClientCore::onServiceUnreachable);
    connect(m_api, &ApiClient::answered, this, [this](int status, const QString &token) {
        onServiceAnswered();
        if (status == 401)
            onUnauthorized(token);
        else if (status >= 200 && status < 300)
            m_refreshedAfter401 = false;
    });
}

ClientCore::~ClientCore()
{
    // Children go before the storage and the network they use.
    delete m_startup;
    delete m_sounds;
    delete m_settings;
    delete m_offline;
    delete m_presence;
    delete m_session;
    delete m_api;
    delete m_realtime;
    delete m_auth;
    delete m_service;
    delete m_cache;
}

SoundPlayer *ClientCore::sounds()
{
    if (!m_sounds)
        m_sounds = new SoundPlayer(m_page, m_settings, this);
    return m_sounds;
}

bool ClientCore::setSounds(SoundPlayer *player)
{
    if (!player)
        return false;
    if (m_sounds) {
        delete player;
        return false;
    }
    player->setParent(this);
    m_sounds = player;
    return true;
}

void ClientCore::start()
{
    if (m_startup)
        return;
    m_startup = new WindowRoot(this, true, this);
    m_startup->start(nullptr);
}

void ClientCore::attachWindow(QObject *window)
{
    if (window)
        m_presence->addActivitySource(window);
}

QString ClientCore::serviceProblem() const
{
    if (m_reachable)
        return {};
    return QStringLiteral("Cannot reach the service at %1. Trying again\u2026")
        .arg(m_config.apiBaseUrl);
}

void ClientCore::onServiceUnreachable()
{
    if (m_reachable) {
        m_reachable = false;
        m_probeTries = 0;
        qCWarning(lcNet).noquote() << "Cannot reach the service at" << m_config.apiBaseUrl;
        // Show what the user saw last time rather than empty lists.
        if (const auto session = m_auth->currentSession())
            m_offline->restore(session->user.value(QLatin1String("id")).toString());
        emit serviceReachableChanged();
    }
    if (!m_probe.isActive()) {
        const int delay = m_reconnectDelaysMs.isEmpty()
                              ? 30'000
                              : m_reconnectDelaysMs.at(std::min<qsizetype>(
                                    m_probeTries, m_reconnectDelaysMs.size() - 1));
        ++m_probeTries;
        m_probe.start(delay);
    }
}

void ClientCore::probeService()
{
    if (m_reachable)
        return;
    // Any answer at all will do: the reply reaches onServiceAnswered or onServiceUnreachable.
    (void)m_api->apiGet(QStringLiteral("/api/auth/me"));
}

void ClientCore::onServiceAnswered()
{
    if (m_reachable)
        return;
    m_reachable = true;
    m_probe.stop();
    m_probeTries = 0;
    qCInfo(lcNet).noquote() << "The service at" << m_config.apiBaseUrl << "answers again";
    emit serviceReachableChanged();
    // Catch up with what happened meanwhile: everything shown is fetched again, the user's status
    // is sent again, and the realtime connection tries at once instead of at its next turn.
    if (m_config.anonKey.isEmpty() && !m_service->knowsKey())
        m_auth->ready().then(this, [](const Status &) {}); // checks the service anew
    m_offline->serviceAnswered();
    m_cache->invalidateQueries(QueryKey());
    m_presence->republish();
    if (!m_realtime->channels().isEmpty() && !m_realtime->isConnected())
        m_realtime->connectSocket();
    emit serviceCameBack();
}

void ClientCore::onUnauthorized(const QString &token)
{
    // A request sent before the session changed says nothing about the session of now.
    const auto session = m_auth->currentSession();
    if (m_refreshingAfter401 || !session || token.isEmpty() || token != session->accessToken)
        return;
    if (m_refreshedAfter401) {
        // Refused again with a token the service has just issued: the session is over there.
        qCWarning(lcNet) << "The service refuses the refreshed session; signing out here";
        m_refreshedAfter401 = false;
        m_session->endRevokedSession();
        return;
    }
    m_refreshingAfter401 = true;
    m_auth->refreshNow().then(this, [this](const AuthClient::RefreshOutcome &outcome) {
        m_refreshingAfter401 = false;
        // A refused refresh has signed the session out already; a new pair gets one more chance.
        if (outcome.session)
            m_refreshedAfter401 = true;
    });
}

QString ClientCore::storageKeyFor(const QString &projectUrl)
{
    const QString host = QUrl(projectUrl).host();
    return QStringLiteral("sb-%1-auth-token").arg(host.section(u'.', 0, 0));
}

} // namespace tolvan::client
