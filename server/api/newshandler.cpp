/*
 * Serves the headlines of the news strip from one of three sources: RSS/Atom feeds, a JSON
 * provider, or the sample feed bundled in the resources, whose articles are also served as small
 * HTML pages. topHeadlines answers at once from the bundled feed, the cache of the current UTC
 * day, or the bundled feed again while a recent failure is in back-off. Otherwise it defers the
 * reply, queues it in `m_waiting`, and starts a fetch only when `m_fetching` shows none is
 * running. fetch and fetchFeeds both end in settle, which caches a non-empty result for the day or
 * records the failure time, then answers every queued request. Feed documents pass through
 * parseFeed and mergeFeeds, and both paths end in cleanArticles.
 */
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
#include <QXmlStreamReader>

#include <algorithm>
#include <memory>

Q_LOGGING_CATEGORY(lcNews, "tolvan.news")

namespace tolvan::server {

namespace {

// Resource path of the bundled feed, read by bundledFeed.
const QString kBundledFeed = QStringLiteral(":/news/headlines.json");

QJsonObject bundledFeed()
{
    // Read and parsed once, on first use. A missing file or unparsable JSON leaves an empty
    // object, so bundledArticles yields no articles and every article page answers 404.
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
    // Accepts only http/https addresses of at most 2048 characters that have a host and parse in
    // strict mode, so a host-less value such as `http:foo` is refused.
    const QUrl parsed(url, QUrl::StrictMode);
    return url.size() <= 2048 && parsed.isValid() && !parsed.host().isEmpty() &&
           (parsed.scheme() == QLatin1String("https") || parsed.scheme() == QLatin1String("http"));
}

const QString kAtomNamespace = QStringLiteral("http://www.w3.org/2005/Atom");
const QString kMediaNamespace = QStringLiteral("http://search.yahoo.com/mrss/");

// Feeds carry HTML in their text (escaped or in CDATA): the strip shows plain text.
QString plainText(QString text)
{
    // Block-level tags become a space before all tags are dropped, so the words of adjacent blocks
    // do not run together: `<p>a</p><p>b</p>` becomes ` a  b ` and then `a b` after simplified().
    static const QRegularExpression breaks(
        QStringLiteral("<\\s*/?\\s*(p|br|div|li|tr|td|h[1-6])\\b[^>]*>"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    text.replace(breaks, QStringLiteral(" "));
    text.replace(tags, QString());
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&apos;"), QLatin1String("'"));
    // `&amp;` is decoded last, so `&amp;lt;` ends as the text `&lt;` rather than as `<`.
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text.simplified();
}

// RSS dates are RFC 2822 ("Tue, 15 Dec 2026 06:00:00 GMT"), Atom dates RFC 3339.
QDateTime feedDate(const QString &text)
{
    const QString trimmed = text.trimmed();
    // When the first RFC 2822 parse fails, a trailing named zone is rewritten as a numeric offset
    // and the parse is tried again, e.g. `… 06:00:00 GMT` becomes `… 06:00:00 +0000`. ISO 8601 is
    // the last try, for Atom dates; if all three fail, the result is an invalid QDateTime.
    QDateTime date = QDateTime::fromString(trimmed, Qt::RFC2822Date);
    if (!date.isValid()) {
        static const QRegularExpression namedZone(QStringLiteral("\\s+(GMT|UTC|UT|Z)$"));
        QString numeric = trimmed;
        numeric.replace(namedZone, QStringLiteral(" +0000"));
        date = QDateTime::fromString(numeric, Qt::RFC2822Date);
    }
    if (!date.isValid())
        date = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    return date;
}

bool isImageType(const QString &type)
{
    // A MIME prefix test: `image/jpeg` counts, while `text/html` and an empty type do not.
    return type.startsWith(QLatin1String("image/"));
}

} // namespace

NewsHandler::NewsHandler(Services &services, QObject *parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)),
      m_providerUrl(services.config.text(Setting::NewsUrl)),
      m_providerKey(services.config.text(Setting::NewsApiKey).toUtf8()),
      m_publicBase(QStringLiteral("http://127.0.0.1:54321"))
{
    // An address that is not http(s) is cleared, so topHeadlines treats the provider as unset.
    if (!m_providerUrl.isEmpty() && !isWebAddress(m_providerUrl)) {
        qCWarning(lcNews) << "The news url is not an http(s) address; using the bundled feed";
        m_providerUrl.clear();
    }
    // SkipEmptyParts drops the empty parts of `a,,b` but keeps a part that is only blanks, which
    // is why the trimmed entry is checked again. Invalid entries, and valid ones past kMaxFeeds,
    // are logged and dropped.
    for (const QString &entry :
         services.config.text(Setting::NewsFeeds).split(u',', Qt::SkipEmptyParts)) {
        const QString url = entry.trimmed();
        if (url.isEmpty())
            continue;
        if (!isWebAddress(url))
            qCWarning(lcNews).noquote()
                << "Skipping the news feed" << url << "of the news feeds: not an http(s) address";
        else if (m_feedUrls.size() >= kMaxFeeds)
            qCWarning(lcNews).noquote()
                << "Skipping the news feed" << url << "of the news feeds: at most" << kMaxFeeds
                << "feeds are read";
        else
            m_feedUrls.append(url);
    }
}

void NewsHandler::registerRoutes(ApiRoutes &api, Router &router)
{
    api.add("GET", QStringLiteral("/api/news/top-headlines"), ApiRoutes::Access::User,
            [this](const ApiRequest &r) { return topHeadlines(r); });
    // Opened in the system browser, which has no session: the pages are public.
    router.add("GET", QStringLiteral("/news/articles/:slug"),
               [this](const HttpRequest &r, const QStringList &params) {
                   // The first route parameter is the slug that article looks up in the bundled
                   // feed.
                   return article(r, params.value(0));
               });
}

QJsonArray NewsHandler::bundledArticles(const QString &base, const QDate &day)
{
    const QJsonObject feed = bundledFeed();
    const QString source = feed.value(QLatin1String("source")).toString();
    QJsonArray articles;
    // Each article is dated one hour after the previous one: the first three are dated 06:30,
    // 07:30 and 08:30 UTC on `day`.
    int hour = 6;
    for (const QJsonValue &value : feed.value(QLatin1String("articles")).toArray()) {
        const QJsonObject item = value.toObject();
        // Spread over the morning of the day they are served for.
        const QDateTime published(day, QTime(hour++, 30), Qt::UTC);
        // Bundled articles have no picture, and their links point at this service's own article
        // pages under `base`.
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
        // The cap counts only kept articles, so skipped entries do not use up the kMaxArticles
        // places.
        if (out.size() >= kMaxArticles)
            break;
        const QJsonObject item = value.toObject();
        const QString title = item.value(QLatin1String("title")).toString().simplified();
        const QString url = item.value(QLatin1String("url")).toString();
        // An entry needs a title that is not blank after simplified() and an http(s) url; any
        // other entry is dropped.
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
        // `source` and `publishedAt` are added only when present, so articles without them omit
        // the keys instead of holding empty values.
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

// Reads the document as a stream of XML tokens. The first element fixes the kind of feed. The
// fields of the current item are reset at each item or entry start and turned into an article at
// its end element. `open` tracks the enclosing element names, so the feed title can be recognised
// by its parent.
std::optional<QJsonArray> NewsHandler::parseFeed(const QByteArray &document, QString *error)
{
    enum class Kind
    {
        Unknown,
        Rss,
        Atom
    } kind = Kind::Unknown;
    QXmlStreamReader xml(document);
    QString feedTitle;
    QJsonArray items;
    bool inItem = false;
    QString title, link, summary, content, picture;
    QDateTime published, updated;
    QStringList open; // the elements the reader is in, outermost first
    const auto fail = [error](const QString &why) -> std::optional<QJsonArray> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement()) {
            // At the close of an item or entry, the published date is preferred over the updated
            // one and the summary over the content. `publishedAt` is left out when neither date is
            // valid, which makes mergeFeeds sort the article last.
            if (inItem && (kind == Kind::Rss ? xml.name() == u"item" : xml.name() == u"entry")) {
                inItem = false;
                const QDateTime when = published.isValid() ? published : updated;
                QJsonObject article{
                    {QStringLiteral("title"), plainText(title)},
                    {QStringLiteral("description"),
                     plainText(summary.isEmpty() ? content : summary)},
                    {QStringLiteral("url"), link.trimmed()},
                    {QStringLiteral("urlToImage"),
                     picture.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(picture)}};
                if (when.isValid())
                    article.insert(QStringLiteral("publishedAt"),
                                   when.toUTC().toString(Qt::ISODate));
                items.append(article);
            }
            // Pops the element that just ended. Elements read through `text()` were never pushed,
            // because readElementText consumes their end element.
            if (!open.isEmpty())
                open.removeLast();
            continue;
        }
        if (!xml.isStartElement())
            continue;
        const QString name = xml.name().toString();
        const QString space = xml.namespaceUri().toString();
        const QXmlStreamAttributes attributes = xml.attributes();
        // Only the root element reaches this branch: a `<rss>` element in no namespace, or a
        // `<feed>` element in the Atom namespace. Any other root fails at once.
        if (kind == Kind::Unknown) {
            if (name == QLatin1String("rss") && space.isEmpty())
                kind = Kind::Rss;
            else if (name == QLatin1String("feed") && space == kAtomNamespace)
                kind = Kind::Atom;
            else
                return fail(QStringLiteral("not an RSS 2.0 or Atom feed (<%1>)").arg(name));
            open.append(name);
            continue;
        }
        // QStringList::value gives an empty string when `open` is empty.
        const QString parent = open.value(open.size() - 1);
        // RSS 2.0 elements have no namespace and Atom elements use the Atom namespace; anything
        // else, such as media elements, is foreign to the feed.
        const bool own = kind == Kind::Rss ? space.isEmpty() : space == kAtomNamespace;
        if (own && name == (kind == Kind::Rss ? QLatin1String("item") : QLatin1String("entry"))) {
            inItem = true;
            // Clears the fields at each new item so that values from the previous item do not
            // carry over.
            for (QString *field : {&title, &link, &summary, &content, &picture})
                field->clear();
            published = updated = QDateTime();
            open.append(name);
            continue;
        }
        // A picture: an image enclosure, or media:content / media:thumbnail of an image.
        if (inItem && space == kMediaNamespace &&
            (name == QLatin1String("content") || name == QLatin1String("thumbnail"))) {
            const QString medium = attributes.value(QLatin1String("medium")).toString();
            const QString type = attributes.value(QLatin1String("type")).toString();
            const bool image = name == QLatin1String("thumbnail") ||
                               medium == QLatin1String("image") || isImageType(type) ||
                               (medium.isEmpty() && type.isEmpty());
            if (image && picture.isEmpty())
                picture = attributes.value(QLatin1String("url")).toString().trimmed();
            open.append(name);
            continue;
        }
        if (inItem && own && name == QLatin1String("enclosure") && kind == Kind::Rss) {
            if (picture.isEmpty() && isImageType(attributes.value(QLatin1String("type")).toString()))
                picture = attributes.value(QLatin1String("url")).toString().trimmed();
            open.append(name);
            continue;
        }
        // An Atom link with no rel or with rel `alternate` gives the article address, first one
        // first; an image-typed `enclosure` link gives the picture.
        if (inItem && own && name == QLatin1String("link") && kind == Kind::Atom) {
            const QString rel = attributes.value(QLatin1String("rel")).toString();
            const QString href = attributes.value(QLatin1String("href")).toString().trimmed();
            if ((rel.isEmpty() || rel == QLatin1String("alternate")) && link.isEmpty())
                link = href;
            else if (rel == QLatin1String("enclosure") && picture.isEmpty() &&
                     isImageType(attributes.value(QLatin1String("type")).toString()))
                picture = href;
            open.append(name);
            continue;
        }
        // Foreign elements are pushed, so their end element pops them and `open` stays balanced;
        // RSS `content:encoded`, being in a namespace, is skipped here.
        if (!own) {
            open.append(name);
            continue;
        }
        // Text elements are read whole (the reader ends on their end element).
        const auto text = [&xml] {
            return xml.readElementText(QXmlStreamReader::IncludeChildElements);
        };
        // Outside items, only the first title directly under `<channel>` (RSS) or `<feed>` (Atom)
        // is read; every other element is pushed and walked through.
        if (!inItem) {
            const bool feedLevel = kind == Kind::Rss ? parent == QLatin1String("channel")
                                                     : parent == QLatin1String("feed");
            if (feedLevel && name == QLatin1String("title") && feedTitle.isEmpty())
                feedTitle = plainText(text());
            else
                open.append(name);
            continue;
        }
        // The RSS `link` element holds its address as text, while Atom links were handled above
        // through their attributes. Both `description` and `summary` fill `summary`.
        if (name == QLatin1String("title"))
            title = text();
        else if (kind == Kind::Rss && name == QLatin1String("link"))
            link = text();
        else if (name == QLatin1String("description") || name == QLatin1String("summary"))
            summary = text();
        else if (name == QLatin1String("content"))
            content = text();
        else if (name == QLatin1String("pubDate") || name == QLatin1String("published"))
            published = feedDate(text());
        else if (name == QLatin1String("updated"))
            updated = feedDate(text());
        else
            open.append(name);
    }
    // Errors of the reader include a document that ends before its root closes. An empty document
    // leaves the kind unknown and is caught by the next check.
    if (xml.hasError())
        return fail(QStringLiteral("%1 at line %2").arg(xml.errorString()).arg(xml.lineNumber()));
    if (kind == Kind::Unknown)
        return fail(QStringLiteral("not an RSS 2.0 or Atom feed"));
    // The feed's title becomes the source name of every item. Without a title the items have no
    // source, and cleanArticles leaves the key out.
    if (!feedTitle.isEmpty())
        for (qsizetype i = 0; i < items.size(); ++i) {
            QJsonObject item = items.at(i).toObject();
            item.insert(QStringLiteral("source"),
                        QJsonObject{{QStringLiteral("name"), feedTitle}});
            items.replace(i, item);
        }
    return items;
}

QJsonArray NewsHandler::mergeFeeds(const QList<QJsonArray> &feeds)
{
    QList<QJsonObject> all;
    for (const QJsonArray &feed : feeds)
        for (const QJsonValue &item : feed)
            all.append(item.toObject());
    // Dates are all UTC in one form, so their text sorts like the times.
    std::stable_sort(all.begin(), all.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QLatin1String("publishedAt")).toString() >
               b.value(QLatin1String("publishedAt")).toString();
    });
    QJsonArray merged;
    for (const QJsonObject &item : all)
        merged.append(item);
    return cleanArticles(merged);
}

HttpResponse NewsHandler::topHeadlines(const ApiRequest &)
{
    const QDate today = QDateTime::currentDateTimeUtc().date();
    // With neither a provider nor feeds, the bundled feed is always served and no network request
    // is made.
    if (m_providerUrl.isEmpty() && m_feedUrls.isEmpty())
        return reply::ok(
            QJsonObject{{QStringLiteral("articles"), bundledArticles(m_publicBase, today)}});
    // The cache counts only for the UTC day it was filled on, and only when it holds at least one
    // article.
    if (m_cachedDay == today && !m_cached.isEmpty())
        return reply::ok(QJsonObject{{QStringLiteral("articles"), m_cached}});
    // `m_failedAtMs` is -1 when there is no recent failure. Within kRetryAfterFailureMs of a
    // failure, the bundled feed is served without a new fetch.
    if (m_failedAtMs >= 0 &&
        QDateTime::currentMSecsSinceEpoch() - m_failedAtMs < kRetryAfterFailureMs)
        return reply::ok(
            QJsonObject{{QStringLiteral("articles"), bundledArticles(m_publicBase, today)}});
    // Every request is queued, but only the first while `m_fetching` is false starts a fetch; the
    // others are answered when it settles. Feeds take precedence over the provider when both are
    // set.
    return HttpResponse::deferred([this](ReplySender send) {
        m_waiting.append(std::move(send));
        if (m_fetching)
            return;
        if (m_feedUrls.isEmpty())
            fetch();
        else
            fetchFeeds();
    });
}

void NewsHandler::fetch()
{
    // Set before the request goes out, so that requests arriving meanwhile only join the queue.
    m_fetching = true;
    QNetworkRequest request{QUrl(m_providerUrl)};
    if (!m_providerKey.isEmpty())
        request.setRawHeader("X-Api-Key", m_providerKey);
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(kProviderTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // deleteLater, because the reply is still emitting its own `finished` signal.
        reply->deleteLater();
        m_fetching = false;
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
        }
        settle(articles);
    });
}

void NewsHandler::fetchFeeds()
{
    m_fetching = true;
    // Every feed is asked at once; the merge waits for the last answer.
    auto read = std::make_shared<QList<QJsonArray>>();
    // The list and the counter are shared by the finished handlers of all replies; `left` starts
    // at the number of feeds.
    auto left = std::make_shared<qsizetype>(m_feedUrls.size());
    for (const QString &url : std::as_const(m_feedUrls)) {
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("Accept", "application/rss+xml, application/atom+xml, "
                                       "application/xml;q=0.9, text/xml;q=0.8");
        request.setTransferTimeout(kProviderTimeoutMs);
        QNetworkReply *reply = m_network->get(request);
        // An oversized download is aborted. The abort shows up in the finished handler as
        // OperationCanceledError, which is reported as too large.
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
            if (received > kMaxFeedBytes)
                reply->abort();
        });
        connect(reply, &QNetworkReply::finished, this, [this, reply, url, read, left] {
            reply->deleteLater();
            QString error;
            std::optional<QJsonArray> items;
            // A network or parse failure only skips that feed with a log line; the counter is
            // still decremented below.
            if (reply->error() != QNetworkReply::NoError)
                error = reply->error() == QNetworkReply::OperationCanceledError
                            ? QStringLiteral("larger than %1 bytes").arg(kMaxFeedBytes)
                            : reply->errorString();
            else
                items = parseFeed(reply->readAll(), &error);
            if (items)
                read->append(*items);
            else
                qCWarning(lcNews).noquote() << "Skipping the news feed" << url + ":" << error;
            // Every reply decrements the counter, failures included, so the merge runs once, after
            // the last answer. Items are appended in the order the replies arrive.
            if (--*left > 0)
                return;
            m_fetching = false;
            const QJsonArray articles = mergeFeeds(*read);
            if (articles.isEmpty())
                qCWarning(lcNews) << "The news feeds gave no headlines; serving the bundled feed";
            settle(articles);
        });
    }
}

void NewsHandler::settle(const QJsonArray &articles)
{
    const QDate today = QDateTime::currentDateTimeUtc().date();
    // An empty result sets the failure time and answers with the bundled feed, leaving any earlier
    // cache in place.
    if (articles.isEmpty()) {
        m_failedAtMs = QDateTime::currentMSecsSinceEpoch();
        answerWaiting(bundledArticles(m_publicBase, today));
        return;
    }
    // A success clears the back-off and replaces the cache with the articles for today.
    m_failedAtMs = -1;
    m_cachedDay = today;
    m_cached = articles;
    answerWaiting(articles);
}

void NewsHandler::answerWaiting(const QJsonArray &articles)
{
    // The queue is emptied before any reply is sent, so requests that arrive later start a new
    // queue.
    const QList<ReplySender> waiting = std::exchange(m_waiting, {});
    for (const ReplySender &send : waiting)
        send(reply::ok(QJsonObject{{QStringLiteral("articles"), articles}}));
}

// The pages come only from the bundled feed, whichever source topHeadlines uses, and the slug is
// found by a linear scan.
HttpResponse NewsHandler::article(const HttpRequest &, const QString &slug)
{
    for (const QJsonValue &value : bundledFeed().value(QLatin1String("articles")).toArray()) {
        const QJsonObject item = value.toObject();
        if (item.value(QLatin1String("slug")).toString() != slug)
            continue;
        // Feed text is HTML-escaped before it goes into the page; the title fills both `<title>`
        // and `<h1>` through the repeated `%1`.
        const QString title = item.value(QLatin1String("title")).toString().toHtmlEscaped();
        QString html =
            QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta "
                           "charset=\"utf-8\"><title>%1</title>"
                           "<style>body{font-family:sans-serif;max-width:40em;margin:"
                           "2em auto;padding:0 1em;color:#31497C}</style></head>"
                           "<body><h1>%1</h1><p><em>%2</em></p>")
                .arg(title, item.value(QLatin1String("description")).toString().toHtmlEscaped());
        // Each string of the item's `body` array becomes its own escaped paragraph.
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
    // An unknown slug gets a plain-text 404.
    HttpResponse missing;
    missing.status = 404;
    missing.contentType = "text/plain; charset=utf-8";
    missing.body = "Article not found\n";
    return missing;
}

} // namespace tolvan::server
