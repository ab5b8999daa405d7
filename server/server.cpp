#include "server.h"

#include "api/apicontext.h"
#include "api/authhandler.h"
#include "api/bothandler.h"
#include "api/contacthandler.h"
#include "api/conversationhandler.h"
#include "api/grouphandler.h"
#include "api/tokenservice.h"
#include "api/userhandler.h"
#include "bots/botservice.h"
#include "http/httpserveradapter.h"
#include "http/router.h"
#include "storage/database.h"
#include "util/crypto.h"

#include <QDir>
#include <QWebSocket>

namespace tolvan::server {

struct Server::Private
{
    Database db;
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
    std::unique_ptr<BotHandler> botList;
    std::unique_ptr<HttpServerAdapter> http;
};

Server::Server(QObject *parent) : QObject(parent), d(std::make_unique<Private>()) {}

Server::~Server()
{
    // The HTTP side goes first so no request reaches a half-destroyed service.
    d->http.reset();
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
    try {
        d->tokens = std::make_unique<TokenService>(d->db, *secret);
        d->bots = std::make_unique<BotService>(d->db);
        d->bots->seed();
    } catch (const DatabaseError &e) {
        return QStringLiteral("Failed to prepare the service: %1").arg(QString::fromUtf8(e.what()));
    }
    d->services = std::make_unique<Services>(Services{d->db, *d->tokens, d->bots.get()});
    d->api = std::make_unique<ApiRoutes>(d->router, *d->tokens);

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
    d->botList = std::make_unique<BotHandler>(*d->services);
    d->botList->registerRoutes(*d->api);

    d->http = std::make_unique<HttpServerAdapter>(
        [this](const HttpRequest &request) { return d->router.dispatch(request); });
    m_port = d->http->listen(options.address, options.port);
    if (m_port == 0)
        return QStringLiteral("Failed to listen on %1:%2 (address in use or not available)")
            .arg(options.address.toString())
            .arg(options.port);
    return std::nullopt;
}

QString Server::anonKey() const { return d->tokens ? d->tokens->anonKey() : QString(); }
Database &Server::database() { return d->db; }
TokenService &Server::tokens() { return *d->tokens; }
BotService &Server::bots() { return *d->bots; }

} // namespace tolvan::server
