#include "newshandler.h"

#include "../config/serviceconfig.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTime>
#include <QUrl>

Q_LOGGING_CATEGORY(lcNews, "tolvan.news")

namespace tolvan::server {

namespace {

const QString kBundledFeed = QStringLiteral(":/news/headlines.json");

QJsonObject bundledFeed()
{
    static const QJsonObject feed = [] {
        QFile file(kBundledFeed);
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcNews) << "The bundled headlines are missing";
            return QJsonObject();
        }
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return feed;
}

bool isWebAddress(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    return url.size() <= 2048 && parsed.isValid() && !parsed.host().isEmpty() &&
           (parsed.scheme() == QLatin1String("https") || parsed.scheme() == QLatin1String("http"));
}

} // namespace

NewsHandler::NewsHandler(Services &services, QObject *parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)),
      m_providerUrl(services.config.text(Setting::NewsUrl)),
      m_providerKey(services.config.text(Setting::NewsApiKey).toUtf8()),
      m_publicBase(QStringLiteral("http://127.0.0.1:54321"))
{
    if (!m_providerUrl.isEmpty() && !isWebAddress(m_providerUrl)) {
        qCWarning(lcNews) << "The news url is not an http(s) address; using the bundled feed";
        m_providerUrl.clear();
    }
}

void NewsHandler::registerRoutes(ApiRoutes &api, Router &router)
{
    api.add("GET", QStringLiteral("/api/news/top-headlines"), ApiRoutes::Access::User,
            [this](const ApiRequest &r) { return topHeadlines(r); });
    // Opened in the system browser, which has no session: the pages are public.
    router.add("GET", QStringLiteral("/news/articles/:slug"),
               [this](const HttpRequest &r, const QStringList &params) {
                   return article(r, params.value(0));
               });
}

QJsonArray NewsHandler::bundledArticles(const QString &base, const QDate &day)
{
    const QJsonObject feed = bundledFeed();
    const QString source = feed.value(QLatin1String("source")).toString();
    QJsonArray articles;
    int hour = 6;
    for (const QJsonValue &value : feed.value(QLatin1String("articles")).toArray()) {
        const QJsonObject item = value.toObject();
        // Spread over the morning of the day they are served for.
        const QDateTime published(day, QTime(hour++, 30), Qt::UTC);
        articles.append(
            QJsonObject{{QStringLiteral("title"), item.value(QLatin1String("title"))},
                        {QStringLiteral("description"), item.value(QLatin1String("description"))},
                        {QStringLiteral("url"), base + QStringLiteral("/news/articles/") +
                                                    item.value(QLatin1String("slug")).toString()},
                        {QStringLiteral("urlToImage"), QJsonValue::Null},
                        {QStringLiteral("source"), QJsonObject{{QStringLiteral("name"), source}}},
                        {QStringLiteral("publishedAt"), published.toString(Qt::ISODate)}});
    }
    return articles;
}

QJsonArray NewsHandler::cleanArticles(const QJsonArray &articles)
{
    QJsonArray out;
    for (const QJsonValue &value : articles) {
        if (out.size() >= kMaxArticles)
            break;
        const QJsonObject item = value.toObject();
        const QString title = item.value(QLatin1String("title")).toString().simplified();
        const QString url = item.value(QLatin1String("url")).toString();
        if (title.isEmpty() || !isWebAddress(url))
            continue;
        const QString picture = item.value(QLatin1String("urlToImage")).toString();
        QJsonObject article{
            {QStringLiteral("title"), title.left(300)},
            {QStringLiteral("description"),
             item.value(QLatin1String("description")).toString().simplified().left(1000)},
            {QStringLiteral("url"), url},
            {QStringLiteral("urlToImage"),
             isWebAddress(picture) ? QJsonValue(picture) : QJsonValue(QJsonValue::Null)}};
        const QString source =
            item.value(QLatin1String("source")).toObject().value(QLatin1String("name")).toString();
        if (!source.isEmpty())
            article.insert(QStringLiteral("source"),
                           QJsonObject{{QStringLiteral("name"), source.left(100)}});
        const QJsonValue published = item.value(QLatin1String("publishedAt"));
        if (published.isString())
            article.insert(QStringLiteral("publishedAt"), published.toString().left(40));
        out.append(article);
    }
    return out;
}

HttpResponse NewsHandler::topHeadlines(const ApiRequest &)
{
    const QDate today = QDateTime::currentDateTimeUtc().date();
    if (m_providerUrl.isEmpty())
        return reply::ok(
            QJsonObject{{QStringLiteral("articles"), bundledArticles(m_publicBase, today)}});
    if (m_cachedDay == today && !m_cached.isEmpty())
        return reply::ok(QJsonObject{{QStringLiteral("articles"), m_cached}});
    if (m_failedAtMs >= 0 &&
        QDateTime::currentMSecsSinceEpoch() - m_failedAtMs < kRetryAfterFailureMs)
        return reply::ok(
            QJsonObject{{QStringLiteral("articles"), bundledArticles(m_publicBase, today)}});
    return HttpResponse::deferred([this](ReplySender send) {
        m_waiting.append(std::move(send));
        if (!m_fetching)
            fetch();
    });
}

void NewsHandler::fetch()
{
    m_fetching = true;
    QNetworkRequest request{QUrl(m_providerUrl)};
    if (!m_providerKey.isEmpty())
        request.setRawHeader("X-Api-Key", m_providerKey);
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(kProviderTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        m_fetching = false;
        const QDate today = QDateTime::currentDateTimeUtc().date();
        QJsonArray articles;
        if (reply->error() == QNetworkReply::NoError)
            articles = cleanArticles(QJsonDocument::fromJson(reply->readAll().left(8 << 20))
                                         .object()
                                         .value(QLatin1String("articles"))
                                         .toArray());
        if (articles.isEmpty()) {
            qCWarning(lcNews).noquote()
                << "The news provider gave no headlines; serving the bundled feed:"
                << (reply->error() == QNetworkReply::NoError ? QStringLiteral("no articles")
                                                             : reply->errorString());
            m_failedAtMs = QDateTime::currentMSecsSinceEpoch();
            answerWaiting(bundledArticles(m_publicBase, today));
            return;
        }
        m_failedAtMs = -1;
        m_cachedDay = today;
        m_cached = articles;
        answerWaiting(articles);
    });
}

void NewsHandler::answerWaiting(const QJsonArray &articles)
{
    const QList<ReplySender> waiting = std::exchange(m_waiting, {});
    for (const ReplySender &send : waiting)
        send(reply::ok(QJsonObject{{QStringLiteral("articles"), articles}}));
}

HttpResponse NewsHandler::article(const HttpRequest &, const QString &slug)
{
    for (const QJsonValue &value : bundledFeed().value(QLatin1String("articles")).toArray()) {
        const QJsonObject item = value.toObject();
        if (item.value(QLatin1String("slug")).toString() != slug)
            continue;
        const QString title = item.value(QLatin1String("title")).toString().toHtmlEscaped();
        QString html =
            QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta "
                           "charset=\"utf-8\"><title>%1</title>"
                           "<style>body{font-family:sans-serif;max-width:40em;margin:"
                           "2em auto;padding:0 1em;color:#31497C}</style></head>"
                           "<body><h1>%1</h1><p><em>%2</em></p>")
                .arg(title, item.value(QLatin1String("description")).toString().toHtmlEscaped());
        for (const QJsonValue &paragraph : item.value(QLatin1String("body")).toArray())
            html += QStringLiteral("<p>%1</p>").arg(paragraph.toString().toHtmlEscaped());
        html += QStringLiteral("<p><small>A sample headline bundled with Tolvan "
                               "Messenger.</small></p></body></html>\n");
        HttpResponse response;
        response.status = 200;
        response.contentType = "text/html; charset=utf-8";
        response.body = html.toUtf8();
        return response;
    }
    HttpResponse missing;
    missing.status = 404;
    missing.contentType = "text/plain; charset=utf-8";
    missing.body = "Article not found\n";
    return missing;
}

} // namespace tolvan::server
