// SPDX-License-Identifier: GPL-3.0-or-later
// Nudges, winks and the media picker without a view: the wink store and the overlay's queue and
// timing, the window shake, sending nudges, and the picker's debounce, per-tab requests and
// encoded queries against a stub service.
#include "chatfixture.h"
#include "chatwindow.h"
#include "mediapicker.h"
#include "nudges.h"
#include "windowshaker.h"
#include "winkoverlay.h"
#include "winkstore.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace tolvan;
using namespace tolvan::chat;
using namespace chattest;

namespace {

// Builds a wink message row in conversation c1; an undefined url leaves out winkUrl and an empty
// type leaves out winkType, so rows can lack either key.
QJsonObject winkRow(const QString &id, const QJsonValue &url, const QString &type = {})
{
    QJsonObject meta;
    if (!url.isUndefined())
        meta.insert("winkUrl", url);
    if (!type.isEmpty())
        meta.insert("winkType", type);
    return {{"id", id}, {"conversation_id", "c1"}, {"message_type", "wink"}, {"metadata", meta}};
}

// Renders the store as its current id, or "-" when idle, followed by the queued ids; with a
// current and b, c waiting it gives "a b c", so the queue holds only the winks behind the current
// one.
QString ids(const WinkStore &store)
{
    QStringList out{store.currentWink() ? store.currentWink()->id : QStringLiteral("-")};
    for (const Wink &w : store.winkQueue())
        out.append(w.id);
    return out.join(' ');
}

// Builds count catalogue items whose id and title are prefix plus index and whose url is a
// relative path, so items("g", 2) gives g0 and g1 at /media/x/g0.gif and /media/x/g1.gif.
QJsonArray items(const QString &prefix, int count)
{
    QJsonArray out;
    for (int i = 0; i < count; ++i)
        out.append(QJsonObject{{"id", prefix + QString::number(i)},
                               {"url", QStringLiteral("/media/x/%1%2.gif").arg(prefix).arg(i)},
                               {"title", prefix + QString::number(i)}});
    return out;
}

/// A chat window with Ann (u2) over a stub service that also answers media and nudges.
struct Window
{
    StubHttpServer stub;
    StubConversation history{1};
    std::function<StubReply(const StubRequest &)> onPost;
    std::unique_ptr<client::ClientCore> core;
    ChatWindow chat;
    Window()
    {
        // The chat window's own requests are answered first; anything else falls through to media,
        // then to onPost, then to a 404.
        stub.handler = [this](const StubRequest &r) {
            if (auto reply = chatWindowReply(r, history))
                return *reply;
            if (r.method == "GET" && r.path.startsWith("/api/media/")) {
                // Section 3 of "/api/media/gifs/trending" is "gifs", because the leading slash
                // makes section 0 empty; its first letter prefixes the ids, so gifs give g0..g4
                // and memes give m0..m4.
                const QString tab = r.path.section('/', 3, 3);
                if (r.path.contains("/search?q=none"))
                    return ok({{"results", QJsonArray()}});
                if (r.path.contains("/search?q=broken"))
                    return refused(500, "Search failed");
                // Trending lists get five items and searches get two, so a row count of 5 or 2
                // tells which request filled the model.
                return ok({{"results", items(tab.left(1), r.path.contains("/search") ? 2 : 5)}});
            }
            // POST replies are left to each test through onPost; without one, every POST gets a
            // 404.
            if (r.method == "POST" && onPost)
                return onPost(r);
            return StubReply{404, "{}"};
        };
        core = makeCore(stub);
        chat.start(core.get(), "u2", "Ann");
    }
    // Waits until the window has opened conversation c1 and shows one row, which is the history
    // the stub serves.
    bool ready()
    {
        return waitFor(
            [&] { return chat.conversationId() == "c1" && chat.messages()->rowCount() == 1; });
    }
    // Returns the media request paths in the order the stub recorded them, so last() is the newest
    // request.
    QStringList mediaPaths() const
    {
        QStringList out;
        for (const StubRequest &r : stub.requestsTo("/api/media/"))
            out.append(r.path);
        return out;
    }
};

} // namespace

class TestWinks : public QObject
{
    Q_OBJECT
private slots:
    // The store is driven by hand: currentWinkChanged fires only when the current wink changes,
    // not when winks are queued behind it.
    void winkStoreTransitions()
    {
        WinkStore store;
        QSignalSpy changed(&store, &WinkStore::currentWinkChanged);
        QCOMPARE(ids(store), QString("-"));
        store.removeCurrentWink(); // idle stays idle, silently
        store.processQueue();
        QCOMPARE(changed.size(), 0);

        store.addWink({"a", "/a.gif", "gif"});
        QCOMPARE(ids(store), QString("a"));
        // b reuses a's address but has its own id, so it is queued as a separate wink.
        store.addWink({"b", "/a.gif", "sticker"});
        store.addWink({"c", "/c.gif", "meme"});
        QCOMPARE(ids(store), QString("a b c"));
        // Only the first add changed the current wink; b and c went into the queue.
        QCOMPARE(changed.size(), 1);
        store.processQueue(); // a is current: nothing moves
        QCOMPARE(ids(store), QString("a b c"));

        store.removeCurrentWink();
        QCOMPARE(ids(store), QString("b c"));
        QCOMPARE(store.currentWink()->type, QString("sticker"));
        store.removeCurrentWink();
        store.removeCurrentWink();
        QCOMPARE(ids(store), QString("-"));
        // Four changes in total: a appeared, then each removal made b, c and finally none current.
        QCOMPARE(changed.size(), 4);
    }

    // Only a relative service path or an https address is queued; a missing type falls back to
    // gif, and a non-wink message_type is rejected even when its url is good.
    void winkRows_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<bool>("queued");
        QTest::addColumn<QString>("type");
        QTest::newRow("service path")
            << winkRow("1", "/media/gifs/a.gif", "sticker") << true << "sticker";
        QTest::newRow("https, no type")
            << winkRow("2", "https://media.example/a.gif") << true << "gif";
        QTest::newRow("no url") << winkRow("3", QJsonValue::Undefined) << false << "";
        QTest::newRow("javascript") << winkRow("4", "javascript:alert(1)") << false << "";
        QTest::newRow("file") << winkRow("5", "file:///etc/passwd") << false << "";
        QTest::newRow("protocol-relative") << winkRow("6", "//evil.example/a.gif") << false << "";
        QJsonObject text = winkRow("7", "/media/gifs/a.gif");
        text.insert("message_type", "text");
        QTest::newRow("text row") << text << false << "";
        QJsonObject asText = winkRow("8", "/media/gifs/a.gif", "meme");
        // The metadata is replaced by its JSON text, so winkFromRow has to read it from a string
        // as well as from an object.
        asText.insert("metadata", QString::fromUtf8(
                                      QJsonDocument(asText.value("metadata").toObject()).toJson()));
        QTest::newRow("metadata as JSON text") << asText << true << "meme";
    }
    void winkRows()
    {
        QFETCH(QJsonObject, row);
        QFETCH(bool, queued);
        QFETCH(QString, type);
        const auto wink = WinkOverlay::winkFromRow(row);
        QCOMPARE(wink.has_value(), queued);
        if (wink)
            QCOMPARE(wink->type, type);
    }

    // Three winks arrive together; the first two share one address, the third cannot load.
    void overlayPlaysEachWinkOnItsOwn()
    {
        // Without a view nothing loads pictures, so the test reports loads and failures itself;
        // the source is the media base joined to the wink's relative path.
        WinkOverlay overlay;
        overlay.setMediaBase("http://127.0.0.1:1");
        overlay.setDisplayMs(150);
        QSignalSpy changed(&overlay, &WinkOverlay::winkChanged);
        overlay.addRow(winkRow("w1", "/media/gifs/same.gif"));
        overlay.addRow(winkRow("w2", "/media/gifs/same.gif"));
        overlay.addRow(winkRow("w3", "/media/gifs/gone.gif", "meme"));
        QCOMPARE(ids(*overlay.store()), QString("w1 w2 w3"));
        QVERIFY(overlay.active());
        QCOMPARE(overlay.source(), QString("http://127.0.0.1:1/media/gifs/same.gif"));
        // The serial identifies the wink being shown, and each load or failure report carries it,
        // so a report can be matched to its own wink.
        const int first = overlay.serial();

        // Not timed before its picture loads.
        QTest::qWait(250);
        QCOMPARE(ids(*overlay.store()), QString("w1 w2 w3"));
        // 250 ms is past the 150 ms display time, yet w1 is still current because its timing
        // starts only once its picture has loaded.
        QVERIFY(!overlay.timing());
        overlay.pictureLoaded(first);
        QVERIFY(overlay.loaded() && overlay.timing());
        // Once timed, w1 is removed after its 150 ms display and w2 becomes current.
        QVERIFY(waitFor([&] { return overlay.store()->currentWink()->id == "w2"; }, 1000));

        // Same address, yet a new wink: a new serial, unloaded, untimed until its own load.
        const int second = overlay.serial();
        QVERIFY(second != first);
        QCOMPARE(overlay.source(), QString("http://127.0.0.1:1/media/gifs/same.gif"));
        QVERIFY(!overlay.loaded() && !overlay.timing());
        overlay.pictureLoaded(first); // a late report of the previous picture changes nothing
        QVERIFY(!overlay.timing());
        // A failure report carrying the old serial does not skip w2 either.
        overlay.pictureFailed(first);
        QCOMPARE(overlay.store()->currentWink()->id, QString("w2"));
        overlay.pictureLoaded(second);
        QElapsedTimer shown;
        shown.start();
        QVERIFY(waitFor([&] { return overlay.store()->currentWink()->id == "w3"; }, 1000));
        // 140 rather than 150 leaves room for timer slack on the display time measured from w2's
        // load.
        QVERIFY(shown.elapsed() >= 140);

        // The third fails to load: skipped at once, and the overlay ends.
        QCOMPARE(overlay.winkType(), QString("meme"));
        // Failing the current serial drops w3 at once; nothing is queued behind it, so the overlay
        // goes idle with an empty source.
        overlay.pictureFailed(overlay.serial());
        QVERIFY(!overlay.active());
        QCOMPARE(overlay.source(), QString());
        QVERIFY(!overlay.timing());
        // At least one change for each of w1, w2 and w3 and one for going idle.
        QVERIFY(changed.size() >= 4);
    }

    void shakeReturnsExactlyToItsStart()
    {
        QPoint position(1203, -77);
        QList<QPoint> moves;
        WindowShaker shaker([&] { return position; },
                            [&](const QPoint &p) {
                                position = p;
                                moves.append(p);
                            });
        // Every offset lies in -10..9, the same range the random run below checks.
        QList<int> offsets{-10, 9, 0, -10, 9, 9, -1, 3, -10, -10};
        int next = 0;
        // Each move takes two offsets, x then y, so move i uses offsets[2i] and offsets[2i+1]
        // modulo 10; move 0 is (1203 - 10, -77 + 9) = (1193, -68) and move 1 is (1203 + 0, -77 -
        // 10) = (1203, -87).
        shaker.setOffsetSource([&] { return offsets[next++ % offsets.size()]; });
        // With manual ticks the timer is not used and each tick() makes one step.
        shaker.setManualTicks(true);
        QSignalSpy finished(&shaker, &WindowShaker::finished);
        shaker.start();
        for (int i = 0; i < 10; ++i)
            shaker.tick();
        // Had this call reset the origin to the current position, the return below would land away
        // from the first origin.
        shaker.start(); // ignored while shaking: the origin stays the first one
        QCOMPARE(moves.size(), 10);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(moves[i],
                     QPoint(1203, -77) + QPoint(offsets[(2 * i) % 10], offsets[(2 * i + 1) % 10]));
        QCOMPARE(finished.size(), 0);
        // The eleventh tick moves back to the origin and emits finished.
        shaker.tick();
        QCOMPARE(position, QPoint(1203, -77));
        QCOMPARE(finished.size(), 1);
        // A tick after finishing makes no move, so the count stays at 11.
        shaker.tick();
        QCOMPARE(moves.size(), 11);

        // With the real timer and random offsets: 10 moves within reach, then home again.
        moves.clear();
        // Offsets come from the default random source here, each within -10..9 of the start.
        WindowShaker real([&] { return position; },
                          [&](const QPoint &p) {
                              position = p;
                              moves.append(p);
                          });
        QSignalSpy done(&real, &WindowShaker::finished);
        real.start();
        QVERIFY(done.wait(2000));
        QCOMPARE(moves.size(), 11);
        for (int i = 0; i < 10; ++i) {
            const QPoint d = moves[i] - QPoint(1203, -77);
            QVERIFY(d.x() >= -10 && d.x() < 10 && d.y() >= -10 && d.y() < 10);
        }
        QCOMPARE(position, QPoint(1203, -77));
    }

    void nudgeSendsOneAtATime()
    {
        Window w;
        QVERIFY(w.ready());
        int sounds = 0;
        QList<client::Deferred<bool>> held;
        int status = 200;
        // Only the conversation's nudge path is answered; status picks between success and the
        // flood-limit refusal.
        w.onPost = [&](const StubRequest &r) {
            if (r.path != "/api/conversations/c1/nudge")
                return StubReply{404, "{}"};
            if (status != 200)
                return refused(status, "Please wait a moment before sending another nudge");
            return ok({{"message", message("n1", "u1", "Me sent a nudge!")}});
        };
        NudgeController nudges;
        nudges.setSound([&] { ++sounds; });
        nudges.setChat(&w.chat);
        const int pagesBefore = int(w.stub.requestsTo("/api/conversations/c1/messages").size());

        // send sets pending at once, and pending blocks a second send until the answer arrives.
        nudges.send();
        QVERIFY(nudges.pending());
        nudges.send(); // a second click while pending is ignored
        QSignalSpy sent(&nudges, &NudgeController::sent);
        QVERIFY(sent.wait());
        QVERIFY(!nudges.pending());
        QCOMPARE(w.stub.requestsTo("/api/conversations/c1/nudge").size(), 1);
        QCOMPARE(sounds, 1);
        QVERIFY(nudges.notice().isEmpty());
        // After a sent nudge the window asks for the message page again.
        QVERIFY(waitFor([&] {
            return w.stub.requestsTo("/api/conversations/c1/messages").size() > pagesBefore;
        }));

        // Refused by the flood limit: no sound, no refresh; the window says why.
        status = 429;
        // Waits for the refresh after the first nudge to finish, so the page count below is
        // stable.
        QTest::qWait(100);
        const int pages = int(w.stub.requestsTo("/api/conversations/c1/messages").size());
        nudges.send();
        nudges.send(); // the guard holds until the answer
        QVERIFY(waitFor([&] { return !nudges.pending(); }));
        // The two sends in this round made only one request between them.
        QCOMPARE(w.stub.requestsTo("/api/conversations/c1/nudge").size(), 2);
        QCOMPARE(nudges.notice(), QString("Please wait a moment before sending another nudge"));
        // Gives a late sound or refresh time to show before checking that neither happened.
        QTest::qWait(100);
        QCOMPARE(sounds, 1);
        QCOMPARE(w.stub.requestsTo("/api/conversations/c1/messages").size(), pages);
    }

    void nudgeShakesOnlyItsConversation()
    {
        Window w;
        QVERIFY(w.ready());
        NudgeController nudges;
        nudges.setChat(&w.chat);
        int moves = 0;
        // The shaker is a child of nudges, so it is freed with the controller; manual ticks keep
        // it from moving on its own.
        auto *shaker = new WindowShaker([] { return QPoint(5, 5); },
                                        [&](const QPoint &) { ++moves; }, &nudges);
        shaker->setManualTicks(true);
        nudges.setShaker(shaker);
        // A nudge in another conversation leaves the shaker idle.
        nudges.onNudgeReceived("c2", "u2");
        QVERIFY(!shaker->running());
        nudges.onNudgeReceived("c1", "u2");
        QVERIFY(shaker->running());
        // The origin comes from the shaker's getter at start, here the fixed point (5, 5).
        QCOMPARE(shaker->origin(), QPoint(5, 5));
    }

    void pickerOpensWithTheThreeTrendingLists()
    {
        Window w;
        QVERIFY(w.ready());
        MediaPicker picker;
        picker.setChat(&w.chat);
        QAbstractItemModelTester tester(picker.results());
        // Opening asks for all three trending lists at once, so switching tabs needs no new
        // request.
        picker.toggle();
        QVERIFY(picker.isOpen());
        QCOMPARE(picker.tab(), QString("gifs"));
        QCOMPARE(picker.placeholder(), QString("Search gifs..."));
        QCOMPARE(picker.statusText(), QString("Loading..."));
        QVERIFY(!picker.watchingOutside());
        // The press that opened the picker must not close it, so outside presses are ignored until
        // watching starts.
        picker.pressedOutside(); // the opening click: not watched yet
        QVERIFY(picker.isOpen());
        QVERIFY(waitFor([&] { return picker.results()->rowCount() == 5; }));
        QStringList paths = w.mediaPaths();
        // The three requests may arrive in any order, so they are sorted before comparing.
        paths.sort();
        QCOMPARE(paths, (QStringList{"/api/media/gifs/trending?limit=20&offset=0",
                                     "/api/media/memes/trending?limit=20&offset=0",
                                     "/api/media/stickers/trending?limit=20&offset=0"}));
        QCOMPARE(picker.statusText(), QString());
        const QModelIndex first = picker.results()->index(0);
        // The tile source is the stub's base address joined to the relative url, while UrlRole
        // keeps the relative form that goes into a sent wink.
        QCOMPARE(first.data(MediaResultsModel::TileSourceRole).toString(),
                 w.stub.url() + "/media/x/g0.gif");
        QCOMPARE(first.data(MediaResultsModel::UrlRole).toString(), QString("/media/x/g0.gif"));

        picker.setTab("memes");
        QVERIFY(waitFor([&] { return picker.results()->rowCount() == 5; }));
        QCOMPARE(picker.results()->index(0).data(MediaResultsModel::MediaIdRole).toString(),
                 QString("m0"));
        QCOMPARE(w.mediaPaths().size(), 3); // switching tabs asks nothing new

        QVERIFY(waitFor([&] { return picker.watchingOutside(); }, 1000));
        picker.pressedOutside();
        QVERIFY(!picker.isOpen());
        // Closing also resets the tab to gifs.
        QCOMPARE(picker.tab(), QString("gifs"));
        // A toggle right after the outside press that closed the picker is ignored, so a click on
        // the button itself does not reopen it.
        picker.toggle(); // the press outside was on the button itself: stays closed
        QVERIFY(!picker.isOpen());
    }

    void pickerSearchesTheActiveTabAfterTheTypingRests()
    {
        Window w;
        QVERIFY(w.ready());
        MediaPicker picker;
        picker.setChat(&w.chat);
        picker.openPicker();
        QVERIFY(waitFor([&] { return w.mediaPaths().size() == 3; }));
        picker.setTab("stickers");
        picker.setText("c");
        QTest::qWait(250);
        picker.setText("ca");
        QTest::qWait(250);
        // Each change restarts the debounce; 300 ms after "cat" no search has gone out and query()
        // is still empty.
        picker.setText("cat"); // each change restarts the wait
        QTest::qWait(300);
        QCOMPARE(w.mediaPaths().size(), 3);
        QCOMPARE(picker.query(), QString());
        // The search fires within the next second and goes only to the active tab.
        QVERIFY(waitFor([&] { return w.mediaPaths().size() == 4; }, 1000));
        QCOMPARE(w.mediaPaths().last(),
                 QString("/api/media/stickers/search?q=cat&limit=20&offset=0"));
        QVERIFY(waitFor([&] { return picker.results()->rowCount() == 2; }));

        // Another tab with the query typed: that tab's search, nothing for the rest.
        picker.setTab("gifs");
        QVERIFY(waitFor([&] { return w.mediaPaths().size() == 5; }));
        QCOMPARE(w.mediaPaths().last(), QString("/api/media/gifs/search?q=cat&limit=20&offset=0"));
        // 700 ms later there is still no search for the other tabs.
        QTest::qWait(700);
        QCOMPARE(w.mediaPaths().size(), 5);

        // Spaces and ampersands are encoded, never splitting the query.
        picker.setDebounceMs(10);
        picker.setText("cats & dogs=1");
        QVERIFY(waitFor([&] { return w.mediaPaths().size() == 6; }));
        // Space becomes %20, & becomes %26 and = becomes %3D, so the whole text stays one q value.
        QCOMPARE(w.mediaPaths().last(),
                 QString("/api/media/gifs/search?q=cats%20%26%20dogs%3D1&limit=20&offset=0"));

        picker.setText("none");
        QVERIFY(waitFor([&] { return picker.statusText() == "No results found"; }));
        picker.setText("broken");
        QVERIFY(waitFor([&] { return w.mediaPaths().last().contains("broken"); }));
        // A refused search shows the same status as an empty one; the longer wait leaves room for
        // the failed request.
        QVERIFY(waitFor([&] { return picker.statusText() == "No results found"; }, 4000));

        // Emptying the box brings the trending list back, without a search.
        const int asked = int(w.mediaPaths().size());
        // An empty box brings the trending list back with no new request.
        picker.setText("");
        QVERIFY(waitFor([&] { return picker.results()->rowCount() == 5; }));
        QTest::qWait(100);
        QCOMPARE(w.mediaPaths().size(), asked);
    }

    void choosingSendsTheWinkAndClosesOnSuccess()
    {
        Window w;
        QVERIFY(w.ready());
        QList<QJsonObject> posted;
        bool refuse = true;
        // Every post to /api/messages is recorded; refuse decides between a 500 and a stored
        // message.
        w.onPost = [&](const StubRequest &r) {
            if (r.path != "/api/messages")
                return StubReply{404, "{}"};
            posted.append(r.json());
            if (refuse)
                return refused(500, "Storage unavailable");
            QJsonObject m = message("w1", "u1", "Sent a sticker");
            return ok({{"message", m}});
        };
        MediaPicker picker;
        picker.setChat(&w.chat);
        picker.openPicker();
        picker.setTab("stickers");
        QVERIFY(waitFor([&] { return picker.results()->rowCount() == 5; }));
        // A refused send logs two warnings, the message one and the wink one, and both are
        // expected here.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to send message:.*"));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("Failed to send wink:.*Storage unavailable"));
        // Index 1 on the stickers tab is s1, whose relative url and the tab's type go into the
        // metadata.
        picker.choose(1);
        QVERIFY(picker.sending());
        QVERIFY(waitFor([&] { return !picker.sending(); }));
        // After a refusal the picker stays open, so another tile can be chosen.
        QVERIFY(picker.isOpen());
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted[0].value("content").toString(), QString("Sent a sticker"));
        QCOMPARE(posted[0].value("messageType").toString(), QString("wink"));
        QCOMPARE(posted[0].value("metadata").toObject(),
                 (QJsonObject{{"winkUrl", "/media/x/s1.gif"}, {"winkType", "sticker"}}));

        refuse = false;
        // The same choice succeeds now and the picker closes.
        picker.choose(1);
        QVERIFY(waitFor([&] { return !picker.isOpen(); }));
        QCOMPARE(posted.size(), 2);
    }
};

QTEST_MAIN(TestWinks)
#include "tst_winks.moc"
