// SPDX-License-Identifier: GPL-3.0-or-later
// Two users call each other through a real tolvan-server: the call events ring both sides, the
// callee answers and both peers connect over loopback with test sources, either side ends it; a
// declined call, a busy caller and a missed call. Each user's picture frames show the call: the
// video views and the level meters follow the media.
#include "callstore.h"
#include "callview.h"
#include "chatfixture.h"
#include "chatwindow.h"
#include "peerservice.h"
#include "soundplayer.h"
#include "testusers.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSet>
#include <QtQml/qqmlextensionplugin.h>

#include "qmlplugins.h"

using namespace tolvan;
using namespace tolvan::chat;

namespace {

// Returns null when the store's media object is not a PeerService; callConnectsAndEnds checks both
// peers before it uses them, and the other tests use the result directly.
PeerService *peerOf(CallStore *store)
{
    return qobject_cast<PeerService *>(store->media());
}

/// The two picture frames of a chat window, following one user's call.
const char *kFrames = R"(
import QtQuick
import Tolvan.Chat
import Tolvan.Calls
Item {
    id: scene
    property CallStore calls
    width: 420; height: 220
    DisplayPictureFrame {
        objectName: "contactFrame"
        calls: scene.calls
        callType: scene.calls.inCall ? scene.calls.callType : ""
    }
    DisplayPictureFrame {
        objectName: "ownFrame"
        x: 210
        own: true
        calls: scene.calls
        callType: scene.calls.inCall ? scene.calls.callType : ""
    }
}
)";

/// One user's frames on screen.
struct Frames
{
    // The scene is made a QObject child of this window in showFrames, so destroying the window
    // also deletes the scene.
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *scene = nullptr;

    // Looks the frame up by objectName anywhere under the scene, then the named T anywhere inside
    // that frame; returns null if either is missing.
    template <class T> T *item(const char *frame, const char *name) const
    {
        auto *f = scene->findChild<QQuickItem *>(frame);
        return f ? f->findChild<T *>(name) : nullptr;
    }
    // Returns -1 when the frame has no callLevel item, so a missing meter fails both the "> 0" and
    // the "== 0" checks instead of passing as silence.
    int level(const char *frame) const
    {
        auto *l = item<CallLevel>(frame, "callLevel");
        return l ? l->level() : -1;
    }
    VideoView *video(const char *name) const
    {
        // The name's prefix picks the frame: "remoteVideoView" is looked for in contactFrame and
        // "localVideoView" in ownFrame.
        const char *frame = QByteArray(name).startsWith("remote") ? "contactFrame" : "ownFrame";
        return item<VideoView>(frame, name);
    }
    /// What the view shows on screen.
    QImage shot(VideoView *view) const
    {
        // Grabs the whole window, then crops to the view's rectangle in scene coordinates, clipped
        // to the image so a view reaching past the window yields only its visible part.
        const QImage image = window->grabWindow();
        return image.copy(view->mapRectToScene(QRectF(0, 0, view->width(), view->height()))
                              .toAlignedRect()
                              .intersected(image.rect()));
    }
    /// How many different colours the view shows (1 for a flat picture).
    int colours(VideoView *view) const
    {
        // Samples every third pixel in both directions; a 165 × 165 view gives 55 × 55 = 3025
        // samples, enough to tell a moving picture from a flat fill.
        const QImage image = shot(view);
        QSet<QRgb> seen;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                seen.insert(image.pixel(x, y));
        return int(seen.size());
    }
};

} // namespace

// Shares one server, two signed-up users (Ann and Bob) and one conversation across every test.
// Each test ends by waiting for bothIdle, because annCallsBob starts from an idle pair.
class TestCallsEndToEnd : public QObject
{
    Q_OBJECT
    std::unique_ptr<testsupport::TestUsers> users;
    std::unique_ptr<testsupport::UserWindow> ann, bob;
    CallStore *annCalls = nullptr;
    CallStore *bobCalls = nullptr;
    // Set once in initTestCase. Every call and every message lookup uses this conversation.
    QString conversationId;
    // The test object is its QObject parent, so it is deleted with the test object.
    QQmlEngine *engine = nullptr;
    // Kept on screen for the whole run, so each test reads the same frames as the stores change
    // state.
    Frames annFrames, bobFrames;

    // Builds one window around kFrames with the given store. The store is passed as an initial
    // property, so the callType bindings that read scene.calls never evaluate with it null.
    Frames showFrames(CallStore *calls)
    {
        Frames f;
        QQmlComponent component(engine);
        component.setData(kFrames, QUrl("qrc:/calls-e2e/Frames.qml"));
        // Errors are only logged; a failed component leaves scene null, which initTestCase
        // verifies.
        if (component.isError())
            qWarning() << component.errors();
        f.window = std::make_unique<QQuickWindow>();
        f.window->resize(420, 220);
        f.scene = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{"calls", QVariant::fromValue<QObject *>(calls)}}));
        // If creation fails, the window is returned unshown and without a scene.
        if (!f.scene)
            return f;
        // The parent item makes the scene visible in the window. The QObject parent makes the
        // window own it.
        f.scene->setParentItem(f.window->contentItem());
        f.scene->setParent(f.window.get());
        f.window->show();
        return f;
    }

    // Blocks on a GET of the conversation's latest 50 messages and returns the first one whose
    // metadata.callId matches. Returns an empty object if the call's message is not in that page.
    QJsonObject callMessage(const QString &callId)
    {
        const auto page = testsupport::await(ann->core.api()->apiGet(
            QStringLiteral("/api/conversations/%1/messages?limit=50").arg(conversationId)));
        for (const QJsonValue &v : page.dataObject().value("messages").toArray())
            if (v.toObject().value("metadata").toObject().value("callId").toString() == callId)
                return v.toObject();
        return {};
    }

    // Returns an empty string when callMessage finds no message, so a wait on a status simply
    // keeps polling.
    QString callStatus(const QString &callId)
    {
        return callMessage(callId).value("metadata").toObject().value("status").toString();
    }

    /// Ann calls Bob; both sides see it ring.
    QString annCallsBob(bool video)
    {
        // Ann's side reports "connecting" and inCall while Bob's rings. Either wait timing out
        // returns an empty id, which each caller checks with QVERIFY.
        annCalls->placeCall(conversationId, bob->userId, video);
        if (!QTest::qWaitFor(
                [&] { return annCalls->callState() == "connecting" && annCalls->inCall(); }, 15000))
            return {};
        if (!QTest::qWaitFor([&] { return bobCalls->callState() == "ringing"; }, 15000))
            return {};
        return annCalls->callId();
    }

    // Both states must be "idle" and neither store may still report inCall; the wait allows 15 s.
    bool bothIdle()
    {
        return QTest::qWaitFor(
            [&] {
                return annCalls->callState() == "idle" && bobCalls->callState() == "idle" &&
                       !annCalls->inCall() && !bobCalls->inCall();
            },
            15000);
    }

private slots:
    void initTestCase()
    {
        // Short enough for the missed call, long enough for an answer under load.
        qputenv("TOLVAN_CALL_RING_TIMEOUT_MS", "5000");
        // Installed before CallStore::of is called below, so both users' stores get loopback
        // test-media peers.
        CallStore::setMediaFactory([](QObject *parent) {
            PeerSettings s;
            s.testMedia = true;
            s.localAddresses = {QStringLiteral("127.0.0.1")};
            // With no fallback STUN server, candidates come only from 127.0.0.1.
            s.fallbackStun.clear();
            // Media flows without a break in these calls; one that stops fails soon.
            s.noMediaTimeoutMs = 5000;
            return new PeerService(s, parent);
        });
        users =
            std::make_unique<testsupport::TestUsers>(testsupport::TestUsers::Windows::WithoutHost);
        // The server's error text is reported if it fails to start.
        QVERIFY2(users->start(), qPrintable(users->errorString()));
        ann = users->signUp("Ann");
        bob = users->signUp("Bob");
        QVERIFY(ann && bob);
        conversationId = testsupport::openConversation(*ann, *bob);
        QVERIFY(!conversationId.isEmpty());
        annCalls = CallStore::of(&ann->core);
        bobCalls = CallStore::of(&bob->core);
        // Both relays must be subscribed, which the wait at the end checks, before a call is
        // placed; otherwise the ring events could go unheard.
        annCalls->startRelay();
        bobCalls->startRelay();
        // The style is set before the engine creates any controls.
        QQuickStyle::setStyle("Basic");
        engine = new QQmlEngine(this);
        // Adds the resource path where the Tolvan.Chat and Tolvan.Calls modules are imported from.
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        annFrames = showFrames(annCalls);
        bobFrames = showFrames(bobCalls);
        QVERIFY(annFrames.scene && bobFrames.scene);
        QVERIFY(QTest::qWaitFor(
            [&] { return annCalls->relaySubscribed() && bobCalls->relaySubscribed(); }, 15000));
    }

    void cleanupTestCase()
    {
        // The frames go first, since their bindings read the stores; the stores belong to the
        // users' cores, which are released after.
        annFrames = {};
        bobFrames = {};
        annCalls = bobCalls = nullptr;
        ann.reset();
        bob.reset();
        users.reset();
    }

    // One voice row where the caller hangs up and one video row where the callee does, covering
    // both call types and both ending sides.
    void callConnectsAndEnds_data()
    {
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("callerEnds");
        QTest::newRow("voice, caller ends") << false << true;
        QTest::newRow("video, callee ends") << true << false;
    }

    void callConnectsAndEnds()
    {
        QFETCH(bool, video);
        QFETCH(bool, callerEnds);
        const QString callId = annCallsBob(video);
        QVERIFY(!callId.isEmpty());
        // Both main windows ring while the call rings.
        QCOMPARE(ann->core.sounds()->loopingSoundType(), QString("video_call"));
        QCOMPARE(bob->core.sounds()->loopingSoundType(), QString("video_call"));
        QCOMPARE(callStatus(callId), QString("ringing"));

        // The answer uses the same type as the offer, so the video checks below match the placed
        // call.
        bobCalls->answerCall(callId, conversationId, video ? "video" : "voice");
        QVERIFY(QTest::qWaitFor(
            [&] { return annCalls->callState() == "active" && bobCalls->callState() == "active"; },
            30000));
        PeerService *annPeer = peerOf(annCalls);
        PeerService *bobPeer = peerOf(bobCalls);
        QVERIFY(annPeer && bobPeer);
        // Media counts as flowing at more than 10 remote audio buffers, plus more than 5 video
        // buffers in a video call. On failure, both ICE states are printed.
        QVERIFY2(
            QTest::qWaitFor(
                [&] {
                    const auto flowing = [video](PeerService *p) {
                        return p->remoteAudioBuffers() > 10 &&
                               (!video || p->remoteVideoBuffers() > 5);
                    };
                    return flowing(annPeer) && flowing(bobPeer);
                },
                30000),
            qPrintable(annCalls->iceConnectionState() + " / " + bobCalls->iceConnectionState()));
        // Either of these ICE states counts as connected.
        const QStringList up{"connected", "completed"};
        QVERIFY(QTest::qWaitFor(
            [&] {
                return up.contains(annCalls->iceConnectionState()) &&
                       up.contains(bobCalls->iceConnectionState());
            },
            10000));
        QVERIFY(annCalls->hasRemoteStream() && bobCalls->hasRemoteStream());
        // The ringing stops on both sides once the call is active.
        QVERIFY(ann->core.sounds()->loopingSoundType().isEmpty());
        QVERIFY(bob->core.sounds()->loopingSoundType().isEmpty());
        QCOMPARE(callStatus(callId), QString("active"));

        // Each frame shows its side of the call: a meter that moves with the sound, and in a
        // video call the moving pictures.
        for (const Frames *f : {&annFrames, &bobFrames}) {
            // Each user sees both meters move: their own microphone and the contact's sound.
            QTRY_VERIFY_WITH_TIMEOUT(f->level("ownFrame") > 0 && f->level("contactFrame") > 0,
                                     10000);
            for (const char *frame : {"contactFrame", "ownFrame"})
                QCOMPARE(f->scene->findChild<QQuickItem *>(frame)->width(), video ? 200.0 : 130.0);
            QCOMPARE(f->video("remoteVideoView")->isVisible(), video);
            QCOMPARE(f->video("localVideoView")->isVisible(), video);
            if (!video)
                continue;
            auto *label = f->item<QQuickItem>("contactFrame", "iceStateLabel");
            QVERIFY(label && label->isVisible());
            // The label's text must become "Connected" while the call is live.
            QTRY_COMPARE(label->property("text").toString(), QString("Connected"));
            for (const char *name : {"remoteVideoView", "localVideoView"}) {
                VideoView *view = f->video(name);
                QVERIFY2(view->isVisible(), name);
                QCOMPARE(view->size(), QSizeF(165, 165));
                // The view must first draw more than five new frames before its picture is
                // compared.
                const int shown = view->frameCount();
                QTRY_VERIFY_WITH_TIMEOUT(view->frameCount() > shown + 5, 10000);
                // A moving ball on a dark ground: never one flat colour, and it moves.
                const QImage before = f->shot(view);
                QTRY_VERIFY(f->colours(view) > 2);
                QTRY_VERIFY_WITH_TIMEOUT(f->shot(view) != before, 5000);
            }
        }

        // Dragging the limit below the level shortens the fill to the limit.
        auto *meter = annFrames.scene->findChild<QQuickItem *>("ownLevelMeter");
        // Press at y = 20 on the track, drag to y = 34 and release. The meter's limit must land
        // within 3 of 300/37 (about 8.1).
        auto *track = meter->findChild<QQuickItem *>("meterTrack");
        QTest::mousePress(annFrames.window.get(), Qt::LeftButton, {},
                          track->mapToScene(QPointF(5, 20)).toPoint());
        QTest::mouseMove(annFrames.window.get(), track->mapToScene(QPointF(5, 34)).toPoint());
        QTest::mouseRelease(annFrames.window.get(), Qt::LeftButton, {},
                            track->mapToScene(QPointF(5, 34)).toPoint());
        QVERIFY2(qAbs(meter->property("limit").toReal() - 300.0 / 37) < 3.0,
                 qPrintable(meter->property("limit").toString()));
        // The filled part must equal the smaller of the limit and the current level.
        QTRY_COMPARE(
            meter->property("shown").toReal(),
            std::min(meter->property("limit").toReal(), meter->property("level").toReal()));

        // The microphone toggle works on the live call: Ann's meter and the one Bob sees of her
        // fall silent, Bob's own goes on.
        annCalls->toggleMute();
        // Muting the microphone does not mute the speaker: isRemoteMuted stays false and only the
        // mic button is crossed.
        QVERIFY(annCalls->isMuted());
        QVERIFY(!annCalls->isRemoteMuted());
        auto *mic = annFrames.scene->findChild<QQuickItem *>("micButton");
        QVERIFY(mic && mic->property("crossed").toBool());
        QVERIFY(!annFrames.scene->findChild<QQuickItem *>("speakerButton")
                     ->property("crossed")
                     .toBool());
        QTRY_COMPARE_WITH_TIMEOUT(annFrames.level("ownFrame"), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(bobFrames.level("contactFrame"), 0, 10000);
        // Bob's own meter keeps moving while Ann is muted.
        QVERIFY(bobFrames.level("ownFrame") > 0);
        annCalls->toggleMute();
        // Unmuting restores the level Bob sees of Ann.
        QTRY_VERIFY_WITH_TIMEOUT(bobFrames.level("contactFrame") > 0, 10000);

        (callerEnds ? annCalls : bobCalls)->endCall(callId);
        // Ending from either side brings both stores to idle and releases each peer and local
        // stream.
        QVERIFY(bothIdle());
        QVERIFY(!annPeer->hasPeer() && !bobPeer->hasPeer() && !annPeer->hasLocalStream() &&
                !bobPeer->hasLocalStream());
        // The frames leave the call: meters stop, no video views.
        QCOMPARE(annFrames.level("ownFrame"), 0);
        QCOMPARE(bobFrames.level("contactFrame"), 0);
        QTRY_VERIFY(!annFrames.video("remoteVideoView")->isVisible() &&
                    !bobFrames.video("remoteVideoView")->isVisible());
        // Neither side keeps a video sink once the call is over.
        QVERIFY(!peerOf(annCalls)->remoteVideoSink() && !peerOf(bobCalls)->localVideoSink());
        QCOMPARE(annFrames.scene->findChild<QQuickItem *>("ownFrame")->width(), 104.0);
        // The server records the call as completed with a numeric duration.
        const QJsonObject message = callMessage(callId);
        QCOMPARE(message.value("metadata").toObject().value("status").toString(),
                 QString("completed"));
        QVERIFY(message.value("metadata").toObject().value("durationSeconds").isDouble());
    }

    // Rows: the caller closes the chat window, the callee closes it, or the callee quits the app
    // without closing the window.
    void leavingMidCallEndsItForBoth_data()
    {
        QTest::addColumn<bool>("callerLeaves");
        QTest::addColumn<bool>("quits");
        QTest::newRow("caller closes the chat window") << true << false;
        QTest::newRow("callee closes the chat window") << false << false;
        QTest::newRow("callee quits the app") << false << true;
    }

    void leavingMidCallEndsItForBoth()
    {
        QFETCH(bool, callerLeaves);
        QFETCH(bool, quits);
        // The leaver is Ann when callerLeaves is true and Bob otherwise; the stayer is the other
        // user.
        testsupport::UserWindow &leaver = callerLeaves ? *ann : *bob;
        testsupport::UserWindow &stayer = callerLeaves ? *bob : *ann;
        CallStore *leaverCalls = callerLeaves ? annCalls : bobCalls;
        CallStore *stayerCalls = callerLeaves ? bobCalls : annCalls;
        // The leaver's chat window with the other party.
        auto window = std::make_unique<ChatWindow>();
        window->start(&leaver.core, stayer.userId, QStringLiteral("contact"));
        QVERIFY(QTest::qWaitFor([&] { return window->conversationId() == conversationId; }, 15000));

        // Always a voice call, which Bob answers whichever side later leaves.
        const QString callId = annCallsBob(false);
        QVERIFY(!callId.isEmpty());
        bobCalls->answerCall(callId, conversationId, "voice");
        QVERIFY(QTest::qWaitFor(
            [&] { return annCalls->callState() == "active" && bobCalls->callState() == "active"; },
            30000));
        PeerService *leaverPeer = peerOf(leaverCalls);
        // Media must reach the leaver before they leave, so the test ends a call that is really
        // carrying media.
        QVERIFY(QTest::qWaitFor([&] { return leaverPeer->remoteAudioBuffers() > 10; }, 30000));

        // Quitting goes through endBeforeQuit, which must return true. Closing goes through the
        // window's destruction.
        if (quits)
            QVERIFY(leaverCalls->endBeforeQuit()); // the service has it before the loop stops
        else
            window.reset();
        // The leaver's media stops at once; the other party hears the call ended.
        QVERIFY(!leaverCalls->inCall());
        QVERIFY(!leaverPeer->hasPeer() && !leaverPeer->hasLocalStream());
        // The stayer first passes through "ended", then both settle to idle.
        QVERIFY(QTest::qWaitFor([&] { return stayerCalls->callState() == "ended"; }, 15000));
        QVERIFY(bothIdle());
        QVERIFY(!peerOf(stayerCalls)->hasPeer() && !peerOf(stayerCalls)->hasLocalStream());
        // Leaving in either way records the call as completed, not failed.
        QCOMPARE(callStatus(callId), QString("completed"));
    }

    void mediaThatStopsFailsTheCall()
    {
        const QString callId = annCallsBob(false);
        QVERIFY(!callId.isEmpty());
        bobCalls->answerCall(callId, conversationId, "voice");
        QVERIFY(QTest::qWaitFor(
            [&] { return annCalls->callState() == "active" && bobCalls->callState() == "active"; },
            30000));
        QVERIFY(
            QTest::qWaitFor([&] { return peerOf(annCalls)->remoteAudioBuffers() > 10; }, 30000));
        // Bob's media stops without a word to anyone (a crashed pipeline, a dead network).
        peerOf(bobCalls)->destroy();
        QVERIFY(QTest::qWaitFor(
            [&] { return annCalls->notice() == "Call failed: the connection was lost"; }, 30000));
        // Ann's call has ended and her peer is released.
        QCOMPARE(annCalls->callState(), QString("ended"));
        QVERIFY(!peerOf(annCalls)->hasPeer());
        // The service hears the call is over, and so does Bob's side.
        QVERIFY(bothIdle());
        // The failure notice clears once both sides are idle.
        QVERIFY(annCalls->notice().isEmpty());
        QCOMPARE(callStatus(callId), QString("completed"));
    }

    void declinedAndBusy()
    {
        const QString callId = annCallsBob(false);
        QVERIFY(!callId.isEmpty());
        // Bob cannot call Ann back while her call rings for him.
        bobCalls->placeCall(conversationId, ann->userId, true);
        QVERIFY(QTest::qWaitFor([&] { return !bobCalls->errorText().isEmpty(); }, 15000));
        QCOMPARE(
            bobCalls->errorText(),
            QString("You or your contact is currently on another call. Please try again later."));

        // Ann is told "Call declined"; Bob, who declined, gets no notice.
        bobCalls->declineCall(callId);
        QVERIFY(QTest::qWaitFor([&] { return annCalls->notice() == "Call declined"; }, 15000));
        QCOMPARE(annCalls->callState(), QString("ended"));
        QVERIFY(bobCalls->notice().isEmpty()); // the one who declined is not told so
        QVERIFY(bothIdle());
        QVERIFY(annCalls->notice().isEmpty());
        // The server records the declined status, and Ann's ringing has stopped.
        QCOMPARE(callStatus(callId), QString("declined"));
        QVERIFY(ann->core.sounds()->loopingSoundType().isEmpty());
    }

    void unansweredCallIsMissed()
    {
        // A video call that nobody answers.
        const QString callId = annCallsBob(true);
        QVERIFY(!callId.isEmpty());
        // Nobody answers: the service gives up, both sides let go and stop ringing.
        QVERIFY(QTest::qWaitFor([&] { return callStatus(callId) == "missed"; }, 20000));
        QVERIFY(bothIdle());
        QVERIFY(ann->core.sounds()->loopingSoundType().isEmpty());
        QVERIFY(bob->core.sounds()->loopingSoundType().isEmpty());
        // Ann's local capture is released even though the call never connected.
        QVERIFY(!peerOf(annCalls)->hasLocalStream());
    }
};

// Runs the tests with a GUI application, since the frames need real windows.
QTEST_MAIN(TestCallsEndToEnd)
#include "tst_calls_e2e.moc"
