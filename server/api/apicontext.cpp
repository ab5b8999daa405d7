/*
 * Implements the shared request step for service API routes and the reply and input helpers that
 * handlers use around it. ApiRoutes::add wraps each handler so that, in order, the bearer token is
 * checked (for user routes), a non-blank POST, PUT or PATCH body is depth-checked and parsed into
 * an object, and the handler runs inside guardStorage, which turns a DatabaseError into a 500
 * envelope. addStreamed does the same for upload routes, but checks the token twice: once on the
 * request head through the router guard, before any body is stored, and again when the handler
 * runs. The validate and camelCase helpers check client input and rename storage columns for
 * replies.
 */
#include "apicontext.h"

#include "../storage/database.h"
#include "../util/jsondepth.h"
#include "tokenservice.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>

// Category of the warnings guardStorage logs when storage fails inside a step.
Q_LOGGING_CATEGORY(lcApi, "tolvan.api")

namespace tolvan::server {

namespace reply {
HttpResponse ok(const QJsonObject &data, int status)
{
    return HttpResponse::json(
        status, QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("data"), data}});
}

HttpResponse error(int status, const QString &message)
{
    return HttpResponse::json(status, QJsonObject{{QStringLiteral("success"), false},
                                                  {QStringLiteral("error"), message}});
}
// The device moves from single to shared ownership because the streamed response holds it. A zero
// or negative maxAgeSeconds gives "private, no-store"; 3600 gives "private, max-age=3600".
HttpResponse storedFile(std::unique_ptr<QIODevice> file, const QByteArray &mimeType,
                        int maxAgeSeconds)
{
    HttpResponse response =
        HttpResponse::streamed(200, std::shared_ptr<QIODevice>(std::move(file)), mimeType);
    response.headers.append(qMakePair(QByteArray("X-Content-Type-Options"), QByteArray("nosniff")));
    response.headers.append(qMakePair(
        QByteArray("Cache-Control"),
        maxAgeSeconds > 0 ? "private, max-age=" + QByteArray::number(maxAgeSeconds)
                          : QByteArray("private, no-store")));
    return response;
}

// Only DatabaseError is caught; any other exception passes on to the caller. The log names the
// method and path but not the error, and the client gets only the generic message.
HttpResponse guardStorage(const QByteArray &method, const QString &path,
                          const std::function<HttpResponse()> &step)
{
    try {
        return step();
    } catch (const DatabaseError &) {
        qCWarning(lcApi).noquote() << "Request failed in storage:" << method << path;
        return error(500, QStringLiteral("Internal server error"));
    }
}
} // namespace reply

void ApiRoutes::add(const QByteArray &method, const QString &pattern, Access access,
                    Handler handler)
{
    m_router.add(
        method, pattern,
        [this, access, handler = std::move(handler)](const HttpRequest &http,
                                                     const QStringList &params) {
            // The user and body start empty; a public route or a bodiless request reaches the
            // handler with them still empty.
            ApiRequest request{http, params, {}, {}};
            if (access == Access::User) {
                std::optional<HttpResponse> refusal;
                // The token check runs inside guardStorage because the user-existence check may
                // query storage. The step returns a 200 placeholder, so a non-200 result can only
                // be the 500 of a storage failure, while a refusal by the check itself comes back
                // through `refusal`.
                const HttpResponse checked = reply::guardStorage(http.method, http.path, [&] {
                    refusal = authenticate(http, &request.user);
                    return HttpResponse::empty(200);
                });
                if (checked.status != 200)
                    return checked;
                if (refusal)
                    return *refusal;
            }
            // Only POST, PUT and PATCH bodies are parsed; a body on any other method is ignored,
            // and a blank body leaves `body` as an empty object.
            if (!http.body.trimmed().isEmpty() &&
                (http.method == "POST" || http.method == "PUT" || http.method == "PATCH")) {
                // The nesting depth is measured before parsing, so a deeply nested body is refused
                // without being handed to the JSON parser.
                if (jsonNestingDepth(http.body) > kMaxJsonNesting)
                    return reply::error(400, QStringLiteral("Invalid JSON body: nested more than "
                                                            "%1 levels deep")
                                                 .arg(kMaxJsonNesting));
                QJsonParseError parseError{};
                const QJsonDocument doc = QJsonDocument::fromJson(http.body, &parseError);
                if (parseError.error != QJsonParseError::NoError)
                    return reply::error(
                        400, QStringLiteral("Invalid JSON body: %1").arg(parseError.errorString()));
                // Arrays and scalars are valid JSON but are refused here, because handlers read
                // named members.
                if (!doc.isObject())
                    return reply::error(400, QStringLiteral("Request body must be a JSON object"));
                request.body = doc.object();
            }
            return reply::guardStorage(http.method, http.path,
                                       [&handler, &request] { return handler(request); });
        });
}

// Returns the refusal to send, or nothing after filling `*user`. The "Bearer " prefix must match
// exactly, and mid(7) skips its seven characters. When no user check is set, any token that
// verifies is accepted.
std::optional<HttpResponse> ApiRoutes::authenticate(const HttpRequest &http, AuthUser *user) const
{
    const QByteArray authorization = http.header("authorization");
    if (!authorization.startsWith("Bearer "))
        return reply::error(401, QStringLiteral("Authentication required"));
    auto verified = m_tokens.verifyAccessToken(authorization.mid(7).trimmed());
    // A token whose user no longer exists (or never did) is as good as none.
    if (!verified || (m_userExists && !m_userExists(verified->id)))
        return reply::error(401, QStringLiteral("Invalid or expired token"));
    *user = *verified;
    return std::nullopt;
}

void ApiRoutes::addStreamed(const QByteArray &method, const QString &pattern, Access access,
                            qint64 maxBodyBytes, Handler handler)
{
    Router::Guard guard;
    // Public routes get no guard, so their upload is stored without a token check.
    if (access == Access::User)
        guard = [this](const HttpRequest &head) -> std::optional<HttpResponse> {
            AuthUser user;
            std::optional<HttpResponse> refusal;
            HttpResponse checked = reply::guardStorage(head.method, head.path, [&] {
                refusal = authenticate(head, &user);
                return HttpResponse::empty(200);
            });
            if (checked.status != 200)
                return checked;
            return refusal;
        };
    m_router.addStreamed(
        method, pattern, maxBodyBytes,
        [this, access, handler = std::move(handler)](const HttpRequest &http,
                                                     const QStringList &params) {
            // The token is checked again here because the guard only refuses and does not hand the
            // verified user on to the handler.
            return reply::guardStorage(http.method, http.path, [&]() -> HttpResponse {
                ApiRequest request{http, params, {}, {}};
                if (access == Access::User) {
                    if (auto refusal = authenticate(http, &request.user))
                        return *refusal;
                }
                return handler(request);
            });
        },
        std::move(guard));
}

namespace validate {
// Anchored at both ends and case-insensitive in the hex digits; the version and variant digits are
// not checked.
bool isUuid(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return pattern.match(text).hasMatch();
}

// A missing member, null or a number gives nothing, while an empty string is returned as an empty
// string.
std::optional<QString> string(const QJsonObject &body, const QString &name)
{
    const QJsonValue value = body.value(name);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

bool isLinkableUrl(const QString &url)
{
    if (url.size() > 2048)
        return false;
    if (url.startsWith(u'/') && !url.startsWith(QLatin1String("//")))
        return true;
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && !parsed.host().isEmpty() &&
           (parsed.scheme() == QLatin1String("https") || parsed.scheme() == QLatin1String("http"));
}
} // namespace validate

// "display_picture_url" becomes "displayPictureUrl". Each underscore is dropped and upper-cases
// the next character, so "_id" becomes "Id", "a__b" becomes "aB", and a trailing underscore simply
// disappears.
QString camelCaseName(const QString &snake)
{
    QString out;
    out.reserve(snake.size());
    bool upper = false;
    for (const QChar c : snake) {
        if (c == u'_') {
            upper = true;
            continue;
        }
        out.append(upper ? c.toUpper() : c);
        upper = false;
    }
    return out;
}

// Values are copied unchanged. If two keys map to the same name, such as "a_b" and "aB", the one
// later in the object's key order wins.
QJsonObject camelCase(const QJsonObject &row)
{
    QJsonObject out;
    for (auto it = row.begin(); it != row.end(); ++it)
        out.insert(camelCaseName(it.key()), it.value());
    return out;
}

} // namespace tolvan::server
