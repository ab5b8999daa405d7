// SPDX-License-Identifier: GPL-3.0-or-later
// Two WebRTC peer services in one process, connected over loopback with test sources: the
// browser-shaped signal records, ICE on 127.0.0.1 only, audio and video flowing both ways, the
// toggles.
#include "peerservice.h"

#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace tolvan;
using namespace tolvan::chat;

namespace {

PeerSettings loopbackSettings()
{
    PeerSettings s;
    s.testMedia = true;
    s.localAddresses = {QStringLiteral("127.0.0.1")};
    s.fallbackStun.clear();
    return s;
}

/// Two peers wired to each other through JSON text, as the service relays them; records of the
/// caller can be held back to deliver them in another order.
struct Call
{
    std::unique_ptr<PeerService> ownCaller, ownCallee;
    PeerService &caller;
    PeerService &callee;
    QList<QJsonObject> fromCaller, fromCallee;
    QList<QJsonObject> heldFromCaller;
    bool holdCaller = false;
    QStringList callerIce, calleeIce;
    bool callerConnected = false, calleeConnected = false, callerStream = false,
         calleeStream = false;
    QStringList errors;
    bool callerLostMedia = false;

    Call() : Call(loopbackSettings()) {}
    explicit Call(const PeerSettings &settings)
        : ownCaller(std::make_unique<PeerService>(settings, nullptr)),
          ownCallee(std::make_unique<PeerService>(settings, nullptr)), caller(*ownCaller),
          callee(*ownCallee)
    {
    }
    /// A call between two services that live on after it, as a window's service does.
    Call(PeerService &a, PeerService &b) : caller(a), callee(b) {}

    static QJsonValue overTheWire(const QJsonObject &record)
    {
        return QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
    }

    void wire()
    {
        PeerHandlers a;
        a.onSignal = [this](const QJsonObject &r) {
            fromCaller << r;
            if (holdCaller)
                heldFromCaller << r;
            else
                callee.signal(overTheWire(r));
        };
        a.onConnect = [this] { callerConnected = true; };
        a.onStream = [this] { callerStream = true; };
        a.onIceStateChange = [this](const QString &s) { callerIce << s; };
        a.onError = [this](const QString &e) { errors << "caller: " + e; };
        a.onMediaLost = [this] { callerLostMedia = true; };
        caller.setEventHandlers(a);
        PeerHandlers b;
        b.onSignal = [this](const QJsonObject &r) {
            fromCallee << r;
            caller.signal(overTheWire(r));
        };
        b.onConnect = [this] { calleeConnected = true; };
        b.onStream = [this] { calleeStream = true; };
        b.onIceStateChange = [this](const QString &s) { calleeIce << s; };
        b.onError = [this](const QString &e) { errors << "callee: " + e; };
        callee.setEventHandlers(b);
    }

    bool start(bool video)
    {
        wire();
        if (!caller.captureLocal(video) || !callee.captureLocal(video))
            return false;
        callee.createPeer(false, {});
        caller.createPeer(true, {});
        return true;
    }

    bool flowing(bool video, quint64 atLeast = 10)
    {
        const auto enough = [&](PeerService &p) {
            return p.remoteAudioBuffers() >= atLeast &&
                   (!video || p.remoteVideoBuffers() >= atLeast / 2);
        };
        return QTest::qWaitFor(
            [&] { return callerConnected && calleeConnected && enough(caller) && enough(callee); },
            20000);
    }
};

/// What the process holds open: its descriptors and its threads.
struct Holdings
{
    int fds = 0;
    int threads = 0;

    static Holdings now()
    {
        const auto count = [](const char *dir) {
            return int(QDir(QString::fromLatin1(dir))
                           .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                           .size());
        };
        return {count("/proc/self/fd"), count("/proc/self/task")};
    }
    QString text() const
    {
        return QStringLiteral("%1 descriptors, %2 threads").arg(fds).arg(threads);
    }
};

} // namespace

class TestPeerService : public QObject
{
    Q_OBJECT

private slots:
    void callsConnectOverLoopback_data()
    {
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("candidatesFirst");
        QTest::newRow("voice") << false << false;
        QTest::newRow("video") << true << false;
        QTest::newRow("video, candidates before the offer") << true << true;
    }

    void callsConnectOverLoopback()
    {
        QFETCH(bool, video);
        QFETCH(bool, candidatesFirst);
        Call call;
        call.holdCaller = candidatesFirst;
        QVERIFY(call.start(video));
        if (candidatesFirst) {
            // The callee hears the caller's candidates before its offer: they wait for it.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    int candidates = 0;
                    for (const QJsonObject &r : call.heldFromCaller)
                        candidates += r.value("type") == QLatin1String("candidate");
                    return candidates >= 1 && !call.heldFromCaller.isEmpty();
                },
                10000));
            call.holdCaller = false;
            QList<QJsonObject> held = call.heldFromCaller;
            std::stable_partition(held.begin(), held.end(), [](const QJsonObject &r) {
                return r.value("type") == QLatin1String("candidate");
            });
            QCOMPARE(held.last().value("type").toString(), QString("offer"));
            for (const QJsonObject &r : held)
                call.callee.signal(Call::overTheWire(r));
        }
        QVERIFY2(
            call.flowing(video),
            qPrintable(
                QStringLiteral("connected %1/%2, audio %3/%4, video %5/%6, ICE %7/%8; %9")
                    .arg(call.callerConnected)
                    .arg(call.calleeConnected)
                    .arg(call.caller.remoteAudioBuffers())
                    .arg(call.callee.remoteAudioBuffers())
                    .arg(call.caller.remoteVideoBuffers())
                    .arg(call.callee.remoteVideoBuffers())
                    .arg(call.caller.iceState(), call.callee.iceState(), call.errors.join("; "))));
        QVERIFY(call.errors.isEmpty());
        QVERIFY(call.callerStream && call.calleeStream);
        QVERIFY(call.caller.hasRemoteStream() && call.callee.hasRemoteStream());
        const QStringList up{"connected", "completed"};
        QVERIFY(up.contains(call.caller.iceState()));
        QVERIFY(up.contains(call.callee.iceState()));
        QVERIFY(call.callerIce.contains("checking") || up.contains(call.callerIce.value(0)));

        // The records are the browser's shapes; every candidate is on loopback.
        QCOMPARE(call.fromCaller.first().value("type").toString(), QString("offer"));
        QVERIFY(call.fromCaller.first().value("sdp").toString().startsWith("v=0"));
        QVERIFY(call.fromCaller.first().value("sdp").toString().contains(
            "m=application")); // the data channel
        QCOMPARE(call.fromCallee.first().value("type").toString(), QString("answer"));
        int candidates = 0;
        for (const QJsonObject &r : call.fromCaller + call.fromCallee) {
            if (r.value("type") != QLatin1String("candidate"))
                continue;
            ++candidates;
            const QJsonObject c = r.value("candidate").toObject();
            QVERIFY(c.value("candidate").toString().startsWith("candidate:"));
            QVERIFY2(c.value("candidate").toString().contains(" 127.0.0.1 "),
                     qPrintable(c.value("candidate").toString()));
            QVERIFY(c.value("sdpMLineIndex").isDouble());
            QVERIFY(!c.value("sdpMid").toString().isEmpty());
        }
        QVERIFY(candidates >= 2);
        // Video in both directions at 640 × 480 is what the offer and answer carry.
        QCOMPARE(call.fromCaller.first().value("sdp").toString().contains("m=video"), video);
        QCOMPARE(call.fromCallee.first().value("sdp").toString().contains("m=video"), video);

        // Toggles work on the right kind of track only.
        QVERIFY(call.caller.toggleMute(true));
        QVERIFY(call.caller.toggleRemoteMute(true));
        QCOMPARE(call.caller.toggleCamera(true), video);
        QVERIFY(call.caller.toggleMute(false));

        call.caller.destroy();
        call.callee.destroy();
        QVERIFY(!call.caller.hasPeer() && !call.caller.hasLocalStream() &&
                !call.caller.hasRemoteStream());
        QCOMPARE(call.caller.remoteAudioBuffers(), quint64(0));
    }

    void voiceCallWithEchoCancellation()
    {
        // The microphone's processing where GStreamer has it (gstreamer1.0-plugins-bad's
        // webrtcdsp, which scripts/setup installs): the canceller finds its probe when the
        // microphone starts, and the contact's sound passes that probe on its way out.
        PeerSettings s = loopbackSettings();
        s.audioProcessing = true;
        Call call(s);
        QVERIFY(call.start(false));
        for (PeerService *p : {&call.caller, &call.callee}) {
            const PeerService::AudioProcessing processing = p->audioProcessing();
            QVERIFY(processing.echoCancel && processing.noiseSuppression && processing.gainControl);
        }
        QVERIFY2(call.flowing(false), qPrintable(call.errors.join("; ")));
        QVERIFY(call.errors.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(call.caller.audioProcessing().farEndBuffers > 10 &&
                                     call.callee.audioProcessing().farEndBuffers > 10,
                                 10000);
        call.caller.destroy();
        call.callee.destroy();
        QVERIFY(!call.caller.audioProcessing().echoCancel);
        // Without the setting the microphone goes as captured.
        PeerService plain(loopbackSettings(), nullptr);
        QVERIFY(plain.captureLocal(false));
        QVERIFY(!plain.audioProcessing().echoCancel);
    }

    void repeatedCallsLeaveNothingBehind()
    {
        // Two services that live on from call to call, as a window's does; each call connects,
        // carries media both ways and is destroyed on both sides.
        PeerService a(loopbackSettings(), nullptr);
        PeerService b(loopbackSettings(), nullptr);
        const auto oneCall = [&](bool video) {
            Call call(a, b);
            if (!call.start(video) || !call.flowing(video, 5))
                return false;
            a.destroy();
            b.destroy();
            return !a.hasLocalStream() && !b.hasLocalStream() && call.errors.isEmpty();
        };
        // The first call starts what GStreamer keeps for the process (plugins, its shared thread
        // pool); what it holds afterwards is the baseline.
        QVERIFY(oneCall(true));
        // Threads of a shared pool that just ran a task may idle a moment before they end.
        constexpr int kThreadSlack = 3;
        constexpr int kFdSlack = 2;
        const auto settledAt = [&](const Holdings &base) {
            return QTest::qWaitFor(
                [&] {
                    const Holdings h = Holdings::now();
                    return h.fds <= base.fds + kFdSlack && h.threads <= base.threads + kThreadSlack;
                },
                10000);
        };
        const Holdings baseline = Holdings::now();
        for (int i = 1; i <= 20; ++i)
            QVERIFY2(oneCall(i % 5 == 0), qPrintable(QStringLiteral("call %1").arg(i)));
        QVERIFY2(settledAt(baseline),
                 qPrintable(QStringLiteral("after 20 calls %1; after the first %2")
                                .arg(Holdings::now().text(), baseline.text())));
    }

    void iceRestartKeepsTheCall_data()
    {
        QTest::addColumn<bool>("initiatorRestarts");
        QTest::newRow("the initiating side restarts") << true;
        QTest::newRow("the answering side restarts") << false;
    }

    void iceRestartKeepsTheCall()
    {
        QFETCH(bool, initiatorRestarts);
        Call call;
        QVERIFY(call.start(true));
        QVERIFY(call.flowing(true));
        const auto records = [](const QList<QJsonObject> &list, const QString &type) {
            QList<QJsonObject> out;
            for (const QJsonObject &r : list)
                if (r.value("type").toString() == type)
                    out << r;
            return out;
        };
        (initiatorRestarts ? call.caller : call.callee).restartIce();
        // The initiator offers again with new ICE credentials; the answering side answers
        // with a new peer of its own; media flows again on both new peers.
        QVERIFY(
            QTest::qWaitFor([&] { return records(call.fromCallee, "answer").size() == 2; }, 20000));
        const QList<QJsonObject> offers = records(call.fromCaller, "offer");
        QCOMPARE(offers.size(), 2);
        const QRegularExpression ufrag("a=ice-ufrag:(\\S+)");
        const QString before = ufrag.match(offers[0].value("sdp").toString()).captured(1);
        const QString after = ufrag.match(offers[1].value("sdp").toString()).captured(1);
        QVERIFY(!before.isEmpty() && !after.isEmpty());
        QVERIFY(before != after);
        QCOMPARE(records(call.fromCallee, "renegotiate").size(), initiatorRestarts ? 0 : 1);
        QVERIFY2(call.flowing(true),
                 qPrintable(call.caller.iceState() + " / " + call.callee.iceState() + "; " +
                            call.errors.join("; ")));
        QVERIFY(call.errors.isEmpty());
        QVERIFY(!call.callerLostMedia);
        call.caller.destroy();
        call.callee.destroy();
    }

    void mediaThatStopsFailsTheCall()
    {
        PeerSettings settings = loopbackSettings();
        settings.noMediaTimeoutMs = 1500;
        settings.iceGraceMs = 500;
        Call call(settings);
        QVERIFY(call.start(false));
        QVERIFY(call.flowing(false));
        QVERIFY(!call.callerLostMedia);
        // The callee's side goes away without a word: its pipeline stops, nothing is signalled.
        const int offersBefore = int(call.fromCaller.size());
        call.callee.destroy();
        QVERIFY(QTest::qWaitFor([&] { return call.callerLostMedia; }, 20000));
        // Before giving up, the caller started ICE over: a second offer went out.
        int offers = 0;
        for (const QJsonObject &r : call.fromCaller.mid(offersBefore))
            offers += r.value("type") == QLatin1String("offer");
        QCOMPARE(offers, 1);
        call.caller.destroy();
    }

    void lostSignalsLeaveTheCallUnconnected()
    {
        PeerSettings settings = loopbackSettings();
        settings.noMediaTimeoutMs = 1500;
        settings.iceGraceMs = 500;
        Call call(settings);
        call.wire();
        QVERIFY(call.caller.captureLocal(false) && call.callee.captureLocal(false));
        // The caller's offer and first candidates reach the callee before its peer exists, and
        // are dropped there.
        QTest::ignoreMessage(QtInfoMsg, "Cannot signal: peer not initialized");
        call.caller.createPeer(true, {});
        const auto offered = [&] {
            for (const QJsonObject &r : call.fromCaller)
                if (r.value("type") == QLatin1String("offer"))
                    return true;
            return false;
        };
        QVERIFY(QTest::qWaitFor(offered, 10000));
        QVERIFY(!call.callee.hasPeer());
        call.callee.createPeer(false, {});
        // Nothing is sent again: the callee never answers, no media flows, and media that never
        // came is not taken for a call whose media stopped. The call waits for someone to end it.
        QTest::qWait(4000);
        for (const QJsonObject &r : call.fromCallee)
            QVERIFY(r.value("type") != QLatin1String("answer"));
        QVERIFY(!call.callerConnected && !call.calleeConnected);
        QCOMPARE(call.caller.remoteAudioBuffers(), quint64(0));
        QVERIFY(!call.callerLostMedia);
        QVERIFY(call.caller.hasPeer() && call.callee.hasPeer());
        call.caller.destroy();
        call.callee.destroy();
        QVERIFY(!call.caller.hasPeer() && !call.callee.hasPeer());
    }

    void withoutStreamsTogglesRefuse()
    {
        PeerService p(loopbackSettings(), nullptr);
        QVERIFY(!p.toggleMute(true));
        QVERIFY(!p.toggleRemoteMute(true));
        QVERIFY(!p.toggleCamera(true));
        QVERIFY(p.captureLocal(false));
        QVERIFY(p.toggleMute(true));
        QVERIFY(!p.toggleCamera(true));     // a voice stream has no camera
        QVERIFY(!p.toggleRemoteMute(true)); // nothing received yet
        // A record without a peer is dropped; one of no known kind ends the peer with an error.
        p.signal(QJsonObject{{"type", "offer"}, {"sdp", "v=0"}});
        QString error;
        PeerHandlers h;
        h.onError = [&](const QString &e) { error = e; };
        p.setEventHandlers(h);
        p.createPeer(false, {});
        QVERIFY(p.hasPeer());
        p.signal(QJsonObject{{"type", "nonsense"}});
        QVERIFY(!p.hasPeer());
        QCOMPARE(error, QString("Invalid signal record"));
    }

    void fallbackIceServerWhenTheServiceHasNone()
    {
        PeerSettings s = loopbackSettings();
        s.fallbackStun = "stun:127.0.0.1:3478";
        PeerService p(s, nullptr);
        QVERIFY(p.captureLocal(false));
        p.createPeer(false, {});
        QCOMPARE(p.usedIceServers(), QJsonArray({QJsonObject{{"urls", "stun:127.0.0.1:3478"}}}));
        const QJsonArray given{QJsonObject{{"urls", QJsonArray{"stun:127.0.0.1:3479"}}}};
        p.createPeer(false, given);
        QCOMPARE(p.usedIceServers(), given);
        p.destroy();
    }
};

QTEST_MAIN(TestPeerService)
#include "tst_peer_service.moc"
