#pragma once

#include "apicontext.h"

#include <QDate>
#include <QJsonArray>
#include <QObject>

class QNetworkAccessManager;

namespace tolvan::server {

/// The day's top headlines for the news strip of the contact list.
///
/// With TOLVAN_NEWS_URL set (a NewsAPI-style top-headlines address answering `{articles:[...]}`,
/// TOLVAN_NEWS_API_KEY sent as `X-Api-Key`) the headlines come from that provider and are kept
/// for the rest of the (UTC) day; a provider that fails gives the bundled feed for a few minutes
/// before it is asked again. Without one, the bundled feed of the service's own sample headlines
/// is served, its articles readable as small pages under /news/articles/{slug}.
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
    static constexpr int kProviderTimeoutMs = 10000;
    static constexpr qint64 kRetryAfterFailureMs = 5 * 60 * 1000;

    /// The bundled feed for `day`, links under `base`.
    static QJsonArray bundledArticles(const QString &base, const QDate &day);
    /// The articles of a provider reply that can be shown: a title and an http(s) address each,
    /// a picture only when it is an http(s) address; at most kMaxArticles.
    static QJsonArray cleanArticles(const QJsonArray &articles);

private:
    HttpResponse topHeadlines(const ApiRequest &request);
    HttpResponse article(const HttpRequest &request, const QString &slug);
    void fetch();
    void answerWaiting(const QJsonArray &articles);

    QNetworkAccessManager *m_network = nullptr;
    QString m_providerUrl;
    QByteArray m_providerKey;
    QString m_publicBase;
    QDate m_cachedDay;
    QJsonArray m_cached;
    qint64 m_failedAtMs = -1;
    bool m_fetching = false;
    QList<ReplySender> m_waiting;
};

} // namespace tolvan::server
