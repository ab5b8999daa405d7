// SPDX-License-Identifier: GPL-3.0-or-later
// The news strip: headlines from the service, shown one at a time on a clock the test runs by
// hand; the waits between failed loads; opening an article; the strip drawn offscreen.
#include "assetfonts.h"
#include "clientconfig.h"
#include "clientcore.h"
#include "headlines.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "querycache.h"
#include "stubhttpserver.h"
#include "tokenstorage.h"

#include <QDesktopServices>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "qmlplugins.h"

using namespace tolvan;
using namespace tolvan::windows;

namespace {

/// One-off timers that fire only when the test says so.
struct ManualTimers
{
    // One wait handed to the strip: its length, the callback to run, and a flag it shares with the
    // cancel function. A cancelled wait stays in the list but no longer counts as running.
    struct Pending
    {
        int ms;
        std::function<void()> fire;
        std::shared_ptr<bool> live;
    };
    // Every wait that has been started and not yet fired, cancelled ones included. running() and
    // fire() skip entries whose flag is false.
    QList<Pending> pending;

    // Returns the starter the strip uses instead of real timers. Each call records a wait and
    // returns a cancel function that only clears the shared flag and never touches the list.
    Headlines::TimerStarter starter()
    {
        return [this](int ms, std::function<void()> fire) {
            // The flag is shared, so a cancel function called after its entry was fired and
            // removed still writes to live memory.
            auto live = std::make_shared<bool>(true);
            pending.append({ms, std::move(fire), live});
            return [live] { *live = false; };
        };
    }
    /// The waits still running, in the order they were started.
    QList<int> running() const
    {
        QList<int> out;
        // Cancelled entries are skipped. After hovering cancels the 5000 ms rotation wait, this
        // returns an empty list even though the entry is still in pending.
        for (const Pending &p : pending)
            if (*p.live)
                out << p.ms;
        return out;
    }
    /// Fires the oldest running wait of `ms`; false when there is none.
    bool fire(int ms)
    {
        // Scans from the front, so if two live 5000 ms waits exist the older one fires first.
        for (qsizetype i = 0; i < pending.size(); ++i) {
            if (*pending[i].live && pending[i].ms == ms) {
                // The entry is removed and marked dead before its callback runs. If the callback
                // starts a new wait of the same length, that wait is appended as a fresh entry and
                // is not matched here again.
                Pending p = pending.takeAt(i);
                *p.live = false;
                p.fire();
                return true;
            }
        }
        return false;
    }
};

// Builds service article number n. With picture false the image field is JSON null, and the strip
// then shows the app's logo instead.
QJsonObject article(int n, bool picture = true)
{
    // The http addresses are only compared as text by the recorder installed in
    // opensTheArticleShown; nothing connects to them.
    QJsonObject a{{"title", QString("Headline %1").arg(n)},
                  {"description", QString("What happened in story %1.").arg(n)},
                  {"url", QString("http://127.0.0.1:9/news/%1").arg(n)}};
    a["urlToImage"] =
        picture ? QJsonValue(QString("qrc:/tolvan-logo.png")) : QJsonValue(QJsonValue::Null);
    return a;
}

// Takes the place of the system browser. Once registered as the http handler, QDesktopServices
// calls open() with each address instead of launching anything.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList opened;
public slots:
    void open(const QUrl &url) { opened << url.toString(); }
};

// A new stub service, page and client core for each test, so cached headlines and request counts
// never carry over from one test to the next.
struct Fixture
{
    host::HostApp host;
    StubHttpServer stub;
    QJsonArray articles;
    QList<int> failFirst; // statuses of the first replies
    std::unique_ptr<host::PageContext> page;
    std::unique_ptr<client::ClientCore> core;
    ManualTimers timers;

    Fixture()
    {
        // Each request first takes one status from failFirst. Once the list is empty, every reply
        // carries the current articles. Example: {500, 502, 503} gives three failed replies and
        // then a successful fourth.
        stub.handler = [this](const StubRequest &) {
            if (!failFirst.isEmpty())
                return StubReply::json(failFirst.takeFirst(),
                                       {{"success", false}, {"error", "News is down"}});
            return StubReply::json(
                200, {{"success", true}, {"data", QJsonObject{{"articles", articles}}}});
        };
        page = std::make_unique<host::PageContext>(&host, "main", "index.html", QVariantMap{});
        // Both service addresses in the config point at the stub, and tokens are kept only in
        // memory.
        core = std::make_unique<client::ClientCore>(
            page.get(), client::ClientConfig{stub.url(), stub.url(), "anon", 10},
            std::make_shared<client::MemoryTokenStorage>());
    }
    // The manual clock is set before the core, so waits the strip starts once it has a core go to
    // ManualTimers and not to real timers.
    std::unique_ptr<Headlines> strip()
    {
        auto h = std::make_unique<Headlines>();
        h->setTimers(timers.starter());
        h->setCore(core.get());
        return h;
    }
    // Counts every news request the stub has received, failed ones included.
    int requests() const { return int(stub.requestsTo("/api/news/top-headlines").size()); }
};

} // namespace

class TestHeadlines : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Set once for the whole run, before stripDrawn creates any QML.
        QQuickStyle::setStyle("Basic");
        assets::registerFonts();
    }

    void retryDelays()
    {
        // The first three waits double from 1000 ms. Attempts 5 and 40 both give 30000, so the
        // wait is held there however large the attempt count gets.
        QCOMPARE((QList<int>{Headlines::retryDelayMs(0), Headlines::retryDelayMs(1),
                             Headlines::retryDelayMs(2), Headlines::retryDelayMs(5),
                             Headlines::retryDelayMs(40)}),
                 (QList<int>{1000, 2000, 4000, 30000, 30000}));
    }

    void rotatesEveryFiveSecondsUnlessHovered()
    {
        Fixture f;
        f.articles = {article(1), article(2, false), article(3)};
        auto h = f.strip();
        // Loading starts as soon as the strip has a core; the reply arrives later through the
        // event loop, hence QTRY on the next line.
        QVERIFY(h->loading());
        QTRY_VERIFY(!h->loading());
        QCOMPARE(h->count(), 3);
        QCOMPARE(h->title(), QString("Headline 1"));
        QCOMPARE(h->picture(), QString("qrc:/tolvan-logo.png"));
        // With the articles loaded, exactly one 5000 ms rotation wait is running.
        QCOMPARE(f.timers.running(), QList<int>{5000});

        QVERIFY(f.timers.fire(5000));
        QCOMPARE(h->title(), QString("Headline 2"));
        // No picture: the app's logo.
        QCOMPARE(h->picture(), QString("qrc:/quib-logo.png"));
        QCOMPARE(h->description(), QString("What happened in story 2."));
        QCOMPARE(f.timers.running(), QList<int>{5000});

        // The pointer on the strip stops the clock for as long as it stays.
        h->setHovered(true);
        // Hovering cancels the running wait, so none is left and the headline does not move.
        QCOMPARE(f.timers.running(), QList<int>{});
        QCOMPARE(h->title(), QString("Headline 2"));
        // Leaving starts a full new wait.
        h->setHovered(false);
        QCOMPARE(f.timers.running(), QList<int>{5000});
        QVERIFY(f.timers.fire(5000));
        QCOMPARE(h->title(), QString("Headline 3"));
        QVERIFY(f.timers.fire(5000));
        // After the third article, index 2, the next rotation goes back to index 0.
        QCOMPARE(h->title(), QString("Headline 1")); // wraps

        // A new number of articles restarts the wait (one wait, not two).
        f.core->cache()->setQueryData(Headlines::key(), QJsonArray{article(7), article(8)});
        QCOMPARE(h->count(), 2);
        QCOMPARE(f.timers.running(), QList<int>{5000});
        // The index goes back to 0 when the list changes, so the next rotation shows the second
        // new article, Headline 8.
        QCOMPARE(h->current(), 0);
        QVERIFY(f.timers.fire(5000));
        QCOMPARE(h->title(), QString("Headline 8"));
    }

    void singleArticleStays()
    {
        Fixture f;
        f.articles = {article(1)};
        auto h = f.strip();
        QTRY_COMPARE(h->count(), 1);
        // With one article, each rotation lands on the same headline and still starts a new 5000
        // ms wait.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(f.timers.fire(5000));
            QCOMPARE(h->title(), QString("Headline 1"));
        }
        QCOMPARE(f.timers.running(), QList<int>{5000});
    }

    void failedLoadsWaitOneTwoFourSeconds()
    {
        Fixture f;
        f.articles = {article(1)};
        f.failFirst = {500, 502, 503};
        auto h = f.strip();
        // After the first 500 reply a 1000 ms retry wait runs, and the strip still reports
        // loading.
        QTRY_COMPARE(f.timers.running(), QList<int>{1000});
        QVERIFY(h->loading());
        QVERIFY(f.timers.fire(1000));
        QTRY_COMPARE(f.timers.running(), QList<int>{2000});
        QVERIFY(f.timers.fire(2000));
        QTRY_COMPARE(f.timers.running(), QList<int>{4000});
        // Three requests so far, all failed; the fourth gets the articles.
        QCOMPARE(f.requests(), 3);
        QVERIFY(h->loading());
        QVERIFY(f.timers.fire(4000));
        QTRY_VERIFY(!h->loading());
        QCOMPARE(f.requests(), 4);
        QCOMPARE(h->title(), QString("Headline 1"));

        // Kept for the day: a strip made again (the tab shown again) asks nothing.
        h.reset();
        auto again = f.strip();
        // The new strip reads the cached headlines at once, with no loading state.
        QCOMPARE(again->count(), 1);
        QVERIFY(!again->loading());
        // Gives any stray request time to reach the stub before the count is checked.
        QTest::qWait(50);
        QCOMPARE(f.requests(), 4);
    }

    void givesUpAfterThreeRetries()
    {
        Fixture f;
        // Five failures are queued, but only four requests are made: the first load and three
        // retries.
        f.failFirst = {500, 500, 500, 500, 500};
        auto h = f.strip();
        for (int ms : {1000, 2000, 4000}) {
            QTRY_COMPARE(f.timers.running(), QList<int>{ms});
            QVERIFY(f.timers.fire(ms));
        }
        QTRY_VERIFY(!h->loading());
        QCOMPARE(f.requests(), 4);
        // After giving up the strip is empty: no articles, an empty title and picture, and no wait
        // left running.
        QCOMPARE(h->count(), 0);
        QCOMPARE(h->title(), QString());
        QCOMPARE(h->picture(), QString());
        QCOMPARE(f.timers.running(), QList<int>{});
    }

    void stripGoneDuringAWaitCallsTheLoadOff()
    {
        Fixture f;
        f.articles = {article(1)};
        f.failFirst = {500};
        auto h = f.strip();
        QTRY_COMPARE(f.timers.running(), QList<int>{1000});
        h.reset();
        // Destroying the strip cancels its pending retry wait.
        QCOMPARE(f.timers.running(), QList<int>{});
        // The next strip loads at once instead of joining a load nobody finishes.
        auto again = f.strip();
        QTRY_COMPARE(again->count(), 1);
        // Two requests in total: the failed one, and the new strip's own load started at once.
        QCOMPARE(f.requests(), 2);
    }

    void opensTheArticleShown()
    {
        Fixture f;
        f.articles = {article(1), article(2)};
        UrlRecorder recorder;
        // The recorder handles http addresses until the handler is unset at the end of this test.
        QDesktopServices::setUrlHandler("http", &recorder, "open");
        auto h = f.strip();
        QTRY_COMPARE(h->count(), 2);
        // Moves on to the second article, so openArticle must use the headline shown and not the
        // first one.
        QVERIFY(f.timers.fire(5000));
        h->openArticle();
        QCOMPARE(recorder.opened, QStringList{"http://127.0.0.1:9/news/2"});
        // An address the system must not open is refused and logged.
        f.core->cache()->setQueryData(
            Headlines::key(),
            QJsonArray{QJsonObject{{"title", "x"}, {"url", "file:///etc/passwd"}}});
        // This exact warning is expected; any other warning would still be reported.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to open article: "));
        h->openArticle();
        // The file address reached no handler, so the recorder still holds only the first address.
        QCOMPARE(recorder.opened.size(), 1);
        QDesktopServices::unsetUrlHandler("http");
    }

    void stripDrawn()
    {
        Fixture f;
        f.articles = {
            article(1, false),
            QJsonObject{
                {"title",
                 "A very long headline that cannot possibly fit on the one line of the strip"},
                {"description", "Two lines at most of a description that goes on and on and on, "
                                "much longer than the strip could ever show in its small space."},
                {"url", "http://127.0.0.1:9/news/long"}}};
        // One failed first load keeps the strip in its loading state long enough to draw it.
        f.failFirst = {500};
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        // The panel is placed 4 pixels in from the left and top of a 320 by 80 window.
        component.setData(R"(
            import QtQuick
            import Tolvan.News
            Window {
                id: root
                required property var core
                width: 320; height: 80; visible: true
                HeadlinesPanel { objectName: "strip"; x: 4; y: 4; width: 312; core: root.core }
            })",
                          QUrl("qrc:/test/Strip.qml"));
        // The root object must be a Window. If creation fails the cast gives null, and the check
        // below prints the component's error.
        std::unique_ptr<QQuickWindow> window(
            qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
                {{"core", QVariant::fromValue<QObject *>(f.core.get())}})));
        QVERIFY2(window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *strip = window->findChild<QQuickItem *>("strip");
        QCOMPARE(strip->height(), 72.0);
        // The panel exposes its Headlines object as a property, so the test reads the strip's
        // state directly.
        auto *headlines = strip->property("headlines").value<Headlines *>();
        QVERIFY(headlines && headlines->loading());
        QDir().mkpath(SCREENSHOT_DIR);
        QVERIFY(window->grabWindow().save(SCREENSHOT_DIR "/news-loading.png"));
        // The strip runs on real timers here: the failed first load is tried again after 1 s.
        QTRY_VERIFY_WITH_TIMEOUT(!headlines->loading(), 5000);
        QTest::qWait(100);
        QVERIFY(window->grabWindow().save(SCREENSHOT_DIR "/news-no-picture.png"));
        // The pointer over the strip holds the headline.
        QTest::mouseMove(window.get(), QPoint(200, 40));
        QTRY_VERIFY(headlines->hovered());
        QTest::mouseMove(window.get(), QPoint(200, 78));
        QTRY_VERIFY(!headlines->hovered());
        // Only the long article remains, so the title shown is the long one, which must be
        // truncated on its one line.
        f.core->cache()->setQueryData(Headlines::key(), QJsonArray{f.articles.at(1)});
        QTest::qWait(100);
        auto *title = window->findChild<QQuickItem *>("headlineTitle");
        QVERIFY(title && title->property("truncated").toBool());
        QVERIFY(window->grabWindow().save(SCREENSHOT_DIR "/news-long-title.png"));
    }
};

QTEST_MAIN(TestHeadlines)
#include "tst_headlines.moc"
