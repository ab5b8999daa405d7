#include "clientcore.h"

#include "apiclient.h"
#include "authclient.h"
#include "keyvaluetokenstorage.h"
#include "presence.h"
#include "querycache.h"
#include "realtimeclient.h"
#include "session.h"
#include "settingsmirror.h"
#include "soundplayer.h"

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
    m_auth = new AuthClient(config.projectUrl, config.anonKey, &m_network, m_storage.get(),
                            storageKeyFor(config.projectUrl), this);
    RealtimeClient::Options realtimeOptions;
    realtimeOptions.eventsPerSecond = config.eventsPerSecond;
    m_realtime = new RealtimeClient(config.projectUrl, config.anonKey, realtimeOptions, this);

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
    m_presence = new Presence(m_api, m_realtime, this);
    m_settings = new SettingsMirror(page, this);
}

ClientCore::~ClientCore()
{
    // Children go before the storage and the network they use.
    delete m_sounds;
    delete m_settings;
    delete m_presence;
    delete m_session;
    delete m_api;
    delete m_realtime;
    delete m_auth;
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

QString ClientCore::storageKeyFor(const QString &projectUrl)
{
    const QString host = QUrl(projectUrl).host();
    return QStringLiteral("sb-%1-auth-token").arg(host.section(u'.', 0, 0));
}

} // namespace tolvan::client
