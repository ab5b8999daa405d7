// Top headlines: the bundled feed and its article pages, and a configured provider whose
// headlines are cleaned and kept for the day, with the bundled feed while it fails.

#include "api/newshandler.h"
#include "fakehttpserver.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QTest>

using namespace testsupport;

class NewsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestServer> ts;
    std::unique_ptr<FakeHttpServer> provider;
    User alice;

    Client &c() { return *ts->client; }
    QJsonArray headlines()
    {
        const Reply r = c().get("/api/news/top-headlines", alice.token);
        return r.status == 200 && r.success() ? r.data().value("articles").toArray() : QJsonArray();
    }

private slots:
    void init()
    {
        if (QByteArray(QTest::currentTestFunction()).startsWith("provider")) {
            provider = std::make_unique<FakeHttpServer>();
            provider->contentType = "application/json";
            qputenv("TOLVAN_NEWS_URL", provider->url("/v2/top-headlines?country=se").toUtf8());
            qputenv("TOLVAN_NEWS_API_KEY", "news-key");
        }
        ts = std::make_unique<TestServer>();
        TOLVAN_START_SERVER(*ts);
        alice = ts->registerUser("alice");
    }
    void cleanup()
    {
        ts.reset();
        provider.reset();
        qunsetenv("TOLVAN_NEWS_URL");
        qunsetenv("TOLVAN_NEWS_API_KEY");
    }

    void bundledFeedByDefault()
    {
        QCOMPARE(c().get("/api/news/top-headlines").status, 401);
        const QJsonArray articles = headlines();
        QVERIFY(articles.size() >= 5);
        const QString today = QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
        QSet<QString> titles;
        for (const auto &value : articles) {
            const QJsonObject article = value.toObject();
            QVERIFY(!article.value("title").toString().isEmpty());
            QVERIFY(!article.value("description").toString().isEmpty());
            QVERIFY(article.contains("urlToImage"));
            QVERIFY(article.value("publishedAt").toString().startsWith(today));
            titles.insert(article.value("title").toString());
            // Each article opens as a page of the service itself.
            const QString url = article.value("url").toString();
            const QString prefix =
                QStringLiteral("http://127.0.0.1:%1/news/articles/").arg(ts->server->port());
            QVERIFY2(url.startsWith(prefix), qPrintable(url));
            const Reply page = c().get(url.mid(prefix.size() - QString("/news/articles/").size()));
            QCOMPARE(page.status, 200);
            QVERIFY(page.raw.contains(article.value("title").toString().toHtmlEscaped().toUtf8()));
        }
        QCOMPARE(titles.size(), articles.size());
        QCOMPARE(c().get("/news/articles/no-such-story").status, 404);
    }

    void providerHeadlinesAreCleanedAndKeptForTheDay()
    {
        const QJsonArray offered{
            QJsonObject{{"title", "  Kept   story "},
                        {"description", "Told well."},
                        {"url", "https://news.example/a"},
                        {"urlToImage", "https://news.example/a.jpg"},
                        {"source", QJsonObject{{"name", "Example"}}},
                        {"publishedAt", "2026-01-01T08:00:00Z"}},
            QJsonObject{{"title", "No address"}, {"url", ""}},
            QJsonObject{{"title", "Script address"}, {"url", "javascript:void(0)"}},
            QJsonObject{{"title", ""}, {"url", "https://news.example/untitled"}},
            QJsonObject{{"title", "Odd picture"},
                        {"url", "http://news.example/b"},
                        {"urlToImage", "file:///etc/passwd"}}};
        provider->body =
            QJsonDocument(QJsonObject{{"status", "ok"}, {"articles", offered}}).toJson();
        const QJsonArray articles = headlines();
        QCOMPARE(articles.size(), 2);
        QCOMPARE(articles[0].toObject().value("title").toString(), QString("Kept story"));
        QCOMPARE(articles[0].toObject().value("urlToImage").toString(),
                 QString("https://news.example/a.jpg"));
        QCOMPARE(articles[1].toObject().value("url").toString(), QString("http://news.example/b"));
        QVERIFY(articles[1].toObject().value("urlToImage").isNull());
        QCOMPARE(provider->paths.first(), QByteArray("/v2/top-headlines?country=se"));
        QCOMPARE(provider->requestHeaders.first().value("x-api-key"), QByteArray("news-key"));

        // The same day's requests are answered from the cache.
        provider->body = R"({"articles":[{"title":"Later","url":"https://news.example/c"}]})";
        QCOMPARE(headlines(), articles);
        QCOMPARE(provider->paths.size(), 1);
    }

    void providerFailureGivesTheBundledFeed()
    {
        provider->status = 500;
        provider->body = R"({"status":"error"})";
        const QJsonArray articles = headlines();
        QVERIFY(articles.size() >= 5);
        QVERIFY(articles[0].toObject().value("url").toString().contains("/news/articles/"));
        // Not asked again at once.
        QCOMPARE(headlines().size(), articles.size());
        QCOMPARE(provider->paths.size(), 1);
    }
};

QTEST_MAIN(NewsTest)
#include "tst_news.moc"
