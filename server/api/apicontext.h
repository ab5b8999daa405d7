#pragma once

#include "../http/router.h"

#include <memory>
#include <optional>
#include <QJsonObject>
#include <QString>

namespace tolvan::server {

class Database;
class TokenService;
class BotService;
class Directory;
class FileStore;
class ServiceConfig;

/// The signed-in user of a request, as its access token names it.
struct AuthUser
{
    QString id;
    QString sessionId;
};

/// What a service API handler receives: the request, the path parameters, the caller (for routes
/// that require one) and the parsed JSON body (an empty object when there was none).
struct ApiRequest
{
    const HttpRequest &http;
    QStringList params;
    AuthUser user;
    QJsonObject body;
};

/// Builders of the reply envelope `{success, data, error}`.
namespace reply {
HttpResponse ok(const QJsonObject &data, int status = 200);
HttpResponse error(int status, const QString &message);
/// A stored file streamed to its reader as `mimeType`, never sniffed as another type; private
/// caches may keep it for `maxAgeSeconds` (0: not stored at all).
HttpResponse storedFile(std::unique_ptr<QIODevice> file, const QByteArray &mimeType,
                        int maxAgeSeconds);
/// The reply of `step`, or the 500 reply when storage fails in it. The shared request step does
/// this for handlers; work that finishes after its handler returned calls it itself.
HttpResponse guardStorage(const QByteArray &method, const QString &path,
                          const std::function<HttpResponse()> &step);
} // namespace reply

/// Shared objects the handlers work with.
struct Services
{
    Database &db;
    TokenService &tokens;
    Directory &directory;
    BotService *bots = nullptr;
    FileStore *files = nullptr;
    const ServiceConfig &config;
};

/// Registers service API routes on a Router with the one shared request step: authentication from
/// the bearer token (when the route needs a user), JSON body parsing (400 on malformed JSON), and
/// the conversion of storage failures into a 500 reply.
class ApiRoutes
{
public:
    enum class Access
    {
        Public,
        User
    };
    using Handler = std::function<HttpResponse(const ApiRequest &)>;

    ApiRoutes(Router &router, TokenService &tokens) : m_router(router), m_tokens(tokens) {}

    /// Sets the check that the user a valid token names exists (tokens of other users get 401).
    void setUserCheck(std::function<bool(const QString &userId)> exists)
    {
        m_userExists = std::move(exists);
    }

    void add(const QByteArray &method, const QString &pattern, Access access, Handler handler);
    /// An upload route: the body (up to `maxBodyBytes`) is written to a temporary file as it
    /// arrives and never parsed as JSON; the handler reads `http.bodyFile` / `http.openBody()`
    /// (`body` stays empty). For `Access::User` the bearer token is checked on the request's head,
    /// so an unauthenticated upload is refused (401) before any of it is stored.
    void addStreamed(const QByteArray &method, const QString &pattern, Access access,
                     qint64 maxBodyBytes, Handler handler);

private:
    std::optional<HttpResponse> authenticate(const HttpRequest &http, AuthUser *user) const;

    Router &m_router;
    TokenService &m_tokens;
    std::function<bool(const QString &)> m_userExists;
};

/// Input checks shared by the handlers.
namespace validate {
bool isUuid(const QString &text);
/// The member `name` of `body` as a string when it is one, else nothing.
std::optional<QString> string(const QJsonObject &body, const QString &name);
/// An address a client may store for others to load: a path on the service ("/…") or an http(s)
/// address, at most 2048 characters.
bool isLinkableUrl(const QString &url);
} // namespace validate

/// Converts a storage row (snake_case columns) to the API form (camelCase members).
QJsonObject camelCase(const QJsonObject &row);
QString camelCaseName(const QString &snake);

} // namespace tolvan::server
