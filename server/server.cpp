#include "server.h"

#include "api/aihandler.h"
#include "api/apicontext.h"
#include "api/authhandler.h"
#include "api/bothandler.h"
#include "api/callhandler.h"
#include "api/contacthandler.h"
#include "api/conversationhandler.h"
#include "api/filetransferhandler.h"
#include "api/grouphandler.h"
#include "api/mediahandler.h"
#include "api/messagehandler.h"
#include "api/newshandler.h"
#include "api/picturehandler.h"
#include "api/tokenservice.h"
#include "api/userhandler.h"
#include "api/voicecliphandler.h"
#include "bots/botservice.h"
#include "http/httpserveradapter.h"
#include "http/router.h"
#include "realtime/clusterbus.h"
#include "realtime/realtimehub.h"
#include "serviceprotocol.h"
#include "storage/database.h"
#include "storage/directory.h"
#include "storage/filestore.h"
#include "util/crypto.h"

#include <QDir>
#include <QWebSocket>

namespace tolvan::server {

struct Server::Private
{
    Database db;
    Directory directory{db};
    std::unique_ptr<ClusterBus> bus; // PostgreSQL only: what the instances share
    std::unique_ptr<FileStore> files;
    std::unique_ptr<TokenService> tokens;
    std::unique_ptr<BotService> bots;
    std::unique_ptr<Services> services;
    Router router;
    std::unique_ptr<ApiRoutes> api;
    std::unique_ptr<AuthHandler> auth;
    std::unique_ptr<UserHandler> users;
    std::unique_ptr<ContactHandler> contacts;
    std::unique_ptr<GroupHandler> groups;
    std::unique_ptr<ConversationHandler> conversations;
    std::unique_ptr<MessageHandler> messages;
    std::unique_ptr<BotHandler> botList;
    std::unique_ptr<MediaHandler> media;
    std::unique_ptr<FileTransferHandler> transfers;
    std::unique_ptr<VoiceClipHandler> voiceClips;
    std::unique_ptr<PictureHandler> pictures;
    std::unique_ptr<RealtimeHub> realtime;
    std::unique_ptr<CallHandler> calls;
    std::unique_ptr<AiHandler> ai;
    std::unique_ptr<NewsHandler> news;
    std::unique_ptr<HttpServerAdapter> http;
};

namespace {
int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}
} // namespace

Server::Server(QObject *parent) : QObject(parent), d(std::make_unique<Private>()) {}

Server::~Server()
{
    // The network side goes first so nothing reaches a half-destroyed service.
    if (d->realtime)
        d->realtime->closeAll();
    d->http.reset();
    d->ai.reset();
    d->news.reset();
    d->calls.reset();
    d->realtime.reset();
    if (d->bus)
        d->bus->stop();
}

std::optional<QString> Server::start(const ServerOptions &options)
{
    if (!crypto::initialise())
        return QStringLiteral("Failed to initialise the crypto library");
    QString error;
    const auto secret = TokenService::loadOrCreateSecret(options.dataDir, &error);
    if (!secret)
        return error;
    if (auto failure = d->db.open(options.databaseUrl, options.dataDir))
        return failure;
    if (d->db.engine() == Database::Engine::Postgres) {
        ClusterBus::Timing timing;
        timing.heartbeatMs = envInt("TOLVAN_CLUSTER_HEARTBEAT_MS", timing.heartbeatMs);
        timing.deadAfterMs = envInt("TOLVAN_CLUSTER_DEAD_AFTER_MS", timing.deadAfterMs);
        d->bus = std::make_unique<ClusterBus>(d->db, timing);
        if (auto failure = d->bus->start())
            return failure;
    }
    d->files = std::make_unique<FileStore>(options.dataDir);
    if (auto failure = d->files->prepare())
        return failure;
    try {
        d->tokens = std::make_unique<TokenService>(
            d->db, *secret,
            envInt("TOLVAN_JWT_EXPIRY_SECONDS", int(TokenService::kAccessTokenSeconds)));
        d->bots = std::make_unique<BotService>(d->db, d->directory);
        d->bots->seed();
        d->db.releaseStartupLock();
    } catch (const DatabaseError &e) {
        return QStringLiteral("Failed to prepare the service: %1").arg(QString::fromUtf8(e.what()));
    }
    d->services = std::make_unique<Services>(
        Services{d->db, *d->tokens, d->directory, d->bots.get(), d->files.get()});
    d->api = std::make_unique<ApiRoutes>(d->router, *d->tokens);
    d->api->setUserCheck([this](const QString &userId) {
        return validate::isUuid(userId) && d->directory.senderSummary(userId).has_value();
    });

    // What a client checks before anything else: the protocol it speaks and the public key.
    d->api->add("GET", QString::fromLatin1(protocol::ServiceInfoPath), ApiRoutes::Access::Public,
                [this](const ApiRequest &) {
                    return reply::ok(
                        {{QStringLiteral("service"), QStringLiteral("tolvan-server")},
                         {QStringLiteral("version"), QString::fromLatin1(protocol::ReleaseVersion)},
                         {QStringLiteral("protocolVersion"), protocol::Version},
                         {QStringLiteral("anonKey"), d->tokens->anonKey()}});
                });

    d->auth = std::make_unique<AuthHandler>(*d->services);
    d->auth->registerRoutes(*d->api, d->router);
    d->users = std::make_unique<UserHandler>(*d->services);
    d->users->registerRoutes(*d->api);
    d->contacts = std::make_unique<ContactHandler>(*d->services);
    d->contacts->registerRoutes(*d->api);
    d->groups = std::make_unique<GroupHandler>(*d->services);
    d->groups->registerRoutes(*d->api);
    d->conversations = std::make_unique<ConversationHandler>(*d->services);
    d->conversations->registerRoutes(*d->api);
    d->messages = std::make_unique<MessageHandler>(*d->services);
    d->messages->registerRoutes(*d->api);
    d->botList = std::make_unique<BotHandler>(*d->services);
    d->botList->registerRoutes(*d->api);
    d->media = std::make_unique<MediaHandler>(*d->services);
    d->media->registerRoutes(*d->api, d->router);
    d->transfers = std::make_unique<FileTransferHandler>(
        *d->services,
        envInt("TOLVAN_FILE_OFFER_TTL_MS", int(FileTransferHandler::kDefaultLifetimeMs)));
    d->transfers->registerRoutes(*d->api);
    d->voiceClips = std::make_unique<VoiceClipHandler>(*d->services);
    d->voiceClips->registerRoutes(*d->api);
    d->pictures = std::make_unique<PictureHandler>(*d->services);
    d->pictures->registerRoutes(*d->api);
    d->ai = std::make_unique<AiHandler>(*d->services);
    d->ai->registerRoutes(*d->api);
    d->news = std::make_unique<NewsHandler>(*d->services);
    d->news->registerRoutes(*d->api, d->router);

    RealtimeHub::Limits limits;
    limits.idleTimeoutMs = envInt("TOLVAN_REALTIME_IDLE_TIMEOUT_MS", limits.idleTimeoutMs);
    limits.offlineDelayMs = envInt("TOLVAN_REALTIME_OFFLINE_DELAY_MS", limits.offlineDelayMs);
    limits.maxQueuedBytes = envInt("TOLVAN_REALTIME_MAX_QUEUE_BYTES", int(limits.maxQueuedBytes));
    d->realtime = std::make_unique<RealtimeHub>(d->db, d->directory, *d->tokens, limits);
    if (d->bus)
        d->realtime->attachCluster(d->bus.get());
    d->calls = std::make_unique<CallHandler>(*d->services, *d->realtime);
    d->calls->registerRoutes(*d->api);

    // Test hook, present only when TOLVAN_TEST_HOOKS=1: lets conformance tests trigger a server
    // broadcast before the features that send them exist.
    if (qEnvironmentVariable("TOLVAN_TEST_HOOKS") == QLatin1String("1"))
        d->api->add("POST", QStringLiteral("/internal/test/broadcast"), ApiRoutes::Access::Public,
                    [this](const ApiRequest &r) {
                        d->realtime->broadcast(r.body.value(QLatin1String("channel")).toString(),
                                               r.body.value(QLatin1String("event")).toString(),
                                               r.body.value(QLatin1String("payload")).toObject());
                        return reply::ok({});
                    });

    d->http = std::make_unique<HttpServerAdapter>(
        [this](const HttpRequest &request) { return d->router.dispatch(request); });
    d->http->setBodyPlanner([this](const HttpRequest &head) { return d->router.bodyPlan(head); });
    d->http->setTemporaryDirectory(
        QDir(options.dataDir.isEmpty() ? QDir::tempPath() : options.dataDir)
            .filePath(QStringLiteral("incoming")));
    d->http->setWebSocketHandler(
        QStringLiteral("/realtime/v1/websocket"),
        [this](std::unique_ptr<QWebSocket> socket) { d->realtime->accept(std::move(socket)); });
    m_port = d->http->listen(options.address, options.port);
    if (m_port == 0)
        return QStringLiteral("Failed to listen on %1:%2 (address in use or not available)")
            .arg(options.address.toString())
            .arg(options.port);
    // Links the service hands out for itself (bundled news articles) use the bound address; a
    // wildcard bind is reached on loopback.
    QHostAddress reachable = options.address;
    if (reachable == QHostAddress::Any || reachable == QHostAddress::AnyIPv4)
        reachable = QHostAddress::LocalHost;
    else if (reachable == QHostAddress::AnyIPv6)
        reachable = QHostAddress::LocalHostIPv6;
    const QString host = reachable.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(reachable.toString())
                             : reachable.toString();
    d->news->setPublicBase(QStringLiteral("http://%1:%2").arg(host).arg(m_port));
    return std::nullopt;
}

QString Server::anonKey() const
{
    return d->tokens ? d->tokens->anonKey() : QString();
}
Database &Server::database()
{
    return d->db;
}
TokenService &Server::tokens()
{
    return *d->tokens;
}
BotService &Server::bots()
{
    return *d->bots;
}
RealtimeHub &Server::realtime()
{
    return *d->realtime;
}
FileTransferHandler &Server::fileTransfers()
{
    return *d->transfers;
}
MessageHandler &Server::messages()
{
    return *d->messages;
}

} // namespace tolvan::server
