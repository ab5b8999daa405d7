// Top headlines: the bundled feed and its article pages, a configured provider whose headlines
// are cleaned and kept for the day, with the bundled feed while it fails, and RSS and Atom feeds
// merged newest first, the broken ones skipped.

#include "api/newshandler.h"
#include "fakehttpserver.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

using namespace testsupport;

// Exercises the top-headlines endpoint of a TestServer under three setups chosen by test name: no
// news configuration, a JSON provider served by FakeHttpServer, and a list of feed addresses
// served by the same fake. init sets the environment and the expected warnings before the server
// starts, and cleanup stops server and fake and clears the variables, so every test starts from
// the bundled feed. Tests compare the endpoint's articles with what the fake offered and count the
// fake's requests to show that results are kept. Feed parsing is also checked directly through
// NewsHandler::parseFeed.
class NewsTest : public QObject
{
    Q_OBJECT

private:
    // Created in init for every test and destroyed first in cleanup.
    std::unique_ptr<TestServer> ts;
    // This exists only for tests whose names start with provider or feeds; for the others it stays
    // null.
    std::unique_ptr<FakeHttpServer> provider;
    // Registered in init; its token authorises every headlines request.
    User alice;

    // This is only valid between init and cleanup, while ts holds a started server.
    Client &c() { return *ts->client; }
    // Reads a fixture from the directory fixed at build time by FEEDS_DIR; a missing fixture
    // aborts the run through qFatal instead of giving a test an empty document.
    static QByteArray feedFile(const QString &name)
    {
        QFile file(QStringLiteral(FEEDS_DIR "/") + name);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("Missing feed file %s", qPrintable(file.fileName()));
        return file.readAll();
    }
    // Any refusal or non-200 reply gives an empty array, so a failing endpoint shows up as a wrong
    // count or comparison.
    QJsonArray headlines()
    {
        const Reply r = c().get("/api/news/top-headlines", alice.token);
        return r.status == 200 && r.success() ? r.data().value("articles").toArray() : QJsonArray();
    }

private slots:
    void init()
    {
        // The test name's prefix picks the setup, so a new provider or feeds test inherits it
        // without further code.
        if (QByteArray(QTest::currentTestFunction()).startsWith("provider")) {
            provider = std::make_unique<FakeHttpServer>();
            provider->contentType = "application/json";
            // The provider address carries its own query, and the provider test checks that the
            // fake saw exactly this path.
            qputenv("TOLVAN_NEWS_URL", provider->url("/v2/top-headlines?country=se").toUtf8());
            qputenv("TOLVAN_NEWS_API_KEY", "news-key");
        }
        if (QByteArray(QTest::currentTestFunction()).startsWith("feeds")) {
            provider = std::make_unique<FakeHttpServer>();
            provider->contentType = "application/xml";
            // Only four paths get bodies; /missing.xml has none, so it is one of the feeds the
            // service must skip.
            for (const char *name : {"rss.xml", "atom.xml", "broken.xml", "notafeed.html"})
                provider->bodies.insert(QByteArray("/") + name, feedFile(name));
            QStringList feeds;
            for (const char *path : {"/rss.xml", "/broken.xml", "/atom.xml", "/notafeed.html",
                                     "/missing.xml"})
                feeds << provider->url(path);
            // A non-http address is refused without any request, which is why the fake records
            // five requests, not six, in the feed tests.
            feeds << "file:///etc/passwd";
            // Joined with spaces around the commas, so each entry has to be trimmed when the list
            // is read.
            qputenv("TOLVAN_NEWS_FEEDS", feeds.join(" , ").toUtf8());
            // Registered before the server is built and started, ahead of anything that could log
            // it.
            QTest::ignoreMessage(
                QtWarningMsg,
                "Skipping the news feed file:///etc/passwd of the news feeds: not an http(s) "
                "address");
        }
        // The server is made only after the environment is in place; cleanup clears it only after
        // the server is gone.
        ts = std::make_unique<TestServer>();
        TOLVAN_START_SERVER(*ts);
        alice = ts->registerUser("alice");
    }
    void cleanup()
    {
        // The server is destroyed before the fake provider, and the variables are cleared so the
        // next test's server starts without them.
        ts.reset();
        provider.reset();
        qunsetenv("TOLVAN_NEWS_URL");
        qunsetenv("TOLVAN_NEWS_API_KEY");
        qunsetenv("TOLVAN_NEWS_FEEDS");
    }

    void bundledFeedByDefault()
    {
        // Without a token the endpoint answers 401.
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
            // Bundled articles are dated today, so publishedAt must begin with today's ISO date in
            // UTC.
            QVERIFY(article.value("publishedAt").toString().startsWith(today));
            titles.insert(article.value("title").toString());
            // Each article opens as a page of the service itself.
            const QString url = article.value("url").toString();
            // Each article address points at this server's own /news/articles/ route on the
            // loopback address and the test port.
            const QString prefix =
                QStringLiteral("http://127.0.0.1:%1/news/articles/").arg(ts->server->port());
            QVERIFY2(url.startsWith(prefix), qPrintable(url));
            const Reply page = c().get(url.mid(prefix.size() - QString("/news/articles/").size()));
            QCOMPARE(page.status, 200);
            // The page must show the title HTML-escaped, so a title with & appears as &amp;.
            QVERIFY(page.raw.contains(article.value("title").toString().toHtmlEscaped().toUtf8()));
        }
        // No two bundled articles share a title.
        QCOMPARE(titles.size(), articles.size());
        // An unknown article slug gives 404.
        QCOMPARE(c().get("/news/articles/no-such-story").status, 404);
    }

    void providerHeadlinesAreCleanedAndKeptForTheDay()
    {
        // Five articles are offered and two survive. The first is kept with its whitespace trimmed
        // and collapsed, and the last keeps its http address but loses its file: picture. An empty
        // address, a javascript: address and an empty title each drop their article.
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
        // A refused picture is served as null.
        QVERIFY(articles[1].toObject().value("urlToImage").isNull());
        // The fake records each request, so the path and the x-api-key header show exactly what
        // the service sent.
        QCOMPARE(provider->paths.first(), QByteArray("/v2/top-headlines?country=se"));
        QCOMPARE(provider->requestHeaders.first().value("x-api-key"), QByteArray("news-key"));

        // The same day's requests are answered from the cache.
        provider->body = R"({"articles":[{"title":"Later","url":"https://news.example/c"}]})";
        QCOMPARE(headlines(), articles);
        // One recorded request after two calls shows the second call never reached the provider.
        QCOMPARE(provider->paths.size(), 1);
    }

    void providerFailureGivesTheBundledFeed()
    {
        // A 500 leads to the bundled articles, recognisable by their local /news/articles/
        // addresses.
        provider->status = 500;
        provider->body = R"({"status":"error"})";
        const QJsonArray articles = headlines();
        QVERIFY(articles.size() >= 5);
        QVERIFY(articles[0].toObject().value("url").toString().contains("/news/articles/"));
        // Not asked again at once.
        QCOMPARE(headlines().size(), articles.size());
        QCOMPARE(provider->paths.size(), 1);
    }

    // Each format read alone: titles and descriptions as plain text, the article's address, a
    // picture only from an image, the feed's own name, dates in UTC.
    void feedFormats_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("expected"); // title|description|url|picture|source|date
        // parseFeed keeps document order and does not filter addresses: the javascript: link
        // survives here and is dropped only by the service, as feedsAreMergedNewestFirst shows.
        // Missing fields come back as empty strings, as with the undated notice's description,
        // picture and date.
        QTest::newRow("rss") << "rss.xml"
                             << QStringList{
                                    "Ferry & tram timetables change|New times from Monday.|"
                                    "https://gazette.example/ferry|https://gazette.example/"
                                    "ferry.jpg|Harbour Gazette|2026-12-14T09:00:00Z",
                                    "Library opens late|Until nine on Thursdays.|https://"
                                    "gazette.example/library|https://gazette.example/library.png|"
                                    "Harbour Gazette|2026-12-15T06:30:00Z",
                                    "Undated notice||https://gazette.example/notice||Harbour "
                                    "Gazette|",
                                    "Script link||javascript:alert(1)||Harbour Gazette|"
                                    "2026-12-15T08:00:00Z"};
        QTest::newRow("atom") << "atom.xml"
                              << QStringList{
                                     "Snow expected|Twenty centimetres by the evening.|https://"
                                     "valley.example/snow|https://valley.example/snow.webp|Valley "
                                     "Weekly|2026-12-15T06:45:00Z",
                                     "Bridge repaired|Open to cars again.|https://valley.example/"
                                     "bridge|https://valley.example/bridge.jpg|Valley Weekly|"
                                     "2026-12-14T12:00:00Z"};
    }
    void feedFormats()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, expected);
        QString error;
        // The result tests as a bool and dereferences to the items, and error is filled in when
        // the document is refused.
        const auto items = tolvan::server::NewsHandler::parseFeed(feedFile(file), &error);
        QVERIFY2(items, qPrintable(error));
        QStringList got;
        for (const auto &value : *items) {
            const QJsonObject item = value.toObject();
            got << QStringList{item.value("title").toString(),
                               item.value("description").toString(),
                               item.value("url").toString(),
                               item.value("urlToImage").toString(),
                               item.value("source").toObject().value("name").toString(),
                               item.value("publishedAt").toString()}
                       .join('|');
        }
        // Items are compared as joined lines so that a mismatch prints the whole feed.
        QCOMPARE(got, expected);
    }

    void feedsThatCannotBeReadAreRefused_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("cut off") << feedFile("broken.xml");
        QTest::newRow("html page") << feedFile("notafeed.html");
        QTest::newRow("empty") << QByteArray();
        // An Atom root without the Atom namespace is not accepted.
        QTest::newRow("atom without its namespace") << QByteArray("<feed><entry/></feed>");
        QTest::newRow("json") << QByteArray(R"({"articles":[]})");
    }
    void feedsThatCannotBeReadAreRefused()
    {
        QFETCH(QByteArray, document);
        QString error;
        QVERIFY(!tolvan::server::NewsHandler::parseFeed(document, &error));
        // Every refusal must explain itself through the error string.
        QVERIFY(!error.isEmpty());
    }

    // Through the service: every good feed merged newest first (the undated last), the broken,
    // missing and foreign ones skipped with a line each, the result kept for the day.
    void feedsAreMergedNewestFirst()
    {
        // One warning is expected per unreadable feed, matched on the fake's address with any
        // port. broken.xml is cut off, notafeed.html is not a feed, and missing.xml has no body on
        // the fake.
        for (const char *path : {"broken.xml", "notafeed.html", "missing.xml"})
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Skipping the news feed "
                                                                   "http://127\\.0\\.0\\.1:\\d+/") +
                                                    QRegularExpression::escape(path) + ": "));
        const QJsonArray articles = headlines();
        QStringList titles;
        for (const auto &value : articles)
            titles << value.toObject().value("title").toString();
        // Newest first across both feeds: Snow (06:45) and Library (06:30) of the later day, then
        // Bridge (12:00) and Ferry (09:00) of the earlier day, then the undated notice. The RSS
        // fixture's javascript: link is absent even though parseFeed returns it.
        QCOMPARE(titles, QStringList({"Snow expected", "Library opens late", "Bridge repaired",
                                      "Ferry & tram timetables change", "Undated notice"}));
        QCOMPARE(articles[0].toObject().value("urlToImage").toString(),
                 QString("https://valley.example/snow.webp"));
        // The undated notice has no picture, so its urlToImage is null.
        QVERIFY(articles[4].toObject().value("urlToImage").isNull());
        // Five http feeds make five requests, the three failing ones included; the file: address
        // is never requested.
        QCOMPARE(provider->paths.size(), 5);

        // Kept for the day: the feeds are not asked again.
        QCOMPARE(headlines(), articles);
        QCOMPARE(provider->paths.size(), 5);
    }

    void feedsThatAllFailGiveTheBundledFeed()
    {
        // Only /rss.xml has a body, and it is the cut-off document, so all five http feeds fail;
        // /other is not one of the configured paths.
        provider->bodies = {{"/rss.xml", feedFile("broken.xml")}, {"/other", "x"}};
        // Each of these five covers one failing http feed; the file: warning was already
        // registered in init.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Skipping the news feed "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Skipping the news feed "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Skipping the news feed "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Skipping the news feed "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Skipping the news feed "));
        // After the five failures, one summary warning is logged and the bundled feed is served.
        QTest::ignoreMessage(QtWarningMsg,
                             "The news feeds gave no headlines; serving the bundled feed");
        const QJsonArray articles = headlines();
        QVERIFY(articles.size() >= 5);
        QVERIFY(articles[0].toObject().value("url").toString().contains("/news/articles/"));
        QCOMPARE(headlines().size(), articles.size());
        // Two calls and still five requests, so the fallback is kept as well.
        QCOMPARE(provider->paths.size(), 5);
    }
};

QTEST_MAIN(NewsTest)
#include "tst_news.moc"
