#pragma once

#include "apicontext.h"

#include <QDate>
#include <QJsonArray>
#include <QObject>
#include <QStringList>

#include <optional>

class QNetworkAccessManager;

namespace tolvan::server {

/// The day's top headlines for the news strip of the contact list.
///
/// With TOLVAN_NEWS_URL set (a NewsAPI-style top-headlines address answering `{articles:[...]}`,
/// TOLVAN_NEWS_API_KEY sent as `X-Api-Key`) the headlines come from that provider and are kept
/// for the rest of the (UTC) day; a provider that fails gives the bundled feed for a few minutes
/// before it is asked again. Without one, the bundled feed of the service's own sample headlines
/// is served, its articles readable as small pages under /news/articles/{slug}.
///
/// With TOLVAN_NEWS_FEEDS set (comma-separated http(s) addresses of RSS 2.0 or Atom feeds) the
/// headlines come from those feeds instead, merged newest first and kept the same way; a feed
/// that fails or cannot be read is skipped with a log line, and when none gives a headline the
/// bundled feed stands in for a few minutes.
class NewsHandler : public QObject
{
    Q_OBJECT
public:
    explicit NewsHandler(Services &services, QObject *parent = nullptr);
    void registerRoutes(ApiRoutes &api, Router &router);
    /// The address the service is reached at (`http://127.0.0.1:54321`), for the bundled
    /// articles' links.
    void setPublicBase(const QString &base) { m_publicBase = base; }

    static constexpr int kMaxArticles = 20;
    static constexpr int kMaxFeeds = 20;
    static constexpr qint64 kMaxFeedBytes = 8 << 20;
    static constexpr int kProviderTimeoutMs = 10000;
    static constexpr qint64 kRetryAfterFailureMs = 5 * 60 * 1000;

    /// The bundled feed for `day`, links under `base`.
    static QJsonArray bundledArticles(const QString &base, const QDate &day);
    /// The articles of a provider reply that can be shown: a title and an http(s) address each,
    /// a picture only when it is an http(s) address; at most kMaxArticles.
    static QJsonArray cleanArticles(const QJsonArray &articles);
    /// The items of an RSS 2.0 or Atom document as articles of the provider's shape (title,
    /// description as plain text, url, urlToImage from an image enclosure or media:content,
    /// source, publishedAt in UTC); nullopt with `error` set when the document is malformed or
    /// neither kind of feed.
    static std::optional<QJsonArray> parseFeed(const QByteArray &document, QString *error);
    /// Articles of several feeds, newest first (undated ones last), cleaned.
    static QJsonArray mergeFeeds(const QList<QJsonArray> &feeds);

private:
    HttpResponse topHeadlines(const ApiRequest &request);
    HttpResponse article(const HttpRequest &request, const QString &slug);
    void fetch();
    void fetchFeeds();
    /// Answers the waiting requests with `articles` and keeps them for the day, or, when there
    /// are none, with the bundled feed for kRetryAfterFailureMs.
    void settle(const QJsonArray &articles);
    void answerWaiting(const QJsonArray &articles);

    QNetworkAccessManager *m_network = nullptr;
    QString m_providerUrl;
    QStringList m_feedUrls;
    QByteArray m_providerKey;
    QString m_publicBase;
    QDate m_cachedDay;
    QJsonArray m_cached;
    qint64 m_failedAtMs = -1;
    bool m_fetching = false;
    QList<ReplySender> m_waiting;
};

} // namespace tolvan::server
