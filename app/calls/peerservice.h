// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "callmedia.h"

#include <atomic>
#include <memory>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVideoSink>

namespace tolvan::chat {

/// How a peer service captures and connects; read from the environment by `fromEnvironment`.
struct PeerSettings
{
    /// Test sources (a tone and a moving picture) instead of the microphone and camera, and no
    /// sound card for the contact's audio (TOLVAN_CALL_TEST_MEDIA=1).
    bool testMedia = false;
    /// Echo cancellation, noise suppression and gain control on the microphone where GStreamer
    /// has its WebRTC audio processing (webrtcdsp). On for real devices; tests turn it on for
    /// their test sources where they check it.
    bool audioProcessing = false;
    /// When not empty, ICE gathers on these local addresses only (TOLVAN_ICE_LOCAL_ADDRESSES,
    /// comma separated; tests use 127.0.0.1).
    QStringList localAddresses;
    /// The STUN server used when the service offers no ICE servers (TOLVAN_STUN_FALLBACK; empty
    /// when set to nothing).
    QString fallbackStun = QStringLiteral("stun:stun.l.google.com:19302");
    /// How long a connection may stay "disconnected" before ICE is restarted (a failed one is
    /// restarted at once).
    int iceGraceMs = 3000;
    /// ICE restarts tried before a failed connection is reported as an error.
    int maxIceRestarts = 3;
    /// Once media has arrived, how long it may stop before the call counts as failed
    /// (TOLVAN_CALL_NO_MEDIA_MS; 15 s by default). ICE restarts run within this time.
    int noMediaTimeoutMs = 15000;

    static PeerSettings fromEnvironment();
};

/// The WebRTC side of a call on GStreamer's webrtcbin: captures the local stream (Opus audio,
/// VP8 video at 640 × 480 and 15 frames per second), holds at most one peer connection (unified
/// plan, one bundled transport, trickle ICE, a data channel opened by the initiating side) and
/// plays what the other party sends. Signal records are the browser's shapes: {type: "offer" |
/// "answer", sdp} and {type: "candidate", candidate: {candidate, sdpMLineIndex, sdpMid}}.
///
/// GStreamer reports from its own threads; everything reaches the handlers on this object's
/// thread. Every pipeline is set to NULL and freed when the peer or the streams go.
class PeerService : public CallMedia
{
    Q_OBJECT
    Q_PROPERTY(
        QVideoSink *localVideoSink READ localVideoSink WRITE setLocalVideoSink NOTIFY sinksChanged)
    Q_PROPERTY(QVideoSink *remoteVideoSink READ remoteVideoSink WRITE setRemoteVideoSink NOTIFY
                   sinksChanged)
public:
    explicit PeerService(QObject *parent = nullptr);
    PeerService(PeerSettings settings, QObject *parent);
    ~PeerService() override;

    Status captureLocal(bool video) override;
    void setEventHandlers(PeerHandlers handlers) override;
    void createPeer(bool initiator, const QJsonArray &iceServers) override;
    void signal(const QJsonValue &record) override;
    void destroy() override;
    void stopLocalStream() override;
    void stopRemoteStream() override;
    bool hasPeer() const override;
    bool hasLocalStream() const override;
    bool hasRemoteStream() const override;
    bool toggleMute(bool muted) override;
    bool toggleRemoteMute(bool muted) override;
    bool toggleCamera(bool off) override;
    bool latestAudio(bool remote, float *samples, int count) const override;

    /// Starts the connection over with fresh ICE credentials and candidates, keeping the call:
    /// the initiating side makes a new peer and offers again; the answering side asks the
    /// initiator for that offer ({type: "renegotiate", renegotiate: true, iceRestart: true})
    /// and makes its new peer when it comes. Run by itself when ICE fails, stays disconnected
    /// or media stops for the grace time.
    void restartIce();
    /// ICE restarts run since the peer was created.
    int iceRestarts() const { return m_restarts; }

    /// Where the own and the contact's pictures are shown (the views hand in their sinks).
    QVideoSink *localVideoSink() const;
    void setLocalVideoSink(QVideoSink *sink);
    QVideoSink *remoteVideoSink() const;
    void setRemoteVideoSink(QVideoSink *sink);

    /// Buffers received from the other party since the peer was made (tests and meters).
    quint64 remoteAudioBuffers() const;
    quint64 remoteVideoBuffers() const;
    /// The last ICE connection state the peer reported ("new" without a peer).
    QString iceState() const;
    /// The ICE servers the last peer was made with (the fallback when the service gave none).
    QJsonArray usedIceServers() const { return m_usedIceServers; }

    /// What the microphone's processing does in the current capture, read from its element
    /// (all off without one), and how many buffers of the contact's sound passed the echo
    /// canceller's probe on their way to the speakers.
    struct AudioProcessing
    {
        bool echoCancel = false;
        bool noiseSuppression = false;
        bool gainControl = false;
        quint64 farEndBuffers = 0;
    };
    AudioProcessing audioProcessing() const;

signals:
    void sinksChanged();

private:
    struct Session;
    void teardownPeer();
    void stopPipeline();
    bool makePeer(bool initiator);
    void onIceState(const QString &state);
    void checkMedia();
    void applyToggles();

    PeerSettings m_settings;
    PeerHandlers m_handlers;
    std::shared_ptr<Session> m_session;
    QJsonArray m_usedIceServers;
    QPointer<QVideoSink> m_localSink;
    QPointer<QVideoSink> m_remoteSink;
    bool m_video = false;
    // What the toggles set, kept across the pipelines of one call.
    bool m_localMuted = false;
    bool m_cameraOff = false;
    bool m_remoteMuted = false;
    int m_restarts = 0;
    QTimer m_graceTimer; // a "disconnected" connection gets this long before a restart
    QTimer m_mediaWatch; // checks once a second that media still arrives
    quint64 m_lastBuffers = 0;
    bool m_hadMedia = false;
    bool m_stallRestarted = false; // ICE was started over since media last arrived
    QElapsedTimer m_sinceMedia;
    QElapsedTimer m_sinceRestart;
};

} // namespace tolvan::chat
