// SPDX-License-Identifier: GPL-3.0-or-later
#include "peerservice.h"

#include "calllog.h"
#include "levelanalyser.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <QJsonDocument>
#include <QMetaObject>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <vector>

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace tolvan::chat {

namespace {

constexpr const char *kAudioCaps =
    "application/"
    "x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2";
constexpr const char *kVideoCaps =
    "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000";
// What the level meters read: the sound as heard (after the mute), mixed down to one channel.
constexpr const char *kMeterBranch =
    "queue leaky=downstream max-size-buffers=8 ! audioconvert ! audioresample"
    " ! audio/x-raw,format=F32LE,channels=1,rate=48000"
    " ! appsink name=%1 emit-signals=true sync=false async=false max-buffers=4 drop=true";

void ensureGstreamer()
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
}

bool hasElement(const char *name)
{
    GstElementFactory *factory = gst_element_factory_find(name);
    if (factory)
        gst_object_unref(factory);
    return factory != nullptr;
}

/// Whether GStreamer has its WebRTC audio processing (the canceller and its playback probe);
/// says once when it has not.
bool audioProcessingAvailable()
{
    static const bool available = [] {
        const bool found = hasElement("webrtcdsp") && hasElement("webrtcechoprobe");
        if (!found)
            qCWarning(lcCall) << "Echo cancellation, noise suppression and gain control are not "
                                 "available (GStreamer's webrtcdsp is missing); the microphone is "
                                 "sent as captured";
        return found;
    }();
    return available;
}

/// Each echo probe is found by its name within the process, so every capture names its own.
QString newEchoProbeName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("tolvanechoprobe%1").arg(next++);
}

QString iceStateName(GstWebRTCICEConnectionState state)
{
    switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
        return QStringLiteral("new");
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
        return QStringLiteral("checking");
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
        return QStringLiteral("connected");
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
        return QStringLiteral("completed");
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
        return QStringLiteral("failed");
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
        return QStringLiteral("disconnected");
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
        return QStringLiteral("closed");
    }
    return QStringLiteral("unknown");
}

/// "stun:host:port" → "stun://host:port"; "turn:host:port" with credentials →
/// "turn://user:pass@host:port". Empty for anything else.
QString gstIceUrl(const QString &url, const QString &username, const QString &credential)
{
    static const QRegularExpression form(QStringLiteral("^(stun|stuns|turn|turns):([^?]+)"));
    const auto m = form.match(url.trimmed());
    if (!m.hasMatch())
        return {};
    const QString scheme = m.captured(1);
    if (scheme.startsWith(QLatin1String("stun")))
        return QStringLiteral("stun://") + m.captured(2);
    if (username.isEmpty())
        return {};
    return QStringLiteral("%1://%2:%3@%4")
        .arg(scheme, QString::fromUtf8(QUrl::toPercentEncoding(username)),
             QString::fromUtf8(QUrl::toPercentEncoding(credential)), m.captured(2));
}

/// The ICE user fragment a description names first (empty when none).
QString ufragOf(const QString &sdp)
{
    static const QRegularExpression ufrag(QStringLiteral("a=ice-ufrag:(\\S+)"));
    return ufrag.match(sdp).captured(1);
}

} // namespace

PeerSettings PeerSettings::fromEnvironment()
{
    PeerSettings s;
    s.testMedia = qEnvironmentVariableIntValue("TOLVAN_CALL_TEST_MEDIA") == 1;
    for (const QString &a : qEnvironmentVariable("TOLVAN_ICE_LOCAL_ADDRESSES")
                                .split(QLatin1Char(','), Qt::SkipEmptyParts))
        s.localAddresses << a.trimmed();
    if (qEnvironmentVariableIsSet("TOLVAN_STUN_FALLBACK"))
        s.fallbackStun = qEnvironmentVariable("TOLVAN_STUN_FALLBACK").trimmed();
    s.audioProcessing = !s.testMedia;
    if (const int ms = qEnvironmentVariableIntValue("TOLVAN_CALL_NO_MEDIA_MS"); ms > 0)
        s.noMediaTimeoutMs = ms;
    return s;
}

/// One capture pipeline and, once made, its peer connection. GStreamer's threads reach it
/// through the raw pointer given to its callbacks; it lives until its pipeline is NULL.
struct PeerService::Session
{
    PeerService *owner = nullptr;
    std::weak_ptr<Session> self;
    bool video = false;
    bool testMedia = false;
    bool audioProcessing = false;
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    GstElement *micVolume = nullptr;
    GstElement *camera = nullptr;
    GstElement *dsp = nullptr;       // the microphone's processing, when there is one
    GstElement *echoProbe = nullptr; // where the contact's sound passes on its way out
    std::atomic<quint64> farEndBuffers{0};
    GstWebRTCDataChannel *channel = nullptr;
    bool initiator = false;
    std::vector<GstPad *> sendPads;
    // Media is held back until the data channel opens: by then both sides hold both
    // descriptions, so nothing arrives for a stream the other side cannot place yet.
    std::vector<GstElement *> gates;

    QMutex lock; // guards what both sides touch below
    GstElement *remoteVolume = nullptr;
    bool remoteMuted = false;
    bool remoteDescription = false;
    QList<QPair<guint, QString>> queuedCandidates;
    QStringList localMids;
    QString remoteUfrag; // of the remote offer applied last
    // Candidates applied after ICE was up: when the other side starts over, those that came
    // before its new offer belong to the new peer.
    QList<QPair<guint, QString>> lateCandidates;
    QElapsedTimer age;

    std::atomic<bool> dataOpen{false};
    std::atomic<bool> iceUp{false};
    std::atomic<bool> connectedReported{false};
    std::atomic<bool> remoteStreamReported{false};
    std::atomic<bool> remoteAudio{false};
    std::atomic<bool> remoteVideo{false};
    std::atomic<quint64> audioBuffers{0};
    std::atomic<quint64> videoBuffers{0};
    std::atomic<int> iceState{GST_WEBRTC_ICE_CONNECTION_STATE_NEW};

    QMutex sinkLock;
    QPointer<QVideoSink> localSink;
    QPointer<QVideoSink> remoteSink;

    /// The latest samples of one stream's sound, for its level meter.
    struct Tap
    {
        mutable QMutex lock;
        std::array<float, LevelAnalyser::kFftSize> ring{};
        size_t next = 0;
    };
    Tap localTap;
    Tap remoteTap;

    ~Session()
    {
        if (pipeline) {
            // Stopped first: once NULL, no streaming thread, ICE agent or promise calls back.
            gst_element_set_state(pipeline, GST_STATE_NULL);
            GstBus *bus = gst_element_get_bus(pipeline);
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            // Nothing may wait on the bus: a message holds its source, and the pipeline holds
            // the bus.
            gst_bus_set_flushing(bus, TRUE);
            gst_object_unref(bus);
            if (webrtc)
                g_signal_handlers_disconnect_by_data(webrtc, this);
        }
        if (channel) {
            g_signal_handlers_disconnect_by_data(channel, this);
            g_object_unref(channel);
        }
        if (remoteVolume)
            gst_object_unref(remoteVolume);
        if (pipeline) {
            for (GstPad *pad : sendPads)
                gst_object_unref(pad);
            for (GstElement *gate : gates)
                gst_object_unref(gate);
            if (webrtc)
                gst_object_unref(webrtc);
            if (micVolume)
                gst_object_unref(micVolume);
            if (camera)
                gst_object_unref(camera);
            if (dsp)
                gst_object_unref(dsp);
            if (echoProbe)
                gst_object_unref(echoProbe);
            gst_object_unref(pipeline);
        }
    }

    /// Runs `f` on the owner's thread if this session is still the owner's then.
    template <class F> void post(F f)
    {
        std::weak_ptr<Session> weak = self;
        PeerService *o = owner;
        QMetaObject::invokeMethod(
            o,
            [o, weak, f = std::move(f)]() {
                auto s = weak.lock();
                if (s && o->m_session == s)
                    f(o, s.get());
            },
            Qt::QueuedConnection);
    }

    void emitSignal(const QJsonObject &record)
    {
        post([record](PeerService *o, Session *) {
            if (o->m_handlers.onSignal)
                o->m_handlers.onSignal(record);
        });
    }

    void fail(const QString &error)
    {
        post([error](PeerService *o, Session *) {
            if (o->m_handlers.onError)
                o->m_handlers.onError(error);
            if (o->m_handlers.onClose)
                o->m_handlers.onClose();
        });
    }

    void openGates()
    {
        for (GstElement *gate : gates)
            g_object_set(gate, "drop", FALSE, nullptr);
    }

    void checkConnected()
    {
        if (iceUp && dataOpen && !connectedReported.exchange(true)) {
            post([](PeerService *o, Session *) {
                if (o->m_handlers.onConnect)
                    o->m_handlers.onConnect();
            });
        }
    }

    // ---- building ----

    bool build(QString *error)
    {
        QString audio =
            testMedia ? QStringLiteral("audiotestsrc is-live=true wave=sine freq=440 volume=0.2")
                      : QStringLiteral("autoaudiosrc");
        audio += QStringLiteral(" ! audioconvert ! audioresample");
        // Echo cancellation, noise suppression and gain control where GStreamer has them. The
        // canceller hears what the speakers play through its probe, which it looks up by name
        // when the microphone starts: so the probe is made now, alone, and the contact's sound
        // is led through it when it arrives.
        QString probeName;
        if (audioProcessing && audioProcessingAvailable()) {
            probeName = newEchoProbeName();
            audio += QStringLiteral(" ! audio/x-raw,format=S16LE,rate=48000"
                                    " ! webrtcdsp name=dsp probe=%1 echo-cancel=true"
                                    " noise-suppression=true gain-control=true ! audioconvert")
                         .arg(probeName);
        }
        // The tee always feeds one sink of its own, so the source runs whatever the other
        // branches do.
        audio += QStringLiteral(" ! volume name=mic ! tee name=atee allow-not-linked=true"
                                " atee. ! queue leaky=downstream ! fakesink sync=false async=false"
                                " atee. ! ") +
                 QString::fromLatin1(kMeterBranch).arg(QLatin1String("localmeter"));
        QString description = audio;
        if (video) {
            description +=
                QStringLiteral(
                    " %1 ! videoconvert ! videoscale ! videorate"
                    " ! video/x-raw,width=640,height=480,framerate=15/1"
                    " ! videobalance name=camera ! tee name=vtee allow-not-linked=true"
                    " vtee. ! queue leaky=downstream max-size-buffers=2 ! videoconvert"
                    " ! video/x-raw,format=RGBA ! appsink name=localview emit-signals=true"
                    " sync=false max-buffers=1 drop=true")
                    .arg(testMedia ? QStringLiteral("videotestsrc is-live=true pattern=ball")
                                   : QStringLiteral("autovideosrc"));
        }
        if (!probeName.isEmpty())
            description += QStringLiteral(" webrtcechoprobe name=%1").arg(probeName);
        GError *err = nullptr;
        pipeline = gst_parse_launch(description.toUtf8().constData(), &err);
        if (!pipeline || err) {
            *error =
                QStringLiteral("Could not open the microphone%1: %2")
                    .arg(video ? QStringLiteral(" or camera") : QString(),
                         err ? QString::fromUtf8(err->message) : QStringLiteral("no pipeline"));
            if (err)
                g_error_free(err);
            return false;
        }
        micVolume = gst_bin_get_by_name(GST_BIN(pipeline), "mic");
        if (!probeName.isEmpty()) {
            dsp = gst_bin_get_by_name(GST_BIN(pipeline), "dsp");
            echoProbe = gst_bin_get_by_name(GST_BIN(pipeline), probeName.toUtf8().constData());
            GstPad *probeSink = gst_element_get_static_pad(echoProbe, "sink");
            gst_pad_add_probe(probeSink, GST_PAD_PROBE_TYPE_BUFFER, &Session::countFarEnd, this,
                              nullptr);
            gst_object_unref(probeSink);
        }
        GstElement *meter = gst_bin_get_by_name(GST_BIN(pipeline), "localmeter");
        g_signal_connect(meter, "new-sample", G_CALLBACK(&Session::onLocalMeter), this);
        gst_object_unref(meter);
        if (video) {
            camera = gst_bin_get_by_name(GST_BIN(pipeline), "camera");
            GstElement *view = gst_bin_get_by_name(GST_BIN(pipeline), "localview");
            g_signal_connect(view, "new-sample", G_CALLBACK(&Session::onLocalSample), this);
            gst_object_unref(view);
        }
        GstBus *bus = gst_element_get_bus(pipeline);
        gst_bus_set_sync_handler(bus, &Session::onBusMessage, this, nullptr);
        gst_object_unref(bus);
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            *error = video ? QStringLiteral("Could not start the camera or microphone")
                           : QStringLiteral("Could not start the microphone");
            return false;
        }
        return true;
    }

    bool linkBranch(const char *teeName, const char *rtpCaps, const QString &branch, QString *error)
    {
        GError *err = nullptr;
        GstElement *bin = gst_parse_bin_from_description(branch.toUtf8().constData(), TRUE, &err);
        if (!bin || err) {
            *error = err ? QString::fromUtf8(err->message) : QStringLiteral("no branch");
            if (err)
                g_error_free(err);
            return false;
        }
        gst_bin_add(GST_BIN(pipeline), bin);
        if (GstElement *gate = gst_bin_get_by_name(GST_BIN(bin), "gate"))
            gates.push_back(gate); // keeps the reference
        GstPad *src = gst_element_get_static_pad(bin, "src");
        // The caps name the track's kind and codec at once, before any data flows, so an
        // offer that arrives early still finds this side's transceiver for it.
        GstPadTemplate *templ = gst_element_get_pad_template(webrtc, "sink_%u");
        GstCaps *caps = gst_caps_from_string(rtpCaps);
        GstPad *sink = gst_element_request_pad(webrtc, templ, nullptr, caps);
        gst_caps_unref(caps);
        const bool padLinked = sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
        gst_object_unref(src);
        if (sink)
            sendPads.push_back(sink); // keeps the reference
        // The branch runs before the tee feeds it: a branch still stopped would answer the
        // running source with "flushing" and stop it for good.
        gst_element_sync_state_with_parent(bin);
        GstElement *tee = gst_bin_get_by_name(GST_BIN(pipeline), teeName);
        const bool teeLinked = gst_element_link(tee, bin);
        gst_object_unref(tee);
        const bool linked = padLinked && teeLinked;
        if (!linked)
            *error = QStringLiteral("Could not link the %1 branch").arg(QString::fromUtf8(teeName));
        return linked;
    }

    bool makePeer(bool asInitiator, const QJsonArray &iceServers, const QStringList &localAddresses,
                  QString *error)
    {
        initiator = asInitiator;
        age.start();
        webrtc = gst_element_factory_make("webrtcbin", "webrtc");
        if (!webrtc) {
            *error = QStringLiteral("The WebRTC element is missing");
            return false;
        }
        gst_object_ref(webrtc);
        g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        bool stunSet = false;
        for (const QJsonValue &v : iceServers) {
            const QJsonObject server = v.toObject();
            QStringList urls;
            const QJsonValue u = server.value(QLatin1String("urls"));
            if (u.isArray())
                for (const QJsonValue &x : u.toArray())
                    urls << x.toString();
            else
                urls << u.toString();
            for (const QString &url : urls) {
                const QString g = gstIceUrl(url, server.value(QLatin1String("username")).toString(),
                                            server.value(QLatin1String("credential")).toString());
                if (g.startsWith(QLatin1String("stun://")) && !stunSet) {
                    g_object_set(webrtc, "stun-server", g.toUtf8().constData(), nullptr);
                    stunSet = true;
                } else if (g.startsWith(QLatin1String("turn"))) {
                    gboolean added = FALSE;
                    g_signal_emit_by_name(webrtc, "add-turn-server", g.toUtf8().constData(),
                                          &added);
                }
            }
        }
        gst_bin_add(GST_BIN(pipeline), webrtc);
        GstWebRTCICE *agent = nullptr;
        g_object_get(webrtc, "ice-agent", &agent, nullptr);
        if (agent) {
            for (const QString &address : localAddresses) {
                gboolean ok = FALSE;
                g_signal_emit_by_name(agent, "add-local-ip-address", address.toUtf8().constData(),
                                      &ok);
            }
            // No UPnP: the ICE library would otherwise search the local network for a router
            // (multicast on every interface, whatever the addresses above) and ask it to open
            // ports, which a call neither needs nor a browser does.
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "agent")) {
                GObject *nice = nullptr;
                g_object_get(agent, "agent", &nice, nullptr);
                if (nice) {
                    if (g_object_class_find_property(G_OBJECT_GET_CLASS(nice), "upnp"))
                        g_object_set(nice, "upnp", FALSE, nullptr);
                    g_object_unref(nice);
                }
            }
            gst_object_unref(agent);
        }
        g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(&Session::onIceCandidate), this);
        g_signal_connect(webrtc, "notify::ice-connection-state", G_CALLBACK(&Session::onIceState),
                         this);
        g_signal_connect(webrtc, "pad-added", G_CALLBACK(&Session::onRemotePad), this);
        g_signal_connect(webrtc, "on-data-channel", G_CALLBACK(&Session::onDataChannel), this);

        // Each track's SSRC is chosen here and named in the caps the pad is asked for, so the
        // descriptions carry it however early they are made (the other side maps what it
        // receives on the bundled transport by it).
        const quint32 audioSsrc = QRandomGenerator::global()->bounded(1u, 0x7fffffffu);
        const QByteArray audioCaps =
            QByteArray(kAudioCaps) + ",ssrc=(uint)" + QByteArray::number(audioSsrc);
        if (!linkBranch("atee", audioCaps.constData(),
                        QStringLiteral("valve name=gate drop=true ! queue ! opusenc ! rtpopuspay "
                                       "pt=111 ssrc=%2 ! capsfilter caps=\"%1\"")
                            .arg(QLatin1String(kAudioCaps))
                            .arg(audioSsrc),
                        error))
            return false;
        const quint32 videoSsrc = QRandomGenerator::global()->bounded(1u, 0x7fffffffu);
        const QByteArray videoCaps =
            QByteArray(kVideoCaps) + ",ssrc=(uint)" + QByteArray::number(videoSsrc);
        if (video && !linkBranch("vtee", videoCaps.constData(),
                                 QStringLiteral("valve name=gate drop=true ! queue ! vp8enc "
                                                "deadline=1 cpu-used=8 keyframe-max-dist=30 "
                                                "target-bitrate=600000 ! rtpvp8pay pt=96 ssrc=%2 "
                                                "picture-id-mode=15-bit ! capsfilter caps=\"%1\"")
                                     .arg(QLatin1String(kVideoCaps))
                                     .arg(videoSsrc),
                                 error))
            return false;
        if (!gst_element_sync_state_with_parent(webrtc)) {
            *error = QStringLiteral("Could not start the peer connection");
            return false;
        }
        if (initiator) {
            // One data channel, never used for data: its opening tells both sides the path works.
            GstWebRTCDataChannel *dc = nullptr;
            g_signal_emit_by_name(webrtc, "create-data-channel", "data", nullptr, &dc);
            if (dc)
                watchChannel(dc);
        }
        return true;
    }

    void watchChannel(GstWebRTCDataChannel *dc)
    {
        if (channel)
            g_object_unref(channel);
        channel = dc; // owned
        g_signal_connect(dc, "on-open", G_CALLBACK(&Session::onChannelOpen), this);
        GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
        g_object_get(dc, "ready-state", &state, nullptr);
        if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
            dataOpen = true;
            openGates();
            checkConnected();
        }
    }

    // ---- negotiation ----

    void createOffer()
    {
        GstPromise *promise =
            gst_promise_new_with_change_func(&Session::onOfferCreated, this, nullptr);
        g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
    }

    static void onOfferCreated(GstPromise *promise, gpointer data)
    {
        static_cast<Session *>(data)->onDescriptionCreated(promise, "offer");
    }
    static void onAnswerCreated(GstPromise *promise, gpointer data)
    {
        static_cast<Session *>(data)->onDescriptionCreated(promise, "answer");
    }

    void onDescriptionCreated(GstPromise *promise, const char *kind)
    {
        if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
            gst_promise_unref(promise);
            return;
        }
        const GstStructure *reply = gst_promise_get_reply(promise);
        GstWebRTCSessionDescription *desc = nullptr;
        if (reply)
            gst_structure_get(reply, kind, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
        gst_promise_unref(promise);
        if (!desc) {
            fail(QStringLiteral("Failed to create the %1").arg(QLatin1String(kind)));
            return;
        }
        g_signal_emit_by_name(webrtc, "set-local-description", desc, nullptr);
        gchar *text = gst_sdp_message_as_text(desc->sdp);
        const QString sdp = QString::fromUtf8(text);
        g_free(text);
        gst_webrtc_session_description_free(desc);
        {
            QMutexLocker locker(&lock);
            localMids.clear();
            static const QRegularExpression mline(QStringLiteral("^m="),
                                                  QRegularExpression::MultilineOption);
            const QStringList sections = sdp.split(mline);
            for (int i = 1; i < sections.size(); ++i) {
                static const QRegularExpression mid(QStringLiteral("a=mid:(\\S+)"));
                localMids << mid.match(sections[i]).captured(1);
            }
        }
        emitSignal({{QStringLiteral("type"), QLatin1String(kind)}, {QStringLiteral("sdp"), sdp}});
    }

    void applyRemote(const QString &type, const QString &sdpText)
    {
        GstSDPMessage *sdp = nullptr;
        if (gst_sdp_message_new_from_text(sdpText.toUtf8().constData(), &sdp) != GST_SDP_OK) {
            fail(QStringLiteral("Invalid session description"));
            return;
        }
        const bool offer = type == QLatin1String("offer");
        if (offer) {
            QMutexLocker locker(&lock);
            remoteUfrag = ufragOf(sdpText);
        }
        GstWebRTCSessionDescription *desc = gst_webrtc_session_description_new(
            offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        GstPromise *promise = gst_promise_new_with_change_func(
            offer ? &Session::onRemoteOfferSet : &Session::onRemoteAnswerSet, this, nullptr);
        g_signal_emit_by_name(webrtc, "set-remote-description", desc, promise);
        gst_webrtc_session_description_free(desc);
    }

    static void onRemoteOfferSet(GstPromise *promise, gpointer data)
    {
        auto *s = static_cast<Session *>(data);
        gst_promise_unref(promise);
        s->flushCandidates();
        GstPromise *answer =
            gst_promise_new_with_change_func(&Session::onAnswerCreated, s, nullptr);
        g_signal_emit_by_name(s->webrtc, "create-answer", nullptr, answer);
    }
    static void onRemoteAnswerSet(GstPromise *promise, gpointer data)
    {
        gst_promise_unref(promise);
        static_cast<Session *>(data)->flushCandidates();
    }

    void flushCandidates()
    {
        QList<QPair<guint, QString>> queued;
        {
            QMutexLocker locker(&lock);
            remoteDescription = true;
            queued.swap(queuedCandidates);
        }
        for (const auto &c : queued)
            g_signal_emit_by_name(webrtc, "add-ice-candidate", c.first,
                                  c.second.toUtf8().constData());
    }

    void addCandidate(guint mline, const QString &candidate)
    {
        {
            QMutexLocker locker(&lock);
            if (!remoteDescription) {
                queuedCandidates.append({mline, candidate});
                return;
            }
            if (iceUp)
                lateCandidates.append({mline, candidate});
        }
        g_signal_emit_by_name(webrtc, "add-ice-candidate", mline, candidate.toUtf8().constData());
    }

    // ---- GStreamer callbacks (any thread) ----

    static void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
    {
        auto *s = static_cast<Session *>(data);
        QString mid;
        {
            QMutexLocker locker(&s->lock);
            mid = s->localMids.value(int(mline));
        }
        s->emitSignal({{QStringLiteral("type"), QStringLiteral("candidate")},
                       {QStringLiteral("candidate"),
                        QJsonObject{{QStringLiteral("candidate"), QString::fromUtf8(candidate)},
                                    {QStringLiteral("sdpMLineIndex"), int(mline)},
                                    {QStringLiteral("sdpMid"), mid}}}});
    }

    static void onIceState(GstElement *webrtc, GParamSpec *, gpointer data)
    {
        auto *s = static_cast<Session *>(data);
        GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "ice-connection-state", &state, nullptr);
        s->iceState = int(state);
        const QString name = iceStateName(state);
        s->post([name](PeerService *o, Session *) {
            qCInfo(lcCall).noquote() << "ICE connection state changed:" << name;
            if (o->m_handlers.onIceStateChange)
                o->m_handlers.onIceStateChange(name);
            o->onIceState(name);
        });
        if (state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
            state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED) {
            s->iceUp = true;
            s->checkConnected();
        }
    }

    static void onDataChannel(GstElement *, GstWebRTCDataChannel *dc, gpointer data)
    {
        static_cast<Session *>(data)->watchChannel(GST_WEBRTC_DATA_CHANNEL(g_object_ref(dc)));
    }

    static void onChannelOpen(GstWebRTCDataChannel *, gpointer data)
    {
        auto *s = static_cast<Session *>(data);
        s->dataOpen = true;
        s->openGates();
        s->checkConnected();
    }

    static void onRemotePad(GstElement *, GstPad *pad, gpointer data)
    {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        auto *s = static_cast<Session *>(data);
        GstElement *decode = gst_element_factory_make("decodebin", nullptr);
        g_signal_connect(decode, "pad-added", G_CALLBACK(&Session::onDecodedPad), s);
        gst_bin_add(GST_BIN(s->pipeline), decode);
        gst_element_sync_state_with_parent(decode);
        GstPad *sink = gst_element_get_static_pad(decode, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
    }

    static void onDecodedPad(GstElement *, GstPad *pad, gpointer data)
    {
        auto *s = static_cast<Session *>(data);
        GstCaps *caps = gst_pad_get_current_caps(pad);
        if (!caps)
            caps = gst_pad_query_caps(pad, nullptr);
        const QString name =
            QString::fromUtf8(gst_structure_get_name(gst_caps_get_structure(caps, 0)));
        gst_caps_unref(caps);
        const bool audio = name.startsWith(QLatin1String("audio/"));
        const bool video = name.startsWith(QLatin1String("video/"));
        if (!audio && !video)
            return;
        const QString speakers =
            s->testMedia ? QStringLiteral("fakesink sync=false") : QStringLiteral("autoaudiosink");
        // The probe carries one stream of sound; a second one (never seen in practice) plays
        // beside it.
        bool viaProbe = false;
        if (audio && s->echoProbe) {
            GstPad *probeSink = gst_element_get_static_pad(s->echoProbe, "sink");
            viaProbe = !gst_pad_is_linked(probeSink);
            gst_object_unref(probeSink);
        }
        QString branch;
        if (audio) {
            // With echo cancellation the sound leaves this branch in the canceller's format and
            // reaches the speakers through its probe.
            branch =
                QStringLiteral("queue ! audioconvert ! audioresample ! volume name=remotevolume"
                               " ! tee name=rtee rtee. ! queue ! %1 rtee. ! %2")
                    .arg(viaProbe
                             ? QStringLiteral(
                                   "audioconvert ! audioresample"
                                   " ! capsfilter caps=\"audio/x-raw,format=S16LE,rate=48000\"")
                             : speakers,
                         QString::fromLatin1(kMeterBranch).arg(QLatin1String("remotemeter")));
        } else {
            branch = QStringLiteral(
                "queue leaky=downstream max-size-buffers=2 ! videoconvert"
                " ! video/x-raw,format=RGBA ! appsink name=remoteview emit-signals=true"
                " sync=false max-buffers=1 drop=true");
        }
        GError *err = nullptr;
        GstElement *bin = gst_parse_bin_from_description(branch.toUtf8().constData(), TRUE, &err);
        if (!bin || err) {
            if (err)
                g_error_free(err);
            return;
        }
        if (audio) {
            GstElement *vol = gst_bin_get_by_name(GST_BIN(bin), "remotevolume");
            QMutexLocker locker(&s->lock);
            if (s->remoteVolume)
                gst_object_unref(s->remoteVolume);
            s->remoteVolume = vol;
            g_object_set(vol, "mute", gboolean(s->remoteMuted), nullptr);
            GstElement *meter = gst_bin_get_by_name(GST_BIN(bin), "remotemeter");
            g_signal_connect(meter, "new-sample", G_CALLBACK(&Session::onRemoteMeter), s);
            gst_object_unref(meter);
        } else {
            GstElement *view = gst_bin_get_by_name(GST_BIN(bin), "remoteview");
            g_signal_connect(view, "new-sample", G_CALLBACK(&Session::onRemoteSample), s);
            gst_object_unref(view);
        }
        if (viaProbe && !s->leadThroughProbe(speakers)) {
            gst_object_unref(bin);
            return;
        }
        gst_bin_add(GST_BIN(s->pipeline), bin);
        gst_element_sync_state_with_parent(bin);
        if (viaProbe) {
            GstPad *out = gst_element_get_static_pad(bin, "src");
            GstPad *probeSink = gst_element_get_static_pad(s->echoProbe, "sink");
            if (gst_pad_link(out, probeSink) != GST_PAD_LINK_OK)
                qCWarning(lcCall) << "Could not lead the contact's sound through the echo probe";
            gst_object_unref(probeSink);
            gst_object_unref(out);
        }
        GstPad *sink = gst_element_get_static_pad(bin, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER,
                          audio ? &Session::countAudio : &Session::countVideo, s, nullptr);
        (audio ? s->remoteAudio : s->remoteVideo) = true;
        if (!s->remoteStreamReported.exchange(true)) {
            s->post([](PeerService *o, Session *session) {
                const int tracks = int(session->remoteAudio) + int(session->remoteVideo);
                qCInfo(lcCall).noquote() << "Received remote stream with" << tracks << "track(s)";
                emit o->streamsChanged();
                if (o->m_handlers.onStream)
                    o->m_handlers.onStream();
            });
        } else {
            s->post([](PeerService *o, Session *) { emit o->streamsChanged(); });
        }
    }

    /// Links the echo probe, already running, to the speakers, so that the contact's sound can
    /// pass it on its way out.
    bool leadThroughProbe(const QString &speakers)
    {
        GError *err = nullptr;
        GstElement *out = gst_parse_bin_from_description(
            (QStringLiteral("audioconvert ! audioresample ! ") + speakers).toUtf8().constData(),
            TRUE, &err);
        if (!out || err) {
            qCWarning(lcCall).noquote()
                << "Could not open the speakers:" << (err ? err->message : "no element");
            if (err)
                g_error_free(err);
            if (out)
                gst_object_unref(out);
            return false;
        }
        gst_bin_add(GST_BIN(pipeline), out);
        gst_element_sync_state_with_parent(out);
        GstPad *probeSrc = gst_element_get_static_pad(echoProbe, "src");
        GstPad *outSink = gst_element_get_static_pad(out, "sink");
        const bool linked = gst_pad_link(probeSrc, outSink) == GST_PAD_LINK_OK;
        gst_object_unref(outSink);
        gst_object_unref(probeSrc);
        if (!linked)
            qCWarning(lcCall) << "Could not link the echo probe to the speakers";
        return linked;
    }

    static GstPadProbeReturn countFarEnd(GstPad *, GstPadProbeInfo *, gpointer data)
    {
        ++static_cast<Session *>(data)->farEndBuffers;
        return GST_PAD_PROBE_OK;
    }

    static GstPadProbeReturn countAudio(GstPad *, GstPadProbeInfo *, gpointer data)
    {
        ++static_cast<Session *>(data)->audioBuffers;
        return GST_PAD_PROBE_OK;
    }
    static GstPadProbeReturn countVideo(GstPad *, GstPadProbeInfo *, gpointer data)
    {
        ++static_cast<Session *>(data)->videoBuffers;
        return GST_PAD_PROBE_OK;
    }

    static GstFlowReturn onLocalSample(GstAppSink *sink, gpointer data)
    {
        auto *s = static_cast<Session *>(data);
        QMutexLocker locker(&s->sinkLock);
        return s->deliver(sink, s->localSink);
    }
    static GstFlowReturn onRemoteSample(GstAppSink *sink, gpointer data)
    {
        auto *s = static_cast<Session *>(data);
        QMutexLocker locker(&s->sinkLock);
        return s->deliver(sink, s->remoteSink);
    }

    static GstFlowReturn onLocalMeter(GstAppSink *sink, gpointer data)
    {
        return collect(sink, static_cast<Session *>(data)->localTap);
    }
    static GstFlowReturn onRemoteMeter(GstAppSink *sink, gpointer data)
    {
        return collect(sink, static_cast<Session *>(data)->remoteTap);
    }

    /// Keeps the newest samples of one buffer in the tap's ring.
    static GstFlowReturn collect(GstAppSink *appsink, Tap &tap)
    {
        GstSample *sample = gst_app_sink_pull_sample(appsink);
        if (!sample)
            return GST_FLOW_OK;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const size_t count = map.size / sizeof(float);
            const size_t size = tap.ring.size();
            const size_t first = count > size ? count - size : 0;
            QMutexLocker locker(&tap.lock);
            for (size_t i = first; i < count; ++i) {
                float value;
                std::memcpy(&value, map.data + i * sizeof(float), sizeof(float));
                tap.ring[tap.next] = value;
                tap.next = (tap.next + 1) % size;
            }
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    /// Copies one RGBA picture to a view's sink, on the sink's thread.
    GstFlowReturn deliver(GstAppSink *appsink, const QPointer<QVideoSink> &target)
    {
        GstSample *sample = gst_app_sink_pull_sample(appsink);
        if (!sample)
            return GST_FLOW_OK;
        QVideoSink *sink = target.data();
        GstCaps *caps = gst_sample_get_caps(sample);
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        int width = 0, height = 0;
        if (sink && caps && buffer) {
            const GstStructure *st = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(st, "width", &width);
            gst_structure_get_int(st, "height", &height);
        }
        GstMapInfo map;
        if (width > 0 && height > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            QVideoFrame frame(
                QVideoFrameFormat(QSize(width, height), QVideoFrameFormat::Format_RGBX8888));
            if (frame.map(QVideoFrame::WriteOnly)) {
                const int stride = frame.bytesPerLine(0);
                const int rowBytes = width * 4;
                for (int y = 0; y < height && size_t((y + 1) * rowBytes) <= map.size; ++y)
                    std::memcpy(frame.bits(0) + y * stride, map.data + y * rowBytes,
                                size_t(rowBytes));
                frame.unmap();
                QMetaObject::invokeMethod(
                    sink, [sink, frame] { sink->setVideoFrame(frame); }, Qt::QueuedConnection);
            }
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
    {
        auto *s = static_cast<Session *>(data);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError *err = nullptr;
            gchar *debug = nullptr;
            gst_message_parse_error(message, &err, &debug);
            const QString text =
                err ? QString::fromUtf8(err->message) : QStringLiteral("media error");
            qCWarning(lcCall).noquote() << "Media pipeline error:" << text << (debug ? debug : "");
            if (err)
                g_error_free(err);
            g_free(debug);
            if (s->webrtc)
                s->fail(text);
        }
        // A dropped message is the handler's to free; each one holds its source element, so
        // one kept would keep that element and its pipeline alive after the call.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }
};

PeerService::PeerService(QObject *parent) : PeerService(PeerSettings::fromEnvironment(), parent) {}

PeerService::PeerService(PeerSettings settings, QObject *parent)
    : CallMedia(parent), m_settings(std::move(settings))
{
    // GStreamer starts with the first call's pipeline (captureLocal), not with the app: reading
    // its plugin registry costs start-up time and memory that most sessions never need.
    m_graceTimer.setSingleShot(true);
    connect(&m_graceTimer, &QTimer::timeout, this, [this] {
        if (hasPeer() && iceState() == QLatin1String("disconnected")) {
            qCInfo(lcCall) << "ICE connection still disconnected, restarting ICE";
            restartIce();
        }
    });
    m_mediaWatch.setInterval(1000);
    connect(&m_mediaWatch, &QTimer::timeout, this, &PeerService::checkMedia);
}

PeerService::~PeerService()
{
    m_handlers = {};
    stopPipeline();
}

void PeerService::onIceState(const QString &state)
{
    if (state == QLatin1String("disconnected")) {
        if (!m_graceTimer.isActive())
            m_graceTimer.start(m_settings.iceGraceMs);
        return;
    }
    m_graceTimer.stop();
    if (state == QLatin1String("connected") || state == QLatin1String("completed")) {
        m_restarts = 0;
    } else if (state == QLatin1String("failed")) {
        if (m_restarts < m_settings.maxIceRestarts) {
            qCInfo(lcCall) << "ICE connection failed, restarting ICE";
            restartIce();
            return;
        }
        // A failed connection reports an error, then closes.
        const PeerHandlers handlers = m_handlers;
        if (handlers.onError)
            handlers.onError(QStringLiteral("ICE connection failed"));
        if (handlers.onClose)
            handlers.onClose();
    }
}

void PeerService::restartIce()
{
    if (!hasPeer())
        return;
    ++m_restarts;
    m_stallRestarted = true;
    const bool initiator = m_session->initiator;
    qCInfo(lcCall).noquote() << "Restarting ICE as the" << (initiator ? "initiating" : "answering")
                             << "side, attempt" << m_restarts;
    m_sinceRestart.start();
    if (initiator) {
        (void)makePeer(true); // its new peer offers at once
        return;
    }
    // The answering side asks for that offer; it makes its new peer when the offer comes (a
    // description with new ICE credentials), so whichever side starts, one offer does it.
    if (m_handlers.onSignal)
        m_handlers.onSignal({{QStringLiteral("type"), QStringLiteral("renegotiate")},
                             {QStringLiteral("renegotiate"), true},
                             {QStringLiteral("iceRestart"), true}});
}

void PeerService::checkMedia()
{
    if (!hasPeer()) {
        m_mediaWatch.stop();
        return;
    }
    const quint64 buffers = remoteAudioBuffers() + remoteVideoBuffers();
    if (buffers > m_lastBuffers) {
        m_hadMedia = true;
        m_stallRestarted = false;
        m_sinceMedia.start();
    }
    // A new peer after a restart counts from nothing again.
    m_lastBuffers = buffers;
    if (!m_hadMedia)
        return;
    // ICE does not always notice a path that went away (an address that changed, a peer
    // that vanished): media that stops for the grace time starts ICE over once.
    if (!m_stallRestarted && m_sinceMedia.elapsed() >= m_settings.iceGraceMs) {
        qCInfo(lcCall) << "No media for a while, restarting ICE";
        restartIce();
        return;
    }
    if (m_sinceMedia.elapsed() < m_settings.noMediaTimeoutMs)
        return;
    m_mediaWatch.stop();
    qCWarning(lcCall).noquote() << "No media from the other party for"
                                << m_sinceMedia.elapsed() / 1000 << "s, the call failed";
    if (m_handlers.onMediaLost)
        m_handlers.onMediaLost();
}

void PeerService::applyToggles()
{
    if (!m_session)
        return;
    if (m_session->micVolume)
        g_object_set(m_session->micVolume, "mute", gboolean(m_localMuted), nullptr);
    if (m_session->camera)
        g_object_set(m_session->camera, "brightness", m_cameraOff ? -1.0 : 0.0, "contrast",
                     m_cameraOff ? 0.0 : 1.0, "saturation", m_cameraOff ? 0.0 : 1.0, nullptr);
    QMutexLocker locker(&m_session->lock);
    m_session->remoteMuted = m_remoteMuted;
    if (m_session->remoteVolume)
        g_object_set(m_session->remoteVolume, "mute", gboolean(m_remoteMuted), nullptr);
}

void PeerService::stopPipeline()
{
    if (!m_session)
        return;
    // The pipeline goes to NULL (its threads end) before the session it calls back into goes.
    std::shared_ptr<Session> session = std::move(m_session);
    session.reset();
    emit streamsChanged();
}

Status PeerService::captureLocal(bool video)
{
    ensureGstreamer();
    stopPipeline();
    auto session = std::make_shared<Session>();
    session->owner = this;
    session->self = session;
    session->video = video;
    session->testMedia = m_settings.testMedia;
    session->audioProcessing = m_settings.audioProcessing;
    {
        QMutexLocker locker(&session->sinkLock);
        session->localSink = m_localSink;
        session->remoteSink = m_remoteSink;
    }
    QString error;
    m_session = session;
    m_video = video;
    if (!session->build(&error)) {
        m_session.reset();
        return fail(error);
    }
    applyToggles();
    emit streamsChanged();
    return {};
}

void PeerService::setEventHandlers(PeerHandlers handlers)
{
    m_handlers = std::move(handlers);
}

void PeerService::teardownPeer()
{
    if (!m_session || !m_session->webrtc)
        return;
    // A peer cannot be taken out of a running pipeline cleanly: the streams start again.
    const bool video = m_video;
    stopPipeline();
    (void)captureLocal(video);
}

void PeerService::createPeer(bool initiator, const QJsonArray &iceServers)
{
    QJsonArray servers = iceServers;
    if (servers.isEmpty() && !m_settings.fallbackStun.isEmpty())
        servers.append(QJsonObject{{QStringLiteral("urls"), m_settings.fallbackStun}});
    m_usedIceServers = servers;
    qCInfo(lcCall).noquote() << "Creating peer with ICE servers:"
                             << QString::fromUtf8(
                                    QJsonDocument(servers).toJson(QJsonDocument::Compact));
    m_restarts = 0;
    m_hadMedia = false;
    m_stallRestarted = false;
    m_lastBuffers = 0;
    m_graceTimer.stop();
    if (makePeer(initiator))
        m_mediaWatch.start();
}

bool PeerService::makePeer(bool initiator)
{
    teardownPeer();
    if (!m_session) {
        // No local stream: nothing to send, but a peer that receives still needs a pipeline.
        const Status s = captureLocal(false);
        if (!s) {
            if (m_handlers.onError)
                m_handlers.onError(s.error());
            return false;
        }
    }
    QString error;
    if (!m_session->makePeer(initiator, m_usedIceServers, m_settings.localAddresses, &error)) {
        qCWarning(lcCall).noquote() << "Error creating peer:" << error;
        if (m_handlers.onError)
            m_handlers.onError(error);
        return false;
    }
    if (initiator)
        m_session->createOffer();
    return true;
}

void PeerService::signal(const QJsonValue &value)
{
    if (!hasPeer()) {
        qCInfo(lcCall) << "Cannot signal: peer not initialized";
        return;
    }
    QJsonObject record = value.toObject();
    if (value.isString())
        record = QJsonDocument::fromJson(value.toString().toUtf8()).object();
    qCInfo(lcCall).noquote() << "Signaling peer with data:"
                             << QString::fromUtf8(
                                    QJsonDocument(record).toJson(QJsonDocument::Compact));
    Session *s = m_session.get();
    const QString type = record.value(QLatin1String("type")).toString();
    if (record.contains(QLatin1String("sdp"))) {
        if (type != QLatin1String("offer") && type != QLatin1String("answer")) {
            qCWarning(lcCall).noquote() << "Error signaling peer:"
                                        << "unknown description type" << type;
            return;
        }
        const QString sdp = record.value(QLatin1String("sdp")).toString();
        if (type == QLatin1String("offer") && !s->initiator) {
            QList<QPair<guint, QString>> carried;
            bool restarted = false;
            {
                QMutexLocker locker(&s->lock);
                restarted = s->remoteDescription && ufragOf(sdp) != s->remoteUfrag;
                carried = s->lateCandidates;
            }
            if (restarted) {
                // The initiator started over with new ICE credentials: so does this side.
                qCInfo(lcCall) << "The other side restarted ICE, answering with a new peer";
                if (!makePeer(false))
                    return;
                s = m_session.get();
                for (const auto &c : carried)
                    s->addCandidate(c.first, c.second);
            }
        }
        s->applyRemote(type, sdp);
    } else if (record.contains(QLatin1String("candidate"))) {
        const QJsonObject c = record.value(QLatin1String("candidate")).toObject();
        const QString line = c.value(QLatin1String("candidate")).toString();
        if (line.isEmpty())
            return; // the end of the other side's candidates
        s->addCandidate(guint(c.value(QLatin1String("sdpMLineIndex")).toInt()), line);
    } else if (record.contains(QLatin1String("renegotiate"))) {
        if (!s->initiator)
            return;
        if (!record.value(QLatin1String("iceRestart")).toBool()) {
            s->createOffer();
            return;
        }
        // Asked to start over: unless a restart of this side's own is just under way (its
        // offer is on the way), make a new peer and offer again.
        const QString state = iceState();
        const bool fresh = (state == QLatin1String("new") || state == QLatin1String("checking")) &&
                           m_sinceRestart.isValid() &&
                           m_sinceRestart.elapsed() < m_settings.iceGraceMs;
        if (!fresh)
            restartIce();
    } else if (record.contains(QLatin1String("transceiverRequest"))) {
        if (!s->initiator)
            return;
        const QString kind = record.value(QLatin1String("transceiverRequest"))
                                 .toObject()
                                 .value(QLatin1String("kind"))
                                 .toString();
        GstCaps *caps =
            gst_caps_from_string(kind == QLatin1String("video") ? kVideoCaps : kAudioCaps);
        GstWebRTCRTPTransceiver *t = nullptr;
        g_signal_emit_by_name(s->webrtc, "add-transceiver",
                              GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &t);
        gst_caps_unref(caps);
        if (t)
            gst_object_unref(t);
    } else {
        // A record of no known kind: the connection cannot go on.
        qCWarning(lcCall) << "Error signaling peer:"
                          << "invalid signal record";
        PeerHandlers handlers = m_handlers;
        destroy();
        if (handlers.onError)
            handlers.onError(QStringLiteral("Invalid signal record"));
        if (handlers.onClose)
            handlers.onClose();
    }
}

void PeerService::destroy()
{
    const bool hadPeer = hasPeer();
    PeerHandlers handlers = std::move(m_handlers);
    m_handlers = {};
    m_graceTimer.stop();
    m_mediaWatch.stop();
    m_localMuted = m_cameraOff = m_remoteMuted = false;
    m_sinceRestart.invalidate();
    stopPipeline();
    if (hadPeer && handlers.onClose)
        handlers.onClose();
}

void PeerService::stopLocalStream()
{
    m_graceTimer.stop();
    m_mediaWatch.stop();
    m_localMuted = m_cameraOff = m_remoteMuted = false;
    stopPipeline();
}

void PeerService::stopRemoteStream()
{
    if (!m_session)
        return;
    QMutexLocker locker(&m_session->lock);
    if (m_session->remoteVolume)
        g_object_set(m_session->remoteVolume, "mute", TRUE, nullptr);
}

bool PeerService::hasPeer() const
{
    return m_session && m_session->webrtc;
}

bool PeerService::hasLocalStream() const
{
    return m_session && m_session->pipeline;
}

bool PeerService::hasRemoteStream() const
{
    return m_session && m_session->remoteStreamReported;
}

bool PeerService::toggleMute(bool muted)
{
    if (!hasLocalStream()) {
        qCWarning(lcCall) << "Cannot toggle mute: no local stream available";
        return false;
    }
    if (!m_session->micVolume) {
        qCWarning(lcCall) << "Cannot toggle mute: no audio tracks in local stream";
        return false;
    }
    m_localMuted = muted;
    applyToggles();
    qCInfo(lcCall).noquote() << "Local audio" << (muted ? "muted" : "unmuted");
    return true;
}

bool PeerService::toggleRemoteMute(bool muted)
{
    if (!hasRemoteStream()) {
        qCWarning(lcCall) << "Cannot toggle mute: no remote stream available";
        return false;
    }
    if (!m_session->remoteAudio) {
        qCWarning(lcCall) << "Cannot toggle mute: no audio tracks remote stream";
        return false;
    }
    m_remoteMuted = muted;
    applyToggles();
    qCInfo(lcCall).noquote() << "Remote audio" << (muted ? "muted" : "unmuted");
    return true;
}

bool PeerService::toggleCamera(bool off)
{
    if (!hasLocalStream()) {
        qCWarning(lcCall) << "Cannot toggle camera: no local stream available";
        return false;
    }
    if (!m_session->camera) {
        qCWarning(lcCall) << "Cannot toggle camera: no video tracks in local stream";
        return false;
    }
    // A camera that is off sends black pictures, as a disabled browser track does.
    m_cameraOff = off;
    applyToggles();
    qCInfo(lcCall).noquote() << "Camera" << (off ? "disabled" : "enabled");
    return true;
}

QVideoSink *PeerService::localVideoSink() const
{
    return m_localSink;
}

void PeerService::setLocalVideoSink(QVideoSink *sink)
{
    if (sink == m_localSink)
        return;
    m_localSink = sink;
    if (m_session) {
        QMutexLocker locker(&m_session->sinkLock);
        m_session->localSink = sink;
    }
    emit sinksChanged();
}

QVideoSink *PeerService::remoteVideoSink() const
{
    return m_remoteSink;
}

void PeerService::setRemoteVideoSink(QVideoSink *sink)
{
    if (sink == m_remoteSink)
        return;
    m_remoteSink = sink;
    if (m_session) {
        QMutexLocker locker(&m_session->sinkLock);
        m_session->remoteSink = sink;
    }
    emit sinksChanged();
}

bool PeerService::latestAudio(bool remote, float *samples, int count) const
{
    if (!m_session || (remote ? !m_session->remoteAudio : !m_session->micVolume))
        return false;
    const Session::Tap &tap = remote ? m_session->remoteTap : m_session->localTap;
    const size_t size = tap.ring.size();
    const size_t wanted = count < 0 ? 0 : std::min(size_t(count), size);
    QMutexLocker locker(&tap.lock);
    // The newest `wanted` samples, oldest first.
    size_t from = (tap.next + size - wanted) % size;
    for (size_t i = 0; i < wanted; ++i)
        samples[i] = tap.ring[(from + i) % size];
    return true;
}

PeerService::AudioProcessing PeerService::audioProcessing() const
{
    AudioProcessing p;
    if (!m_session || !m_session->dsp)
        return p;
    gboolean echo = FALSE, noise = FALSE, gain = FALSE;
    g_object_get(m_session->dsp, "echo-cancel", &echo, "noise-suppression", &noise, "gain-control",
                 &gain, nullptr);
    p.echoCancel = echo;
    p.noiseSuppression = noise;
    p.gainControl = gain;
    p.farEndBuffers = m_session->farEndBuffers;
    return p;
}

quint64 PeerService::remoteAudioBuffers() const
{
    return m_session ? m_session->audioBuffers.load() : 0;
}

quint64 PeerService::remoteVideoBuffers() const
{
    return m_session ? m_session->videoBuffers.load() : 0;
}

QString PeerService::iceState() const
{
    return m_session && m_session->webrtc
               ? iceStateName(GstWebRTCICEConnectionState(m_session->iceState.load()))
               : QStringLiteral("new");
}

} // namespace tolvan::chat
