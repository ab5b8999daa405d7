/*
 * Serves the wink media API by loading one catalogue and answering from it. The constructor
 * prefers the directory named by the MediaDir setting and falls back to the bundled catalogue when
 * that setting is empty or the load fails. Trending and search lists need a signed-in user and
 * share one handler, which checks the kind, paging and query and turns each catalogue item into
 * id, url, title and an optional preview. Pictures need no token and are served only when the
 * catalogue resolves the name to a path.
 */
#include "mediahandler.h"

#include "../config/serviceconfig.h"

#include <QFile>
#include <QJsonArray>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcMedia)

namespace tolvan::server {

namespace {
// A whole non-negative number, or nothing.
std::optional<int> number(const QString &text)
{
    // Nine digits at most keeps toInt below from overflowing an int, since 999999999 fits. Signs
    // and spaces fail the digit test, so "-1", "+5" and " 3" all give nothing.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    return text.toInt();
}

// The type comes from the name's ending alone, and the test is case-sensitive, so "a.GIF" is
// served as application/octet-stream.
QByteArray contentTypeOf(const QString &fileName)
{
    if (fileName.endsWith(QLatin1String(".gif")))
        return "image/gif";
    if (fileName.endsWith(QLatin1String(".png")))
        return "image/png";
    if (fileName.endsWith(QLatin1String(".jpg")) || fileName.endsWith(QLatin1String(".jpeg")))
        return "image/jpeg";
    if (fileName.endsWith(QLatin1String(".webp")))
        return "image/webp";
    return "application/octet-stream";
}
} // namespace

MediaHandler::MediaHandler(Services &services) : m_services(services)
{
    const QString outside = services.config.text(Setting::MediaDir);
    if (!outside.isEmpty() && m_catalogue.load(outside))
        return;
    // The warning is given only when an outside directory was named but failed to load; an empty
    // setting falls back without one.
    if (!outside.isEmpty())
        qCWarning(lcMedia).noquote() << "Using the bundled media catalogue instead of" << outside;
    m_catalogue.load(MediaCatalogue::bundledDirectory());
}

void MediaHandler::registerRoutes(ApiRoutes &api, Router &router)
{
    using A = ApiRoutes::Access;
    api.add("GET", QStringLiteral("/api/media/:kind/trending"), A::User,
            [this](const ApiRequest &r) { return list(r, false); });
    api.add("GET", QStringLiteral("/api/media/:kind/search"), A::User,
            [this](const ApiRequest &r) { return list(r, true); });
    // Pictures are public: image views load them without the session's token.
    router.add("GET", QStringLiteral("/media/:kind/:file"),
               [this](const HttpRequest &, const QStringList &params) { return file(params.value(0), params.value(1)); });
}

HttpResponse MediaHandler::list(const ApiRequest &request, bool search) const
{
    const QString kind = request.params.value(0);
    if (!MediaCatalogue::isKind(kind))
        return reply::error(404, QStringLiteral("Unknown media kind"));
    const QUrlQuery &query = request.http.query;
    // With no limit given, 20 is used; limit=80 is capped to 50, and limit=0 is a 400. The offset
    // has no bound beyond its nine digits.
    int limit = kDefaultLimit;
    int offset = 0;
    if (query.hasQueryItem(QStringLiteral("limit"))) {
        const auto value = number(query.queryItemValue(QStringLiteral("limit"), QUrl::FullyDecoded));
        if (!value || *value < 1)
            return reply::error(400, QStringLiteral("Invalid limit"));
        limit = std::min(*value, kMaxLimit);
    }
    if (query.hasQueryItem(QStringLiteral("offset"))) {
        const auto value = number(query.queryItemValue(QStringLiteral("offset"), QUrl::FullyDecoded));
        if (!value)
            return reply::error(400, QStringLiteral("Invalid offset"));
        offset = *value;
    }
    QList<MediaCatalogue::Item> items;
    if (search) {
        // The query is trimmed before both checks, so "   " counts as empty and only the trimmed
        // length counts toward the limit.
        const QString text = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).trimmed();
        if (text.isEmpty())
            return reply::error(400, QStringLiteral("Search query is required"));
        if (text.size() > kMaxQueryLength)
            return reply::error(400, QStringLiteral("Search query is too long"));
        items = m_catalogue.search(kind, text, limit, offset);
    } else {
        items = m_catalogue.trending(kind, limit, offset);
    }
    QJsonArray results;
    for (const MediaCatalogue::Item &item : items) {
        QJsonObject o{{QStringLiteral("id"), item.id},
                      {QStringLiteral("url"), MediaCatalogue::urlFor(kind, item.file)},
                      {QStringLiteral("title"), item.title}};
        if (!item.preview.isEmpty())
            o.insert(QStringLiteral("preview"), MediaCatalogue::urlFor(kind, item.preview));
        results.append(o);
    }
    return reply::ok(QJsonObject{{QStringLiteral("results"), results}});
}

HttpResponse MediaHandler::file(const QString &kind, const QString &fileName) const
{
    // Only names the catalogue lists are opened; anything else is simply not found.
    const auto path = MediaCatalogue::isKind(kind) ? m_catalogue.filePath(kind, fileName) : std::nullopt;
    QFile f(path.value_or(QString()));
    if (!path || !f.open(QIODevice::ReadOnly))
        return reply::error(404, QStringLiteral("Not found"));
    HttpResponse response;
    response.status = 200;
    response.body = f.readAll();
    response.contentType = contentTypeOf(fileName);
    // Clients may keep pictures for one day, which is 86400 seconds.
    response.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("public, max-age=86400")));
    return response;
}

} // namespace tolvan::server
