/*
 * Builds and owns the whole service: start reads the configuration, opens the database, starts a
 * cluster bus on PostgreSQL, then creates the token, bot and file services and each handler in
 * dependency order, registering their routes on one Router before the HTTP adapter binds. All
 * parts live in Private, and every handler is built from one Services bundle made of the database,
 * directory, tokens, bots, files and configuration. Requests travel from HttpServerAdapter through
 * Router::dispatch to the handlers, while the realtime websocket path goes straight to
 * RealtimeHub::accept. The destructor tears down the network-facing parts first, and the accessors
 * at the end expect start to have succeeded.
 */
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
#include <QLoggingCategory>
#include <QSslConfiguration>
#include <QWebSocket>

Q_DECLARE_LOGGING_CATEGORY(lcHttp)

namespace tolvan::server {

// Members are declared in dependency order: directory is initialised from db, which is declared
// above it, and C++ destroys members in reverse order, so handlers go before the services they
// were built from.
struct Server::Private
{
    ServiceConfig config;
    TlsFiles tls;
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

ServerOptions ServerOptions::fromConfig(const ServiceConfig &config)
{
    ServerOptions options;
    const QString listen = config.text(Setting::Listen);
    const qsizetype colon = listen.lastIndexOf(u':');
    QString host = listen.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    options.address.setAddress(host); // checked with the setting
    // The text after the colon is read as an unsigned number and cut to 16 bits; a port text that
    // does not parse gives 0.
    options.port = quint16(listen.mid(colon + 1).toUInt());
    options.dataDir = config.text(Setting::DataDir);
    options.databaseUrl = config.text(Setting::Database);
    options.tls = {config.text(Setting::TlsCert), config.text(Setting::TlsKey)};
    options.insecureListen = config.flag(Setting::InsecureListen);
    options.config = config;
    return options;
}

Server::Server(QObject *parent) : QObject(parent), d(std::make_unique<Private>()) {}

// Only the hub, adapter and a few handlers are reset by hand; everything else follows Private's
// reverse member order afterwards.
Server::~Server()
{
    // The network side goes first so nothing reaches a half-destroyed service.
    if (d->realtime)
        d->realtime->closeAll();
    d->http.reset();
    d->ai.reset();
    d->news.reset();
    d->calls.reset();
    // The hub goes after calls, since CallHandler was constructed with it.
    d->realtime.reset();
    // The bus is stopped only after the hub that attachCluster tied to it is gone.
    if (d->bus)
        d->bus->stop();
}

// Each step returns an error text at its first failure and leaves the members after it null, so
// the reference accessors below must not be used after a failed start.
std::optional<QString> Server::start(const ServerOptions &options)
{
    if (!crypto::initialise())
        return QStringLiteral("Failed to initialise the crypto library");
    // Explicit options take precedence; the process environment is read only when none were given.
    if (options.config) {
        d->config = *options.config;
    } else if (auto error = ServiceConfig::fromEnvironment(
                   &d->config, QProcessEnvironment::systemEnvironment())) {
        return error;
    }
    const ServiceConfig &config = d->config;

    // Passwords, tokens and messages cross the network in the clear without TLS: plain HTTP is
    // for loopback, or behind a proxy that terminates TLS, which has to be said explicitly.
    const bool tls = !options.tls.certificate.isEmpty() || !options.tls.key.isEmpty();
    QSslConfiguration tlsConfiguration;
    // Giving only one of the two TLS files still takes this branch, so the mismatch is reported by
    // load instead of falling back to plain HTTP.
    if (tls) {
        if (auto error = options.tls.load(&tlsConfiguration))
            return error;
        // Kept so reloadTls can read the same files again later.
        d->tls = options.tls;
    } else if (!options.address.isLoopback()) {
        if (!options.insecureListen)
            return QStringLiteral(
                       "Refusing to serve plain HTTP on %1, which is not a loopback address: "
                       "give a certificate (--tls-cert and --tls-key), or --insecure-listen "
                       "when a proxy in front terminates TLS")
                .arg(options.address.toString());
        qCWarning(lcHttp).noquote()
            << "Serving plain HTTP on" << options.address.toString()
            << "(--insecure-listen): passwords and messages cross the network unencrypted unless "
               "a proxy in front terminates TLS";
    }
    QString error;
    // The signing secret is read or created before storage opens, so a failure here leaves no
    // database connection behind.
    const auto secret = TokenService::loadOrCreateSecret(options.dataDir, &error);
    if (!secret)
        return error;
    if (auto failure = d->db.open(options.databaseUrl, options.dataDir))
        return failure;
    // Only PostgreSQL gets a cluster bus: Database::open refuses a second process on the same
    // SQLite file, so there is no other instance to share changes with.
    if (d->db.engine() == Database::Engine::Postgres) {
        ClusterBus::Timing timing;
        timing.heartbeatMs = config.number(Setting::ClusterHeartbeatMs);
        timing.deadAfterMs = config.number(Setting::ClusterDeadAfterMs);
        d->bus = std::make_unique<ClusterBus>(d->db, timing);
        if (auto failure = d->bus->start())
            return failure;
    }
    d->files = std::make_unique<FileStore>(options.dataDir);
    if (auto failure = d->files->prepare())
        return failure;
    // The advisory lock Database::open takes on PostgreSQL is held through bot seeding and
    // released only afterwards, so instances starting together take turns seeding. If token setup
    // or seeding throws, start returns here and the Database destructor releases the lock.
    try {
        d->tokens = std::make_unique<TokenService>(
            d->db, *secret, config.number(Setting::JwtExpirySeconds));
        d->bots = std::make_unique<BotService>(d->db, d->directory, config);
        d->bots->seed();
        d->db.releaseStartupLock();
    } catch (const DatabaseError &e) {
        return QStringLiteral("Failed to prepare the service: %1").arg(QString::fromUtf8(e.what()));
    }
    // Built only once tokens and bots exist; every handler below receives this same bundle.
    d->services = std::make_unique<Services>(
        Services{d->db, *d->tokens, d->directory, d->bots.get(), d->files.get(), d->config});
    d->api = std::make_unique<ApiRoutes>(d->router, *d->tokens);
    // The check accepts a user id only when it is a UUID and the directory has a sender summary
    // for it.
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

    // Auth, media and news receive the Router as well as ApiRoutes; the other handlers register
    // through ApiRoutes only.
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
        *d->services, config.number(Setting::FileOfferTtlMs));
    d->transfers->registerRoutes(*d->api);
    d->voiceClips = std::make_unique<VoiceClipHandler>(*d->services);
    d->voiceClips->registerRoutes(*d->api);
    d->pictures = std::make_unique<PictureHandler>(*d->services);
    d->pictures->registerRoutes(*d->api);
    d->ai = std::make_unique<AiHandler>(*d->services);
    d->ai->registerRoutes(*d->api);
    d->news = std::make_unique<NewsHandler>(*d->services);
    d->news->registerRoutes(*d->api, d->router);

    // Idle timeout, offline delay and the per-client queue limit all come from the configuration.
    RealtimeHub::Limits limits;
    limits.idleTimeoutMs = config.number(Setting::RealtimeIdleTimeoutMs);
    limits.offlineDelayMs = config.number(Setting::RealtimeOfflineDelayMs);
    limits.maxQueuedBytes = config.number(Setting::RealtimeMaxQueueBytes);
    d->realtime = std::make_unique<RealtimeHub>(d->db, d->directory, *d->tokens, limits);
    // attachCluster is called only when a bus exists, that is, on PostgreSQL.
    if (d->bus)
        d->realtime->attachCluster(d->bus.get());
    // CallHandler is created after the hub because it is given the hub.
    d->calls = std::make_unique<CallHandler>(*d->services, *d->realtime);
    d->calls->registerRoutes(*d->api);

    // Test hook, present only when TOLVAN_TEST_HOOKS=1 (never from the configuration file): lets
    // conformance tests trigger a server broadcast before the features that send them exist.
    if (config.flag(Setting::TestHooks))
        d->api->add("POST", QStringLiteral("/internal/test/broadcast"), ApiRoutes::Access::Public,
                    [this](const ApiRequest &r) {
                        d->realtime->broadcast(r.body.value(QLatin1String("channel")).toString(),
                                               r.body.value(QLatin1String("event")).toString(),
                                               r.body.value(QLatin1String("payload")).toObject());
                        return reply::ok({});
                    });

    // Every request goes to the router; the lambdas here capture this, which is why the destructor
    // resets http before the rest of Private.
    d->http = std::make_unique<HttpServerAdapter>(
        [this](const HttpRequest &request) { return d->router.dispatch(request); });
    d->http->setLimits(HttpServerAdapter::Limits::fromConfig(config));
    if (tls)
        d->http->setTlsConfiguration(tlsConfiguration);
    // The router is consulted with the request head alone, before any body is read.
    d->http->setBodyPlanner([this](const HttpRequest &head) { return d->router.bodyPlan(head); });
    // With a data directory of /var/lib/x the directory is /var/lib/x/incoming; with none, an
    // incoming directory under the system temp path.
    d->http->setTemporaryDirectory(
        QDir(options.dataDir.isEmpty() ? QDir::tempPath() : options.dataDir)
            .filePath(QStringLiteral("incoming")));
    d->http->setWebSocketHandler(
        QStringLiteral("/realtime/v1/websocket"),
        [this](std::unique_ptr<QWebSocket> socket) { d->realtime->accept(std::move(socket)); });
    // listen gives the bound port or 0 on failure; with options.port 0 the result is the port the
    // system picked.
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
    d->news->setPublicBase(
        QStringLiteral("%1://%2:%3").arg(tls ? "https" : "http", host).arg(m_port));
    return std::nullopt;
}

// Fails when start never bound with TLS; otherwise rereads the paths kept in d->tls and returns
// before touching the adapter if loading fails.
std::optional<QString> Server::reloadTls()
{
    if (!d->http || !d->http->isTls())
        return QStringLiteral("The service does not serve TLS");
    QSslConfiguration configuration;
    if (auto error = d->tls.load(&configuration))
        return error;
    d->http->setTlsConfiguration(configuration);
    return std::nullopt;
}

bool Server::isTls() const
{
    return d->http && d->http->isTls();
}

// Empty before start has created the token service.
QString Server::anonKey() const
{
    return d->tokens ? d->tokens->anonKey() : QString();
}
Database &Server::database()
{
    return d->db;
}
// These accessors dereference members created in start, so they are valid only after a successful
// start.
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
