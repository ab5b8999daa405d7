// SPDX-License-Identifier: GPL-3.0-or-later
// A call between the desktop app and a web browser: headless Chromium (its fake camera and
// microphone) runs a page whose RTCPeerConnection speaks the app's signal records, and the test
// carries that page's records to and from a real tolvan-server as the browser's user. Both
// directions of calling; audio and video flow both ways, all of it on 127.0.0.1.
#include "callstore.h"
#include "chatfixture.h"
#include "peerservice.h"
#include "realtimeclient.h"
#include "testusers.h"

#include <cmath>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWebSocket>
#include <unistd.h>

using namespace tolvan;
using namespace tolvan::chat;

namespace {

/// A second of a 660 Hz tone, 16-bit mono at 48 kHz: the browser's fake microphone plays it in a
/// loop, so the sound the app receives never falls silent.
bool writeTone(const QString &path)
{
    // The rate sets both the sample count and the header fields, so 48000 samples make exactly one
    // second, or 96000 bytes of 16-bit data.
    constexpr int rate = 48000;
    QByteArray samples;
    QDataStream out(&samples, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // Each sample is 9000·sin(2π·660·i/48000), rounded. Exactly 660 whole cycles fit in the 48000
    // samples, so the end of the file joins its start when the fake microphone loops it.
    for (int i = 0; i < rate; ++i)
        out << qint16(std::lround(9000.0 * std::sin(2.0 * M_PI * 660.0 * i / rate)));
    // The header follows the standard RIFF/WAVE layout: 44 bytes of header, then the raw samples.
    QByteArray wav;
    QDataStream w(&wav, QIODevice::WriteOnly);
    w.setByteOrder(QDataStream::LittleEndian);
    w.writeRawData("RIFF", 4);
    // The RIFF size counts everything after this field: 4 bytes of "WAVE", 24 bytes of fmt chunk
    // and 8 bytes of data chunk header, hence 36 plus the 96000 sample bytes.
    w << quint32(36 + samples.size());
    w.writeRawData("WAVEfmt ", 8);
    // The fmt chunk has a 16-byte body: format 1 (PCM), one channel, 48000 samples per second,
    // 96000 bytes per second (rate × 2), 2-byte frames and 16 bits per sample.
    w << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2)
      << quint16(16);
    w.writeRawData("data", 4);
    // The data chunk length is the sample bytes alone, 96000 here.
    w << quint32(samples.size());
    wav += samples;
    QFile file(path);
    // Success needs both the open and a write of every byte, so a short write returns false and
    // the test stops before Chromium is given a partial file.
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

/// Headless Chromium showing one page, driven through its DevTools protocol on a loopback port.
/// Nothing it does leaves the machine: no background services, every host name but 127.0.0.1
/// unresolvable, fake media devices.
class Browser : public QObject
{
    Q_OBJECT
public:
    // Closing in the destructor body means Chromium is asked to quit, then terminated or killed,
    // before the QProcess and profile members are destroyed.
    ~Browser() override { close(); }

    // Holds the latest failure text from launch() or evaluate(); a later success does not clear
    // it.
    QString errorString() const { return m_error; }

    // Returns false with errorString() set at the first step that fails; each step waits on its
    // own timeout, so a failed launch can take well over a minute.
    bool launch(const QString &page, const QString &fakeAudio)
    {
        // Only PATH is searched, and only for a program literally named chromium.
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty())
            return fail(QStringLiteral("chromium is missing (Debian package chromium; "
                                       "scripts/setup installs it)"));
        // The profile directory is both Chromium's user data and where it reports its DevTools
        // port, so nothing can go on without it.
        if (!m_profile.isValid())
            return fail(QStringLiteral("no temporary profile directory"));
        // With --remote-debugging-port=0 Chromium picks a free port and writes it to
        // DevToolsActivePort in the profile, which is read below. The fake-audio flag points the
        // fake microphone at the tone file.
        QStringList args{
            QStringLiteral("--headless=new"),
            QStringLiteral("--no-first-run"),
            QStringLiteral("--no-default-browser-check"),
            QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"),
            QStringLiteral("--disable-sync"),
            QStringLiteral("--disable-default-apps"),
            QStringLiteral("--disable-extensions"),
            QStringLiteral("--disable-breakpad"),
            QStringLiteral("--disable-client-side-phishing-detection"),
            QStringLiteral("--disable-features=Translate,OptimizationHints,MediaRouter,"
                           "DialMediaRouteProvider,AutofillServerCommunication"),
            QStringLiteral("--metrics-recording-only"),
            QStringLiteral("--no-pings"),
            QStringLiteral("--disable-domain-reliability"),
            QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1"),
            QStringLiteral("--use-fake-ui-for-media-stream"),
            QStringLiteral("--use-fake-device-for-media-stream"),
            QStringLiteral("--use-file-for-fake-audio-capture=") + fakeAudio,
            QStringLiteral("--allow-loopback-in-peer-connection"),
            QStringLiteral("--autoplay-policy=no-user-gesture-required"),
            QStringLiteral("--disable-gpu"),
            QStringLiteral("--disable-dev-shm-usage"),
            QStringLiteral("--remote-debugging-address=127.0.0.1"),
            QStringLiteral("--remote-debugging-port=0"),
            QStringLiteral("--user-data-dir=") + m_profile.path(),
        };
        // geteuid is the effective user, so this also applies when the test runs under sudo.
        if (::geteuid() == 0)
            args << QStringLiteral("--no-sandbox"); // Chromium's sandbox refuses to run as root
        // The page opens as a file: URL, which is what the /json/list filter below looks for.
        args << QUrl::fromLocalFile(page).toString();
        // Merged channels let one readyRead handler collect stdout and stderr together in m_log.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        connect(&m_process, &QProcess::readyRead, this, [this] { m_log += m_process.readAll(); });
        m_process.start(chromium, args);
        if (!m_process.waitForStarted(10000))
            return fail(QStringLiteral("chromium did not start: ") + m_process.errorString());

        // The port the browser chose, then the page's own DevTools connection.
        const QString portFile = m_profile.filePath(QStringLiteral("DevToolsActivePort"));
        // The file is polled until it is non-empty because Chromium writes it only after binding
        // the port; its first line holds the port number.
        if (!QTest::qWaitFor([&] { return QFileInfo(portFile).size() > 0; }, 30000))
            return fail(QStringLiteral("chromium opened no DevTools port"));
        QFile file(portFile);
        file.open(QIODevice::ReadOnly);
        // An unreadable or empty line gives port 0; every HTTP poll below then fails until the
        // timeout, which ends in the "did not open" error.
        const int port = file.readLine().trimmed().toInt();
        QString socketUrl;
        QNetworkAccessManager http;
        // NoProxy here and on the WebSocket keeps a system or environment proxy from taking the
        // loopback connections.
        http.setProxy(QNetworkProxy::NoProxy);
        (void)QTest::qWaitFor(
            [&] {
                // Each poll sends a fresh /json/list request and waits up to 5 s for it. The outer
                // wait retries for up to 20 s because the page target may not be listed right
                // after startup.
                QNetworkReply *reply = http.get(QNetworkRequest(
                    QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(port))));
                (void)QTest::qWaitFor([&] { return reply->isFinished(); }, 5000);
                // Only a page target with a file: URL is taken, skipping other targets; when
                // several match, the last one listed wins.
                for (const QJsonValue &v : QJsonDocument::fromJson(reply->readAll()).array())
                    if (v[QLatin1String("type")].toString() == QLatin1String("page") &&
                        v[QLatin1String("url")].toString().startsWith(QLatin1String("file:")))
                        socketUrl = v[QLatin1String("webSocketDebuggerUrl")].toString();
                // deleteLater is used rather than delete because the reply still lives inside the
                // event loop that qWaitFor spins.
                reply->deleteLater();
                return !socketUrl.isEmpty();
            },
            20000);
        if (socketUrl.isEmpty())
            return fail(QStringLiteral("the page did not open in chromium"));
        m_socket.setProxy(QNetworkProxy::NoProxy);
        // Replies and binding events both arrive through onMessage. It is connected before open,
        // so messages sent right after the handshake are not lost.
        connect(&m_socket, &QWebSocket::textMessageReceived, this, &Browser::onMessage);
        m_socket.open(QUrl(socketUrl));
        if (!QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::ConnectedState; },
                             10000))
            return fail(QStringLiteral("no DevTools connection: ") + m_socket.errorString());
        // Runtime.enable must come before Runtime.bindingCalled events are delivered.
        // Runtime.addBinding adds a global tolvanSignal function through which the page hands
        // records out. Neither reply is awaited; both stay unread in m_replies.
        command(QStringLiteral("Runtime.enable"));
        command(QStringLiteral("Runtime.addBinding"), {{"name", "tolvanSignal"}});
        if (!QTest::qWaitFor(
                [&] {
                    // Readiness means the page's global start function exists. A failed evaluate
                    // gives undefined, whose toString() is empty, so polling simply goes on.
                    return evaluate(QStringLiteral("typeof start")).toString() ==
                           QLatin1String("function");
                },
                20000))
            return fail(QStringLiteral("the page's script did not load"));
        return true;
    }

    /// Runs `expression` in the page, waits for its promise and answers its value (undefined
    /// after an exception, with errorString()).
    QJsonValue evaluate(const QString &expression, int timeoutMs = 20000)
    {
        // awaitPromise makes a promise's settled value the answer, and returnByValue returns it as
        // JSON rather than a remote object handle.
        const int id =
            command(QStringLiteral("Runtime.evaluate"),
                    {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
        // The reply is matched by the id that command() returned; onMessage stores it while
        // qWaitFor spins the event loop. After a timeout, a late reply stays in m_replies.
        if (!QTest::qWaitFor([&] { return m_replies.contains(id); }, timeoutMs)) {
            m_error = QStringLiteral("no answer to ") + expression;
            return QJsonValue::Undefined;
        }
        const QJsonObject reply = m_replies.take(id);
        const QJsonObject result = reply[QLatin1String("result")].toObject();
        // A protocol error appears at the top level of the reply. A thrown exception or rejected
        // promise appears as exceptionDetails inside result. Both give undefined.
        if (reply.contains(QLatin1String("error")) ||
            result.contains(QLatin1String("exceptionDetails"))) {
            m_error = expression + QStringLiteral(" failed: ") +
                      QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
            return QJsonValue::Undefined;
        }
        // Runtime.evaluate nests the value under result.result. With returnByValue, its value
        // field carries the JSON.
        return result[QLatin1String("result")][QLatin1String("value")];
    }

    /// Hands a record to the page without waiting (the page takes records in order).
    void post(const QJsonValue &record)
    {
        // Wrapping the record in an array and taking [0] in the page lets any JSON value be
        // serialized, because QJsonDocument only takes objects or arrays. Compact JSON is also a
        // valid JavaScript literal.
        const QJsonArray wrapped{record};
        const QString json =
            QString::fromUtf8(QJsonDocument(wrapped).toJson(QJsonDocument::Compact));
        // The id is not kept, so the reply lands unread in m_replies and an exception inside
        // signal() goes unnoticed here.
        command(QStringLiteral("Runtime.evaluate"),
                {{"expression", QStringLiteral("signal(%1[0])").arg(json)}});
    }

    /// What the browser process printed (for a failure's message).
    QString log() const { return QString::fromLocal8Bit(m_log.right(4000)); }

    // Escalates step by step: a Browser.close command, then terminate after 5 s, then kill after
    // another 5 s. A second call returns at once because the process is no longer running.
    void close()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        if (m_socket.state() == QAbstractSocket::ConnectedState)
            command(QStringLiteral("Browser.close"));
        if (!m_process.waitForFinished(5000)) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

signals:
    /// A record the page produced, as `tolvanSignal` got it.
    void record(const QJsonObject &record);

private:
    // Lets launch() set the message and return false in one statement.
    bool fail(const QString &error)
    {
        m_error = error;
        return false;
    }

    // Ids rise from 1, so each reply can be matched to its command. The message is sent without
    // waiting for anything.
    int command(const QString &method, const QJsonObject &params = {})
    {
        const int id = m_nextId++;
        m_socket.sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"id", id}, {"method", method}, {"params", params}})
                .toJson(QJsonDocument::Compact)));
        return id;
    }

    // A message with an id is a reply to command(); the rest are events. Only bindingCalled events
    // for tolvanSignal are forwarded; the payload is the string the page passed, parsed as JSON. A
    // payload that is not an object gives an empty object.
    void onMessage(const QString &text)
    {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.contains(QLatin1String("id"))) {
            m_replies.insert(message[QLatin1String("id")].toInt(), message);
            return;
        }
        if (message[QLatin1String("method")].toString() == QLatin1String("Runtime.bindingCalled")) {
            const QJsonObject params = message[QLatin1String("params")].toObject();
            if (params[QLatin1String("name")].toString() == QLatin1String("tolvanSignal"))
                emit record(
                    QJsonDocument::fromJson(params[QLatin1String("payload")].toString().toUtf8())
                        .object());
        }
    }

    // Removed with its contents only after the destructor has closed Chromium, because members are
    // destroyed after the destructor body runs.
    QTemporaryDir m_profile;
    QProcess m_process;
    QByteArray m_log;
    QWebSocket m_socket;
    int m_nextId = 1;
    // Replies keyed by command id, filled by onMessage and taken out one at a time by evaluate().
    QHash<int, QJsonObject> m_replies;
    QString m_error;
};

/// The address of a candidate line ("candidate:<foundation> <component> <transport>
/// <priority> <address> <port> typ ...").
QString candidateAddress(const QString &line)
{
    return line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).value(4);
}

/// Loudness (root mean square) of the newest samples the app heard from the other party.
double remoteLoudness(PeerService *peer)
{
    // A window of 256 samples. When latestAudio reports nothing, the loudness is 0.
    float samples[256] = {};
    if (!peer->latestAudio(true, samples, 256))
        return 0;
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    // This is the mean of the squares over all 256 slots, then the square root; a signal that is
    // constantly ±0.1 gives 0.1.
    return std::sqrt(sum / 256);
}

} // namespace

// One data-driven test runs a full call in each direction. The server, users, conversation and
// browser are set up once in initTestCase and shared by both rows, so each row has to leave Ann
// idle for the next.
class TestCallsBrowser : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<testsupport::TestUsers> users;
    // Ann uses the desktop app; Bob is the browser's user.
    std::unique_ptr<testsupport::UserWindow> ann, bob;
    // Obtained from Ann's core through CallStore::of rather than owned here; cleanupTestCase
    // clears it before Ann is destroyed.
    CallStore *annCalls = nullptr;
    QString conversationId;
    std::unique_ptr<Browser> browser;
    // Set in each row; relayFromBrowser drops records while it is empty. It keeps its old value
    // after a row ends.
    QString callId;
    // Belongs to Bob's realtime client and is removed at the end of each row.
    client::RealtimeChannel *bobSignals = nullptr;
    bool bobSubscribed = false;
    QStringList relayedCandidates; // addresses of the browser's candidates sent to Ann
    // Incremented by the asynchronous reply handler of each relayed post.
    int relayFailures = 0;

    // qobject_cast returns null when media() is not a PeerService.
    PeerService *annPeer() const { return qobject_cast<PeerService *>(annCalls->media()); }

    /// The browser's records go to Ann through the service, as the browser's user sends them.
    void relayFromBrowser(const QJsonObject &record)
    {
        // Records the page emits before a call id is known are dropped, not queued.
        if (callId.isEmpty())
            return;
        // The address is noted before sending, so the loopback check also covers candidates whose
        // post later fails.
        if (record.value("type").toString() == "candidate")
            relayedCandidates << candidateAddress(
                record.value("candidate").toObject().value("candidate").toString());
        // Posted as Bob through his own API client, with Ann as the target. The response arrives
        // later, and only failures are counted.
        bob->core.api()
            ->apiPost(
                QStringLiteral("/api/calls/%1/signal").arg(callId),
                QJsonObject{{"type", "signal"}, {"data", record}, {"targetUserId", ann->userId}})
            .then(this, [this](const client::ApiResponse &r) {
                if (!r.isGood())
                    ++relayFailures;
            });
    }

    /// Bob's side listens on the call's signaling channel and hands Ann's records to the page.
    bool listenAsBrowser()
    {
        // Reset first so that the wait below sees this subscription and not the previous row's.
        bobSubscribed = false;
        bobSignals = bob->core.realtime()->channel(QStringLiteral("call-signaling:") + callId);
        // Every broadcast on the channel reaches this handler. Only payloads whose targetUserId is
        // Bob's are passed to the page.
        bobSignals->onBroadcast("signal", [this](const QJsonObject &notice) {
            const QJsonObject payload = notice.value("payload").toObject();
            if (payload.value("targetUserId").toString() == bob->userId)
                browser->post(payload.value("data"));
        });
        bobSignals->subscribe([this](const QString &status, const QString &) {
            if (status == "SUBSCRIBED")
                bobSubscribed = true;
        });
        // Gives false after 15 s without a SUBSCRIBED status.
        return QTest::qWaitFor([&] { return bobSubscribed; }, 15000);
    }

    // If the page's stats() fails, evaluate returns undefined and this returns an empty object,
    // which fails every check that uses it.
    QJsonObject browserStats() { return browser->evaluate("stats()").toObject(); }

    // Looks for the message whose metadata.callId matches among the conversation's last 50
    // messages and returns its status, or an empty string if none matches.
    QString callStatus()
    {
        const auto page = testsupport::await(ann->core.api()->apiGet(
            QStringLiteral("/api/conversations/%1/messages?limit=50").arg(conversationId)));
        for (const QJsonValue &v : page.dataObject().value("messages").toArray()) {
            const QJsonObject metadata = v.toObject().value("metadata").toObject();
            if (metadata.value("callId").toString() == callId)
                return metadata.value("status").toString();
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        CallStore::setMediaFactory([](QObject *parent) {
            PeerSettings s;
            s.testMedia = true;
            // The microphone processed as the app does it with real devices.
            s.audioProcessing = true;
            s.localAddresses = {QStringLiteral("127.0.0.1")};
            s.fallbackStun.clear();
            return new PeerService(s, parent);
        });
        users =
            std::make_unique<testsupport::TestUsers>(testsupport::TestUsers::Windows::WithoutHost);
        QVERIFY2(users->start(), qPrintable(users->errorString()));
        ann = users->signUp("Ann");
        bob = users->signUp("Bob");
        QVERIFY(ann && bob);
        conversationId = testsupport::openConversation(*ann, *bob);
        QVERIFY(!conversationId.isEmpty());
        annCalls = CallStore::of(&ann->core);
        annCalls->startRelay();
        // Waiting for relaySubscribed before any row runs means Ann's app is already listening
        // when the first call is placed.
        QVERIFY(QTest::qWaitFor([&] { return annCalls->relaySubscribed(); }, 15000));

        // The tone lives in the test's temporary directory and is removed with it.
        const QString tone = dir.filePath("tone.wav");
        QVERIFY(writeTone(tone));
        browser = std::make_unique<Browser>();
        // Connected before launch, so no record the page emits is missed.
        connect(browser.get(), &Browser::record, this, &TestCallsBrowser::relayFromBrowser);
        QVERIFY2(browser->launch(QStringLiteral(BROWSER_PAGE), tone),
                 qPrintable(browser->errorString() + "\n" + browser->log()));
    }

    // The browser goes first, closing Chromium. annCalls is cleared before Ann's window is
    // destroyed because it was taken from her core.
    void cleanupTestCase()
    {
        browser.reset();
        annCalls = nullptr;
        ann.reset();
        bob.reset();
        users.reset();
    }

    void callWithBrowser_data()
    {
        QTest::addColumn<bool>("browserCalls");
        QTest::newRow("the browser calls the app") << true;
        QTest::newRow("the app calls the browser") << false;
    }

    void callWithBrowser()
    {
        QFETCH(bool, browserCalls);
        // Per-row state is reset. The sink and the frame counters live on this stack frame, which
        // is why the sink is detached near the end.
        relayedCandidates.clear();
        relayFailures = 0;
        QVideoSink remoteView;
        int framesShown = 0;
        QSize frameSize;
        connect(&remoteView, &QVideoSink::videoFrameChanged, this, [&](const QVideoFrame &f) {
            ++framesShown;
            frameSize = f.size();
        });
        // The spy exists before the call starts, so an emission during answerCall is counted;
        // hence count() is checked before wait().
        QSignalSpy annSignaling(annCalls, &CallStore::signalingSubscribed);

        if (browserCalls) {
            // Bob's browser places a video call; Ann's app rings and she accepts.
            const auto placed = testsupport::await(bob->core.api()->apiPost(
                "/api/calls/initiate",
                QJsonObject{{"conversationId", conversationId}, {"callType", "video"}}));
            QVERIFY2(placed.isGood(), qPrintable(placed.error()));
            // The call id sits at data.call.id in the initiate response.
            callId = placed.dataObject().value("call").toObject().value("id").toString();
            QVERIFY(!callId.isEmpty());
            QVERIFY(QTest::qWaitFor([&] { return annCalls->callState() == "ringing"; }, 15000));
            // Bob listens before Ann answers, so Ann's first records after answering reach the
            // page.
            QVERIFY(listenAsBrowser());
            // Attached before answering, so the first frames are counted.
            annPeer()->setRemoteVideoSink(&remoteView);
            annCalls->answerCall(callId, conversationId, "video");
            // The caller offers once the callee listens and has its peer, as the app's caller
            // does when it hears the call was answered.
            QVERIFY(annSignaling.count() > 0 || annSignaling.wait(15000));
            QVERIFY(QTest::qWaitFor([&] { return annPeer()->hasPeer(); }, 15000));
            // The page answers with the kinds of media it started; the first argument is true only
            // in this row, where the page makes the offer.
            QCOMPARE(browser->evaluate("start(true, true)").toArray(),
                     QJsonArray({"audio", "video"}));
        } else {
            // Ann's app calls Bob; his browser gets its media ready, then he accepts.
            annPeer()->setRemoteVideoSink(&remoteView);
            annCalls->placeCall(conversationId, bob->userId, true);
            QVERIFY(QTest::qWaitFor(
                [&] { return annCalls->callState() == "connecting" && annCalls->inCall(); },
                15000));
            // Read from Ann's store once the call is connecting, since the app created it.
            callId = annCalls->callId();
            QVERIFY(listenAsBrowser());
            // The page's media is ready before Bob accepts through the API, so Ann's offer finds
            // the page prepared.
            QCOMPARE(browser->evaluate("start(false, true)").toArray(),
                     QJsonArray({"audio", "video"}));
            const auto answered = testsupport::await(bob->core.api()->apiPost(
                QStringLiteral("/api/calls/%1/answer").arg(callId), QJsonObject{}));
            QVERIFY2(answered.isGood(), qPrintable(answered.error()));
        }

        // Ann's app: connected, the browser's sound and pictures arrive and play.
        const QStringList up{"connected", "completed"};
        // Requires more than 20 audio buffers, more than 10 video buffers and more than 5 frames
        // shown. On timeout, the message lists Ann's states and counts alongside the browser's
        // stats.
        QVERIFY2(
            QTest::qWaitFor(
                [&] {
                    return annCalls->callState() == "active" &&
                           up.contains(annCalls->iceConnectionState()) &&
                           annPeer()->remoteAudioBuffers() > 20 &&
                           annPeer()->remoteVideoBuffers() > 10 && framesShown > 5;
                },
                30000),
            qPrintable(QStringLiteral("app: %1 %2, %3 audio and %4 video buffers, %5 "
                                      "frames; browser: %6")
                           .arg(annCalls->callState(), annCalls->iceConnectionState())
                           .arg(annPeer()->remoteAudioBuffers())
                           .arg(annPeer()->remoteVideoBuffers())
                           .arg(framesShown)
                           .arg(QString::fromUtf8(
                               QJsonDocument(browserStats()).toJson(QJsonDocument::Compact)))));
        QVERIFY(annCalls->hasRemoteStream());
        // The browser's sound reaches the speakers through the echo canceller's probe.
        QVERIFY(annPeer()->audioProcessing().echoCancel);
        // QTRY_VERIFY_WITH_TIMEOUT re-evaluates the condition, spinning the event loop, until it
        // holds or 10 s pass.
        QTRY_VERIFY_WITH_TIMEOUT(annPeer()->audioProcessing().farEndBuffers > 10, 10000);
        QVERIFY(frameSize.width() > 0 && frameSize.height() > 0);
        // The browser's tone is heard (its fake microphone never falls silent).
        QTRY_VERIFY_WITH_TIMEOUT(remoteLoudness(annPeer()) > 0.02, 10000);

        // The browser: connected, the data channel open, the app's sound and pictures arrive
        // and keep arriving.
        QJsonObject stats;
        // stats is kept outside the lambda, so the failure message shows the last reading and the
        // later byte comparison has a baseline.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         stats = browserStats();
                         return up.contains(stats.value("ice").toString()) &&
                                stats.value("channel").toString() == "open" &&
                                stats.value("audioBytes").toDouble() > 0 &&
                                stats.value("framesDecoded").toDouble() > 5;
                     },
                     20000),
                 qPrintable(QJsonDocument(stats).toJson(QJsonDocument::Compact)));
        QTRY_VERIFY_WITH_TIMEOUT(browserStats().value("audioEnergy").toDouble() > 0, 10000);
        // Waits up to 10 s for both byte counts to exceed the baseline. It returns the last
        // reading either way, so the check below can report it.
        const QJsonObject later = [&] {
            QJsonObject s;
            (void)QTest::qWaitFor(
                [&] {
                    s = browserStats();
                    return s.value("audioBytes").toDouble() >
                               stats.value("audioBytes").toDouble() &&
                           s.value("videoBytes").toDouble() > stats.value("videoBytes").toDouble();
                },
                10000);
            return s;
        }();
        QVERIFY2(later.value("audioBytes").toDouble() > stats.value("audioBytes").toDouble() &&
                     later.value("videoBytes").toDouble() > stats.value("videoBytes").toDouble(),
                 qPrintable(QJsonDocument(later).toJson(QJsonDocument::Compact)));
        // errors is the page's own list; any entry fails the row.
        QVERIFY2(later.value("errors").toArray().isEmpty(),
                 qPrintable(QJsonDocument(later).toJson(QJsonDocument::Compact)));

        // Only loopback candidates crossed the service, and every relay was taken.
        QVERIFY(!relayedCandidates.isEmpty());
        // Every candidate relayed to Ann must be the loopback address.
        for (const QString &address : std::as_const(relayedCandidates))
            QCOMPARE(address, QString("127.0.0.1"));
        QCOMPARE(relayFailures, 0);
        // The server still records the call as active before the hang-up.
        QCOMPARE(callStatus(), QString("active"));

        // The browser's user hangs up: Ann's app lets go of everything.
        const auto ended = testsupport::await(bob->core.api()->apiPost(
            QStringLiteral("/api/calls/%1/end").arg(callId), QJsonObject{}));
        QVERIFY2(ended.isGood(), qPrintable(ended.error()));
        // The page's hangUp closes its side; its result is not checked.
        browser->evaluate("hangUp()");
        // Ann's app must reach idle and leave the call after Bob ends it through the service.
        QVERIFY(QTest::qWaitFor(
            [&] { return annCalls->callState() == "idle" && !annCalls->inCall(); }, 15000));
        QVERIFY(!annPeer()->hasPeer() && !annPeer()->hasLocalStream());
        // Detached before the stack-owned sink is destroyed at the end of the row.
        annPeer()->setRemoteVideoSink(nullptr);
        // Removing the channel stops its handler from posting to the page; the next row's
        // listenAsBrowser opens a fresh one for its new call id.
        bob->core.realtime()->removeChannel(bobSignals);
        bobSignals = nullptr;
        // Ending the call changes the server's status from active to completed.
        QCOMPARE(callStatus(), QString("completed"));
    }
};

// Supplies main(), which creates the application object whose event loop the waits, sockets and
// processes rely on.
QTEST_MAIN(TestCallsBrowser)
#include "tst_calls_browser.moc"
