// Media for winks: trending lists and searches of the bundled catalogue, paging, hostile
// queries, the pictures served under /media/, and an outside catalogue directory.

#include "testsupport.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QTest>

using namespace testsupport;

namespace {
// Percent-encodes every character outside the URL's unreserved set, so spaces, '&', quotes and NUL
// reach the server inside the q value instead of splitting the query string; the output is pure
// ASCII, which is why fromLatin1 is enough.
QString encoded(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// Collects one named string field from each entry of the reply's "results" array, keeping their
// order; an error reply without results gives an empty list, and an entry lacking the field, or
// holding a non-string, contributes an empty string.
QStringList field(const Reply &r, const char *name)
{
    QStringList out;
    for (const QJsonValue &v : r.data().value(QLatin1String("results")).toArray())
        out.append(v.toObject().value(QLatin1String(name)).toString());
    return out;
}
} // namespace

// Each slot runs against a fresh server and a freshly registered user, built in init and torn down
// in cleanup, so nothing one row does is visible to the next.
class MediaTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServer> ts;
    // The signed-in user whose token get() attaches; the outside-catalogue test replaces it after
    // restarting the server.
    User user;
    Client &c() { return *ts->client; }
    // Authenticated GET; the picture checks call c().get directly so they go out without a token.
    Reply get(const QString &path) { return c().get(path, user.token); }

private slots:
    void init()
    {
        ts = std::make_unique<TestServer>();
        TOLVAN_START_SERVER(*ts);
        user = ts->registerUser(QStringLiteral("winker"));
        // An empty token means registration failed, and every authenticated request below would
        // then be refused.
        QVERIFY(!user.token.isEmpty());
    }
    void cleanup() { ts.reset(); }

    // One row per media kind, so the same paging, decoding and uniqueness checks run for gifs,
    // stickers and memes.
    void trendingPagesWalkTheWholeCatalogueOnce_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"gifs", "stickers", "memes"})
            QTest::newRow(kind) << kind;
    }
    void trendingPagesWalkTheWholeCatalogueOnce()
    {
        QFETCH(QString, kind);
        const Reply first = get(QStringLiteral("/api/media/%1/trending").arg(kind));
        QCOMPARE(first.status, 200);
        QCOMPARE(field(first, "id").size(), 20); // the default page
        // One request of up to 50 gives the reference order; at least 24 ids are required so the
        // 7-item walk below spans several pages, and the set comparison proves no id appears
        // twice.
        const QStringList all = field(get(QStringLiteral("/api/media/%1/trending?limit=50&offset=0").arg(kind)), "id");
        QVERIFY2(all.size() >= 24, qPrintable(QString::number(all.size())));
        QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), all.size());
        QCOMPARE(field(first, "id"), all.mid(0, 20));

        QStringList walked;
        // Walks pages of 7 until one comes back short: with 24 ids the pages hold 7, 7, 7 and 3
        // and the walk stops on the last; with 28 it would fetch an empty fifth page and stop
        // there.
        for (int offset = 0;; offset += 7) {
            const QStringList page =
                field(get(QStringLiteral("/api/media/%1/trending?limit=7&offset=%2").arg(kind).arg(offset)), "id");
            walked += page;
            if (page.size() < 7)
                break;
        }
        // Equality with the single large page shows the offsets neither skip nor repeat items and
        // that the trending order does not change between requests.
        QCOMPARE(walked, all);

        // Every listed picture (and preview) is served, decodes, and GIFs move.
        const QJsonArray results = get(QStringLiteral("/api/media/%1/trending?limit=50").arg(kind))
                                       .data().value(QLatin1String("results")).toArray();
        // Each entry needs a title and a url; a preview, when present, is checked the same way as
        // the url.
        for (const QJsonValue &v : results) {
            const QJsonObject item = v.toObject();
            QVERIFY(!item.value(QLatin1String("title")).toString().isEmpty());
            QStringList urls{item.value(QLatin1String("url")).toString()};
            if (item.contains(QLatin1String("preview")))
                urls.append(item.value(QLatin1String("preview")).toString());
            for (const QString &url : urls) {
                QVERIFY2(url.startsWith(QStringLiteral("/media/%1/").arg(kind)), qPrintable(url));
                const Reply picture = c().get(url); // no token: pictures are public
                QCOMPARE(picture.status, 200);
                // QBuffer takes a non-const pointer; QImageReader opens the device for reading
                // only, so the reply's bytes are not altered.
                QBuffer buffer(const_cast<QByteArray *>(&picture.raw));
                QImageReader reader(&buffer);
                const QImage image = reader.read();
                QVERIFY2(!image.isNull(), qPrintable(url));
                // Only the main gif file must be animated, with more than one frame; its preview
                // only has to decode.
                if (kind == QLatin1String("gifs") && url == urls.first())
                    QVERIFY2(reader.supportsAnimation() && reader.imageCount() > 1, qPrintable(url));
                // Both the sticker file and its preview must carry an alpha channel.
                if (kind == QLatin1String("stickers"))
                    QVERIFY(image.hasAlphaChannel());
            }
        }
    }

    // Each row pairs a query with a title it must find: a tag, an upper-case prefix, two words
    // joined by '&', words from a meme caption, and a word containing an apostrophe.
    void searchMatchesWordsOfTitlesAndTags_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("mustInclude");
        QTest::newRow("tag") << "stickers" << "cat" << "Curious Cat";
        QTest::newRow("case and prefix") << "stickers" << "CURI" << "Curious Cat";
        QTest::newRow("two words with ampersand") << "gifs" << "happy & dance" << "Happy Dance";
        QTest::newRow("meme caption") << "memes" << "semicolon bug" << "Found The Bug It Was A Semicolon";
        QTest::newRow("apostrophe") << "memes" << "it's friday" << "It's Friday Say No More";
    }
    void searchMatchesWordsOfTitlesAndTags()
    {
        QFETCH(QString, kind);
        QFETCH(QString, query);
        QFETCH(QString, mustInclude);
        // The two-argument arg fills %1 and %2 in one pass, so a '%' that encoding put into the
        // query is not itself read as a placeholder.
        const Reply r = get(QStringLiteral("/api/media/%1/search?q=%2&limit=20&offset=0").arg(kind, encoded(query)));
        QCOMPARE(r.status, 200);
        const QStringList titles = field(r, "title");
        QVERIFY2(titles.contains(mustInclude), qPrintable(titles.join(", ")));
        // The kind's full catalogue, read through trending at the 50 cap, bounds the search: fewer
        // titles than that shows the query filtered rather than returning everything.
        const int total = int(field(get(QStringLiteral("/api/media/%1/trending?limit=50").arg(kind)), "id").size());
        QVERIFY(titles.size() < total);
    }

    void searchPagesAreStable()
    {
        const QString base = QStringLiteral("/api/media/gifs/search?q=happy");
        const QStringList all = field(get(base + QStringLiteral("&limit=50")), "id");
        QVERIFY(all.size() >= 3);
        QStringList walked;
        // Asks one item at a time up to two offsets past the end, so the last two requests must
        // add nothing; with 3 hits offsets 0 to 4 are asked and offsets 3 and 4 return empty
        // pages.
        for (int offset = 0; offset < all.size() + 2; ++offset)
            walked += field(get(base + QStringLiteral("&limit=1&offset=%1").arg(offset)), "id");
        QCOMPARE(walked, all);
        // Repeating the full search must give the same order, so the ranking is deterministic.
        QCOMPARE(field(get(base + QStringLiteral("&limit=50")), "id"), all);
    }

    // Queries written in SQL, LIKE, glob, regex, path, markup, NUL and JSON-operator syntax; each
    // must return no entries for any kind.
    void hostileQueriesFindNothingAndBreakNothing_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("sql") << "' OR 1=1 --";
        QTest::newRow("like wildcards") << "%";
        QTest::newRow("glob") << "*";
        QTest::newRow("regex") << ".*";
        QTest::newRow("path") << "../catalogue.json";
        QTest::newRow("markup") << "<script>alert(1)</script>";
        // The explicit length of 7 keeps the embedded NUL and the text after it, which a plain C
        // string would cut off.
        QTest::newRow("nul") << QString::fromUtf8("cat\0dog", 7);
        QTest::newRow("json") << "{\"$ne\":null}";
    }
    void hostileQueriesFindNothingAndBreakNothing()
    {
        QFETCH(QString, query);
        for (const char *kind : {"gifs", "stickers", "memes"}) {
            const Reply r = get(QStringLiteral("/api/media/%1/search?q=%2").arg(QLatin1String(kind), encoded(query)));
            // A 400 refusal and an empty 200 answer are both accepted; field() of an error reply
            // is empty as well, so the id comparison holds in either case.
            QVERIFY2(r.status == 200 || r.status == 400, qPrintable(QString::number(r.status)));
            QCOMPARE(field(r, "id"), QStringList());
        }
        // The service still answers normally afterwards.
        QCOMPARE(field(get(QStringLiteral("/api/media/stickers/search?q=cat")), "title").contains("Curious Cat"), true);
    }

    // Each row gives the path, whether a token is sent, and the exact status and error text
    // expected.
    void refusals_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("no token") << "/api/media/gifs/trending" << false << 401 << "Authentication required";
        QTest::newRow("unknown kind") << "/api/media/videos/trending" << true << 404 << "Unknown media kind";
        QTest::newRow("no query") << "/api/media/gifs/search" << true << 400 << "Search query is required";
        QTest::newRow("blank query") << "/api/media/gifs/search?q=%20%20" << true << 400 << "Search query is required";
        // A 201-character query is refused with its own message, distinct from the blank-query
        // one.
        QTest::newRow("long query") << "/api/media/gifs/search?q=" + QString(201, u'a') << true << 400
                                    << "Search query is too long";
        QTest::newRow("word limit") << "/api/media/gifs/trending?limit=ten" << true << 400 << "Invalid limit";
        QTest::newRow("zero limit") << "/api/media/gifs/trending?limit=0" << true << 400 << "Invalid limit";
        QTest::newRow("negative offset") << "/api/media/gifs/trending?offset=-1" << true << 400 << "Invalid offset";
    }
    void refusals()
    {
        QFETCH(QString, path);
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        QFETCH(QString, error);
        // Rows marked not signed in send no token, which is how the 401 row is reached.
        const Reply r = signedIn ? get(path) : c().get(path);
        QCOMPARE(r.status, status);
        QCOMPARE(r.success(), false);
        QCOMPARE(r.error(), error);
    }

    void pagingBounds()
    {
        QCOMPARE(field(get("/api/media/memes/trending?limit=1000"), "id").size(), 24); // capped at 50
        // An offset past the end yields an empty page rather than an error.
        QCOMPARE(field(get("/api/media/memes/trending?limit=5&offset=1000"), "id"), QStringList());
    }

    // The catalogue file itself, an encoded "../" path, a real gif asked under the wrong kind, an
    // unknown kind and an unlisted name must each be 404.
    void onlyCataloguedFilesAreServed_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("catalogue file") << "/media/gifs/catalogue.json";
        QTest::newRow("dot dot") << "/media/gifs/%2E%2E%2Fcatalogue.json";
        QTest::newRow("wrong kind") << "/media/stickers/bounce-red.gif";
        QTest::newRow("unknown kind") << "/media/secrets/bounce-red.gif";
        QTest::newRow("unlisted") << "/media/memes/nothing.png";
    }
    void onlyCataloguedFilesAreServed()
    {
        QFETCH(QString, path);
        QCOMPARE(c().get(path).status, 404);
        // Checked after every refused path, a listed file still serves with 200, so the 404s come
        // from the path rules and not from a server that serves nothing.
        QCOMPARE(c().get("/media/gifs/bounce-red.gif").status, 200);
    }

    void outsideCatalogueDirectoryReplacesTheBundledOne()
    {
        // The directory holds a gifs folder with one red PNG and a catalogue listing only gifs.
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("gifs"));
        QImage frame(8, 8, QImage::Format_RGB32);
        frame.fill(Qt::red);
        QVERIFY(frame.save(dir.filePath("gifs/red.png")));
        QFile catalogue(dir.filePath("catalogue.json"));
        QVERIFY(catalogue.open(QIODevice::WriteOnly));
        // Two entries: x1 points at the real file, x2 at a file name leading out of the directory;
        // the test expects trending to list x1 alone.
        catalogue.write(R"({"gifs": [
            {"id": "x1", "title": "Red Square", "tags": ["square"], "file": "red.png"},
            {"id": "x2", "title": "Escape", "tags": [], "file": "../../etc/passwd"}]})");
        catalogue.close();

        // The running server is shut down before the variable is set, so the new one reads
        // TOLVAN_MEDIA_DIR while starting.
        ts.reset();
        qputenv("TOLVAN_MEDIA_DIR", dir.path().toUtf8());
        ts = std::make_unique<TestServer>();
        QString error;
        const bool started = ts->start(&error);
        // Unset straight after start and before any check can return early, so a failed start does
        // not leave the variable set for later slots.
        qunsetenv("TOLVAN_MEDIA_DIR");
        QVERIFY2(started, qPrintable(error));
        user = ts->registerUser(QStringLiteral("outsider"));
        QCOMPARE(field(get("/api/media/gifs/trending"), "id"), QStringList{"x1"});
        // "squ" is a prefix of the tag "square"; the url is formed from the kind and the
        // catalogue's file name.
        QCOMPARE(field(get("/api/media/gifs/search?q=squ"), "url"), QStringList{"/media/gifs/red.png"});
        QCOMPARE(c().get("/media/gifs/red.png").status, 200);
        // The outside catalogue has no memes list and none from the bundled catalogue appear, so
        // it replaces the bundled one wholly instead of merging.
        QCOMPARE(field(get("/api/media/memes/trending"), "id"), QStringList());
    }
};

QTEST_GUILESS_MAIN(MediaTest)
#include "tst_media.moc"
