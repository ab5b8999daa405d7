// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "callmedia.h"

#include <functional>
#include <memory>
#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tolvan::client {
class ClientCore;
class RealtimeChannel;
} // namespace tolvan::client

namespace tolvan::chat {

/// The call state of the process: the one call the signed-in user takes part in (a user is on at
/// most one call at a time), its media, and the relay of the user's call events.
///
/// The relay (started by the main window) listens on `call-events:{userId}`, rings the
/// "video_call" sound every 7 s while a call rings and hands every event to the state, which acts
/// on events of its call's conversation only. While in a call, signals on
/// `call-signaling:{callId}` meant for this user reach the media. A chat window shows and drives
/// the state when `conversationId` is its conversation.
class CallStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("One per client core")
    Q_PROPERTY(QString callState READ callState NOTIFY changed)
    Q_PROPERTY(QString conversationId READ conversationId NOTIFY changed)
    Q_PROPERTY(QString callId READ callId NOTIFY changed)
    Q_PROPERTY(QString callType READ callType NOTIFY changed)
    Q_PROPERTY(bool inCall READ inCall NOTIFY changed)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY changed)
    Q_PROPERTY(bool isRemoteMuted READ isRemoteMuted NOTIFY changed)
    Q_PROPERTY(bool isCameraOff READ isCameraOff NOTIFY changed)
    Q_PROPERTY(QString iceConnectionState READ iceConnectionState NOTIFY changed)
    /// The connectivity as the contact's frame shows it: "Connected", "Connecting...", … and
    /// its colour.
    Q_PROPERTY(QString iceLabel READ iceLabel NOTIFY changed)
    Q_PROPERTY(QString iceColor READ iceColor NOTIFY changed)
    Q_PROPERTY(bool hasLocalStream READ hasLocalStream NOTIFY changed)
    Q_PROPERTY(bool hasRemoteStream READ hasRemoteStream NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString errorConversationId READ errorConversationId NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    /// The banner action whose request runs: "accept", "decline", "cancel", "end" or empty.
    Q_PROPERTY(QString pendingAction READ pendingAction NOTIFY changed)
    Q_PROPERTY(QString pendingCallId READ pendingCallId NOTIFY changed)
    Q_PROPERTY(tolvan::chat::CallMedia *media READ media CONSTANT)
public:
    using MediaFactory = std::function<CallMedia *(QObject *parent)>;

    /// The store of `core`, made on first use (its media from the factory set then).
    static CallStore *of(client::ClientCore *core);
    /// The media every store made later uses (the app sets the WebRTC peer service; tests their
    /// own).
    static void setMediaFactory(MediaFactory factory);

    ~CallStore() override;

    QString callState() const { return m_callState; }
    QString conversationId() const { return m_conversationId; }
    QJsonObject activeCall() const { return m_activeCall; }
    QString callId() const;
    QString callType() const;
    bool inCall() const { return !m_activeCall.isEmpty(); }
    bool isMuted() const { return m_isMuted; }
    bool isRemoteMuted() const { return m_isRemoteMuted; }
    bool isCameraOff() const { return m_isCameraOff; }
    QString iceConnectionState() const { return m_iceConnectionState; }
    QString iceLabel() const;
    QString iceColor() const;
    bool hasLocalStream() const { return m_media && m_media->hasLocalStream(); }
    bool hasRemoteStream() const { return m_media && m_media->hasRemoteStream(); }
    QString errorText() const { return m_errorText; }
    QString errorConversationId() const { return m_errorConversationId; }
    QString notice() const { return m_notice; }
    QString pendingAction() const { return m_pendingAction; }
    QString pendingCallId() const { return m_pendingCallId; }
    CallMedia *media() const { return m_media; }
    QJsonArray iceServers() const { return m_iceServers; }

    /// Listens for the signed-in user's call events (again for each new user); the main window
    /// runs it. Stops with stopRelay or the store.
    void startRelay();
    void stopRelay();
    bool relaySubscribed() const { return m_relaySubscribed; }

    /// Places a call in `conversationId` to `contactUserId` (empty: none, which fails).
    Q_INVOKABLE void placeCall(const QString &conversationId, const QString &contactUserId,
                               bool video);
    /// Accepts the ringing call `callId` of the call line.
    Q_INVOKABLE void answerCall(const QString &callId, const QString &conversationId,
                                const QString &callType);
    Q_INVOKABLE void declineCall(const QString &callId);
    /// Ends (or, while it rings, cancels) the call `callId`, then lets go of its media.
    Q_INVOKABLE void endCall(const QString &callId, const QString &action = QStringLiteral("end"));
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void toggleRemoteMute();
    Q_INVOKABLE void toggleCamera();
    /// A chat window of `conversationId` closes: a call of that conversation ends with it. The
    /// service hears of it (so the other party's call ends too) and the media stops here.
    void windowClosed(const QString &conversationId);
    /// The application quits: a call still on is ended with the service, waiting up to
    /// `waitMs` for its answer, and its media stops. Runs on the application's aboutToQuit.
    /// Answers whether a call was on and the service answered in time.
    bool endBeforeQuit(int waitMs = 2000);

    /// Acts on one call event record {event, payload} (what the relay hears).
    void handleCallEvent(const QJsonObject &record);
    /// Acts on one `signal` payload of the call's signaling channel.
    void handleSignal(const QJsonObject &payload);

    /// Stops both streams and sets every field back (the peer connection goes too).
    void reset();

signals:
    void changed();
    /// Every call event the relay heard, as {event, payload}.
    void callEventReceived(const QJsonObject &record);
    /// The call's signaling channel is joined.
    void signalingSubscribed(const QString &callId);
    /// A contact's call rings here (not one this user placed, nor one while another call is on).
    void incomingCall(const QString &callerId, const QString &conversationId);

private:
    explicit CallStore(client::ClientCore *core);

    QString selfId() const;
    void setCallState(const QString &state);
    void setError(const QString &text, const QString &conversationId);
    void setPending(const QString &action, const QString &callId);
    void installHandlers(bool answering);
    void subscribeSignaling();
    void unsubscribeSignaling();
    void onRelayUser();
    void fetchIceServers();
    void afterDelay(int ms, std::function<void()> action);
    QString otherParty() const;
    /// Media stopped for good: the call ends here with the notice "Call failed: the connection
    /// was lost", the service hears it is over, and the state is reset 2 s later.
    void callFailed();
    /// Tells the service the call `callId` is over without waiting for its answer.
    QFuture<void> sendEnd(const QString &callId);

    QPointer<client::ClientCore> m_core;
    CallMedia *m_media = nullptr;
    QJsonObject m_activeCall;
    QString m_callState = QStringLiteral("idle");
    QString m_conversationId;
    bool m_isMuted = false;
    bool m_isRemoteMuted = false;
    bool m_isCameraOff = false;
    QString m_iceConnectionState = QStringLiteral("new");
    QString m_errorText;
    QString m_errorConversationId;
    QString m_notice;
    QString m_pendingAction;
    QString m_pendingCallId;
    bool m_placing = false;
    bool m_abandonPlacing = false; // the placing window closed before the service answered
    quint64 m_generation = 0;      // bumped by every new call, so old reset timers leave it alone
    QJsonArray m_iceServers;
    qint64 m_iceFetchedAt = 0;
    bool m_relayOn = false;
    bool m_relaySubscribed = false;
    QString m_relayUserId;
    QPointer<client::RealtimeChannel> m_relayChannel;
    QPointer<client::RealtimeChannel> m_signalChannel;
    QString m_signalCallId;
};

} // namespace tolvan::chat
