// SPDX-License-Identifier: GPL-3.0-or-later
#include "callstore.h"

#include "apiclient.h"
#include "calllog.h"
#include "calltext.h"
#include "clientcore.h"
#include "querycache.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "session.h"
#include "soundplayer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>

namespace tolvan::chat {

namespace {

// One factory for the process, read by each CallStore when it is constructed. While it is empty,
// stores have no media: captures fail with "Failed to access microphone" and the toggles change
// nothing.
CallStore::MediaFactory &mediaFactory()
{
    static CallStore::MediaFactory factory;
    return factory;
}

// Ids may arrive as JSON strings or numbers: 42 gives "42", and 42.7 is truncated by the qint64
// cast to "42". Any other type gives an empty string.
QString textOf(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(qint64(v.toDouble()));
    return {};
}

QString logText(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

/// The call record of a good reply, or the reply's error (or the fallback).
Result<QJsonObject> callFrom(const client::ApiResponse &r, const QString &fallback)
{
    // A good reply without a non-empty "call" object is also a failure, reported with the fallback
    // text.
    if (!r.isGood())
        return fail(r.errorOr(fallback));
    const QJsonObject call = r.dataObject().value(QLatin1String("call")).toObject();
    if (call.isEmpty())
        return fail(fallback);
    return call;
}

} // namespace

// One store per core: it is found as a direct child of the core, or made as one, so it lives and
// dies with the core.
CallStore *CallStore::of(client::ClientCore *core)
{
    if (!core)
        return nullptr;
    if (auto *store = core->findChild<CallStore *>(QString(), Qt::FindDirectChildrenOnly))
        return store;
    return new CallStore(core);
}

void CallStore::setMediaFactory(MediaFactory factory)
{
    mediaFactory() = std::move(factory);
}

// The media object is made with this store as its argument. Its stream changes are re-emitted as
// changed so views showing the streams refresh. At quit, endBeforeQuit gets a chance to end a
// running call.
CallStore::CallStore(client::ClientCore *core) : QObject(core), m_core(core)
{
    if (mediaFactory())
        m_media = mediaFactory()(this);
    if (m_media)
        connect(m_media, &CallMedia::streamsChanged, this, &CallStore::changed);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { endBeforeQuit(); });
}

// Releases the peer and both streams before the store goes away.
CallStore::~CallStore()
{
    if (m_media)
        m_media->destroy();
}

QString CallStore::callId() const
{
    return textOf(m_activeCall.value(QLatin1String("id")));
}

QString CallStore::callType() const
{
    return m_activeCall.value(QLatin1String("callType")).toString();
}

// The signed-in user's id, read from the cached current-user entry; empty without a core or while
// no user is cached.
QString CallStore::selfId() const
{
    if (!m_core)
        return {};
    const auto user = m_core->cache()->getQueryData(client::Session::currentUserKey());
    return user ? textOf(user->toObject().value(QLatin1String("id"))) : QString();
}

// Whichever of initiator and recipient is not this user. Example: initiator "7", recipient "9",
// self "9" gives "7". When self is neither, the initiator is returned.
QString CallStore::otherParty() const
{
    const QString self = selfId();
    const QString initiator = textOf(m_activeCall.value(QLatin1String("initiatorId")));
    const QString recipient = textOf(m_activeCall.value(QLatin1String("recipientId")));
    return initiator == self ? recipient : initiator;
}

// Setting the same state again returns early: no changed signal and no sound stop. Entering idle
// or ended also clears the error line, so an error has to be set after any reset that leads there.
void CallStore::setCallState(const QString &state)
{
    if (state == m_callState)
        return;
    m_callState = state;
    if (state == QLatin1String("idle") || state == QLatin1String("ended")) {
        m_errorText.clear();
        m_errorConversationId.clear();
        // However a call ends (answered elsewhere, declined, failed, the other side gone), its
        // ringing ends with it.
        if (m_core && m_core->sounds())
            m_core->sounds()->stopLooping();
    }
    emit changed();
}

void CallStore::setError(const QString &text, const QString &conversationId)
{
    m_errorText = text;
    m_errorConversationId = conversationId;
    emit changed();
}

// The call id is kept only while an action is pending; clearing the action clears it too.
void CallStore::setPending(const QString &action, const QString &callId)
{
    m_pendingAction = action;
    m_pendingCallId = action.isEmpty() ? QString() : callId;
    emit changed();
}

// The timer is bound to this store, so the action does not run once the store is gone.
void CallStore::afterDelay(int ms, std::function<void()> action)
{
    QTimer::singleShot(ms, this, std::move(action));
}

// Does not change m_generation: callers that must cancel delayed resets bump it themselves. The
// final emit covers the case where the state was already idle and setCallState returned early.
void CallStore::reset()
{
    unsubscribeSignaling();
    if (m_media) {
        m_media->destroy();
        m_media->stopLocalStream();
        m_media->stopRemoteStream();
    }
    m_activeCall = {};
    m_conversationId.clear();
    m_isMuted = m_isRemoteMuted = m_isCameraOff = false;
    m_iceConnectionState = QStringLiteral("new");
    m_notice.clear();
    setCallState(QStringLiteral("idle"));
    emit changed();
}

// ---- relay ----

void CallStore::startRelay()
{
    // Idempotent. The cache watch re-runs onRelayUser whenever the current-user entry changes,
    // such as at sign-in or sign-out.
    if (m_relayOn || !m_core)
        return;
    m_relayOn = true;
    connect(m_core->cache(), &client::QueryCache::entryChanged, this,
            [this](const QJsonArray &key) {
                if (key == client::Session::currentUserKey())
                    onRelayUser();
            });
    onRelayUser();
}

// Drops every entryChanged connection from the cache to this store and forgets the user, so a
// later startRelay subscribes afresh.
void CallStore::stopRelay()
{
    if (!m_relayOn)
        return;
    m_relayOn = false;
    if (m_core)
        disconnect(m_core->cache(), &client::QueryCache::entryChanged, this, nullptr);
    if (m_relayChannel && m_core) {
        m_core->realtime()->removeChannel(m_relayChannel).then(this, [](const QString &status) {
            if (status != QLatin1String("ok"))
                qCWarning(lcCall).noquote()
                    << "Error unsubscribing from call broadcast channel:" << status;
        });
    }
    m_relayChannel = nullptr;
    m_relayUserId.clear();
    m_relaySubscribed = false;
}

// Nothing to do when the user is the same and either a channel exists or nobody is signed in.
// Otherwise the old channel is dropped, the ICE servers are fetched, and the store subscribes to
// "call-events:" followed by the user id, taking every broadcast on it.
void CallStore::onRelayUser()
{
    const QString userId = selfId();
    if (userId == m_relayUserId && (m_relayChannel || userId.isEmpty()))
        return;
    if (m_relayChannel)
        (void)m_core->realtime()->removeChannel(m_relayChannel);
    m_relayChannel = nullptr;
    m_relaySubscribed = false;
    m_relayUserId = userId;
    if (userId.isEmpty()) {
        qCInfo(lcCall) << "User not authenticated, skipping broadcast listener setup";
        return;
    }
    fetchIceServers();
    QPointer<CallStore> self(this);
    m_relayChannel = m_core->realtime()->channel(QStringLiteral("call-events:") + userId);
    m_relayChannel->onBroadcast(QStringLiteral("*"), [self](const QJsonObject &notice) {
        if (!self)
            return;
        // The notice is reduced to its event and payload before it is logged, emitted and handled.
        const QJsonObject record{
            {QStringLiteral("event"), notice.value(QLatin1String("event"))},
            {QStringLiteral("payload"), notice.value(QLatin1String("payload"))}};
        qCInfo(lcCall).noquote() << "📡 Broadcast event received:" << logText(record);
        const QString event = record.value(QLatin1String("event")).toString();
        client::SoundPlayer *sounds = self->m_core->sounds();
        if (event == QLatin1String("call_ringing")) {
            qCInfo(lcCall) << "Received call ringing event";
            sounds->startLooping(QStringLiteral("video_call"), 7000);
        } else if (event == QLatin1String("call_answered") ||
                   event == QLatin1String("call_declined") ||
                   event == QLatin1String("call_missed") || event == QLatin1String("call_ended") ||
                   event == QLatin1String("call_failed")) {
            // mid(5) drops the "call_" prefix: "call_declined" is logged as "Received call
            // declined event".
            qCInfo(lcCall).noquote() << QStringLiteral("Received call %1 event").arg(event.mid(5));
            sounds->stopLooping();
        }
        // Emitted before handling, so listeners see every event, including those handleCallEvent
        // goes on to ignore.
        emit self->callEventReceived(record);
        self->handleCallEvent(record);
    });
    // Only SUBSCRIBED changes state; error and timeout statuses are logged, and nothing here
    // retries.
    m_relayChannel->subscribe([self](const QString &status, const QString &error) {
        if (!self)
            return;
        if (status == QLatin1String("SUBSCRIBED")) {
            self->m_relaySubscribed = true;
            emit self->changed();
        } else if (status == QLatin1String("CHANNEL_ERROR") ||
                   status == QLatin1String("TIMED_OUT")) {
            qCWarning(lcCall).noquote() << "Call event subscription failed:" << status << error;
        }
    });
}

// Goes through the query cache under the key ["iceServers"]: an entry younger than 3,600,000 ms
// (one hour) is fresh, and one retry is allowed. A success replaces m_iceServers; a failure keeps
// the list already held.
void CallStore::fetchIceServers()
{
    if (!m_core)
        return;
    client::ApiClient *api = m_core->api();
    QPointer<CallStore> self(this);
    client::QueryOptions options;
    options.staleTimeMs = 3'600'000;
    options.retry = 1;
    m_core->cache()
        ->fetchQuery(
            QJsonArray{QStringLiteral("iceServers")},
            [api]() -> QFuture<client::QueryResult> {
                return api->apiGet(QStringLiteral("/api/calls/ice-servers"))
                    .then([](const client::ApiResponse &r) -> client::QueryResult {
                        if (!r.isGood())
                            return fail(r.errorOr(QStringLiteral("Failed to get ICE servers")));
                        return QJsonValue(
                            r.dataObject().value(QLatin1String("iceServers")).toArray());
                    });
            },
            options)
        .then(this, [self](const client::QueryResult &r) {
            if (!self)
                return;
            if (r)
                self->m_iceServers = r->toArray();
            else
                qCWarning(lcCall).noquote() << "Failed to get ICE servers:" << r.error();
        });
}

// ---- events ----

void CallStore::handleCallEvent(const QJsonObject &record)
{
    // Without a signed-in user or a conversation id in the payload the event is dropped.
    const QString self = selfId();
    const QString event = record.value(QLatin1String("event")).toString();
    const QJsonObject payload = record.value(QLatin1String("payload")).toObject();
    const QString conversationId = textOf(payload.value(QLatin1String("conversationId")));
    if (self.isEmpty() || conversationId.isEmpty())
        return;
    // The store follows one conversation's call at a time; while it is in a call, or a ringing
    // call of one conversation is shown, events of other conversations are not its business.
    const bool busyElsewhere = !m_conversationId.isEmpty() && m_conversationId != conversationId &&
                               (inCall() || m_callState != QLatin1String("idle"));
    // Example: the store follows conversation "A" in state ringing, and an event for "B" arrives;
    // it is ignored. The same event while idle and out of a call is taken, and the store switches
    // to "B".
    if (busyElsewhere) {
        qCInfo(lcCall) << "Call event belongs to a different conversation.";
        return;
    }
    // The field naming who caused each event. This user's own actions come back on the own
    // channel, for example a call_answered whose answeredBy is this user, and are dropped.
    // call_missed and call_failed have no entry and are never dropped this way.
    static const QHash<QString, QString> causedBy{
        {QStringLiteral("call_ringing"), QStringLiteral("initiatorId")},
        {QStringLiteral("call_answered"), QStringLiteral("answeredBy")},
        {QStringLiteral("call_declined"), QStringLiteral("declinedBy")},
        {QStringLiteral("call_ended"), QStringLiteral("endedBy")}};
    const auto who = causedBy.constFind(event);
    if (who != causedBy.constEnd() && textOf(payload.value(*who)) == self) {
        qCInfo(lcCall) << "Ignoring call event from self";
        return;
    }

    if (event == QLatin1String("call_ringing")) {
        qCInfo(lcCall).noquote() << "Handling call_ringing event"
                                 << textOf(payload.value(QLatin1String("initiatorId")));
        m_conversationId = conversationId;
        setCallState(QStringLiteral("ringing"));
        emit changed();
        emit incomingCall(textOf(payload.value(QLatin1String("initiatorId"))), conversationId);
    } else if (event == QLatin1String("call_answered")) {
        qCInfo(lcCall) << "Handling call_answered event";
        m_conversationId = conversationId;
        setCallState(QStringLiteral("connecting"));
        if (!inCall())
            return;
        qCInfo(lcCall) << "Call answered, transitioning to active state";
        const QString contact = otherParty();
        if (contact.isEmpty()) {
            qCWarning(lcCall) << "Media permission error:"
                              << "No participant found for call";
            return;
        }
        // Handlers go in before createPeer, as the media interface requires.
        installHandlers(false);
        // Any call type but "voice", a missing one included, captures the camera as well.
        const bool video = callType() != QLatin1String("voice");
        const Status captured = m_media
                                    ? m_media->captureLocal(video)
                                    : Status(fail(QStringLiteral("Failed to access microphone")));
        // On a refused device the service is told to end the call and the store resets.
        if (!captured) {
            qCWarning(lcCall).noquote() << "Media permission error:" << captured.error();
            const QString id = callId();
            setError(captured.error().isEmpty() ? QStringLiteral("Failed to access microphone")
                                                : captured.error(),
                     m_conversationId);
            QPointer<CallStore> guard(this);
            m_core->api()
                ->apiPost(QStringLiteral("/api/calls/%1/end").arg(id))
                .then(this, [](const client::ApiResponse &r) {
                    if (!r.isGood())
                        qCWarning(lcCall).noquote()
                            << "Failed to end call after media error:"
                            << r.errorOr(QStringLiteral("Failed to end call"));
                });
            reset();
            return;
        }
        emit changed();
        qCInfo(lcCall) << "Creating peer with ICE servers";
        // This side is the initiator of the peer connection; the answering side waits for its
        // signal.
        m_media->createPeer(true, m_iceServers);
        qCInfo(lcCall) << "Call initiation complete, waiting for answer";
    } else if (event == QLatin1String("call_declined")) {
        qCInfo(lcCall) << "Handling call_declined event";
        qCInfo(lcCall) << "Call declined by remote user";
        if (m_media)
            m_media->destroy();
        m_conversationId = conversationId;
        m_notice = QStringLiteral("Call declined");
        setCallState(QStringLiteral("ended"));
        emit changed();
        const quint64 generation = m_generation;
        afterDelay(2000, [this, generation] {
            if (generation == m_generation)
                reset();
        });
    } else if (event == QLatin1String("call_ended") || event == QLatin1String("call_failed")) {
        if (event == QLatin1String("call_ended")) {
            qCInfo(lcCall) << "Handling call_ended event";
            qCInfo(lcCall) << "Call ended by remote user";
        } else {
            qCInfo(lcCall) << "Handling call_failed event";
        }
        if (m_media)
            m_media->destroy();
        m_conversationId = conversationId;
        setCallState(QStringLiteral("ended"));
        const quint64 generation = m_generation;
        afterDelay(1000, [this, generation] {
            if (generation == m_generation)
                reset();
        });
    }
    // call_missed: the call line changes with the call message.
}

// The call id and target are captured when the handlers are installed, so signals keep going to
// that call and that user. `answering` only changes logging and whether a peer error sets the
// "Connection failed" line (caller side only).
void CallStore::installHandlers(bool answering)
{
    if (!m_media)
        return;
    qCInfo(lcCall) << "Setting up event handlers";
    QPointer<CallStore> self(this);
    const QString callIdNow = callId();
    const QString target = otherParty();
    PeerHandlers h;
    // Each local signal record is posted to the call's signal endpoint, addressed to the other
    // party; a failure is only logged.
    h.onSignal = [self, callIdNow, target, answering](const QJsonObject &record) {
        if (!self || !self->m_core)
            return;
        if (answering)
            qCInfo(lcCall) << "Sending signal to caller";
        self->m_core->api()
            ->apiPost(QStringLiteral("/api/calls/%1/signal").arg(callIdNow),
                      QJsonObject{{QStringLiteral("type"), QStringLiteral("signal")},
                                  {QStringLiteral("data"), record},
                                  {QStringLiteral("targetUserId"), target}})
            .then([](const client::ApiResponse &r) {
                if (!r.success())
                    qCWarning(lcCall).noquote()
                        << "Failed to send signal:"
                        << r.errorOr(QStringLiteral("Failed to send signal"));
            });
    };
    // Whichever of a remote stream or a connection comes first moves connecting to active; other
    // states are left alone.
    h.onStream = [self] {
        if (!self)
            return;
        qCInfo(lcCall) << "Received remote stream";
        if (self->m_callState == QLatin1String("connecting"))
            self->setCallState(QStringLiteral("active"));
        emit self->changed();
    };
    h.onConnect = [self] {
        if (!self)
            return;
        qCInfo(lcCall) << "Peer connection established";
        if (self->m_callState == QLatin1String("connecting"))
            self->setCallState(QStringLiteral("active"));
    };
    h.onError = [self, answering](const QString &error) {
        qCWarning(lcCall).noquote() << "Peer connection error:" << error;
        if (self && !answering)
            self->setError(QStringLiteral("Connection failed"), self->m_conversationId);
    };
    h.onClose = [] { qCInfo(lcCall) << "Peer connection closed"; };
    // Lost media ends the call through callFailed.
    h.onMediaLost = [self] {
        if (self)
            self->callFailed();
    };
    h.onIceStateChange = [self](const QString &state) {
        if (!self)
            return;
        qCInfo(lcCall).noquote() << "ICE connection state:" << state;
        self->m_iceConnectionState = state;
        emit self->changed();
    };
    m_media->setEventHandlers(std::move(h));
}

// ---- signaling ----

void CallStore::subscribeSignaling()
{
    // Needs a core, a call id and a signed-in user. An existing channel for the same call is kept
    // as it is, while one for another call is dropped first.
    const QString id = callId();
    if (!m_core || id.isEmpty() || selfId().isEmpty() || (m_signalChannel && m_signalCallId == id))
        return;
    unsubscribeSignaling();
    m_signalCallId = id;
    QPointer<CallStore> self(this);
    m_signalChannel = m_core->realtime()->channel(QStringLiteral("call-signaling:") + id);
    m_signalChannel->onBroadcast(QStringLiteral("signal"), [self](const QJsonObject &notice) {
        if (self)
            self->handleSignal(notice.value(QLatin1String("payload")).toObject());
    });
    m_signalChannel->subscribe([self, id](const QString &status, const QString &) {
        if (!self)
            return;
        if (status == QLatin1String("SUBSCRIBED")) {
            qCInfo(lcCall).noquote()
                << QStringLiteral("Subscribed to signaling channel for call %1").arg(id);
            emit self->signalingSubscribed(id);
        } else if (status == QLatin1String("CHANNEL_ERROR")) {
            qCWarning(lcCall) << "Error subscribing to signaling channel";
        } else if (status == QLatin1String("TIMED_OUT")) {
            qCWarning(lcCall) << "Timed out subscribing to signaling channel";
        }
    });
}

// The fields are cleared even without a core, so a later subscribe starts clean.
void CallStore::unsubscribeSignaling()
{
    if (m_signalChannel && m_core) {
        m_core->realtime()->removeChannel(m_signalChannel).then(this, [](const QString &status) {
            if (status != QLatin1String("ok"))
                qCWarning(lcCall).noquote()
                    << "Error unsubscribing from call signal channel:" << status;
        });
    }
    m_signalChannel = nullptr;
    m_signalCallId.clear();
}

void CallStore::handleSignal(const QJsonObject &payload)
{
    qCInfo(lcCall).noquote() << "Received signaling event payload for call" << logText(payload);
    if (!calltext::isSignalForUser(payload, selfId())) {
        qCInfo(lcCall) << "Ignoring signaling event not meant for this user";
        return;
    }
    // The data is handed on as received; the media interface accepts an object or its JSON text.
    if (m_media)
        m_media->signal(payload.value(QLatin1String("data")));
}

// ---- operations ----

void CallStore::placeCall(const QString &conversationId, const QString &contactUserId, bool video)
{
    // m_placing blocks a second placement while the initiate request is in flight.
    if (!m_core || m_placing || inCall() || conversationId.isEmpty())
        return;
    const QString kind = video ? QStringLiteral("video") : QStringLiteral("voice");
    auto failed = [this, kind, video, conversationId](const QString &error) {
        qCWarning(lcCall).noquote()
            << QStringLiteral("Failed to initiate %1 call:").arg(kind) << error;
        m_placing = false;
        // The reset comes before setError because the reset's move to idle clears the error line;
        // the other order would lose the message.
        reset();
        // The line stays until the call state next becomes idle or ended.
        setError(calltext::placeCallError(error, video), conversationId);
    };
    if (!video)
        qCInfo(lcCall) << "Requesting media permissions for voice call...";
    // Bumping the generation cancels any delayed reset left by an earlier call's end notice.
    ++m_generation;
    // Checked before the service rings anyone: a call nobody can be connected to is not placed.
    if (contactUserId.isEmpty()) {
        failed(QStringLiteral("No participant found for call"));
        return;
    }
    // Media is captured before the initiate request, so a refused device never rings the contact.
    const Status captured = m_media ? m_media->captureLocal(video)
                                    : Status(fail(QStringLiteral("Failed to access microphone")));
    if (!captured) {
        failed(captured.error());
        return;
    }
    m_placing = true;
    m_conversationId = conversationId;
    m_errorText.clear();
    emit changed();
    // Fetched only when none are held yet. The fetch runs asynchronously, so the peer created on
    // call_answered uses whatever list has arrived by then.
    if (m_iceServers.isEmpty())
        fetchIceServers();
    QPointer<CallStore> self(this);
    m_core->api()
        ->apiPost(QStringLiteral("/api/calls/initiate"),
                  QJsonObject{{QStringLiteral("conversationId"), conversationId},
                              {QStringLiteral("callType"), kind}})
        .then(this, [self, failed, kind](const client::ApiResponse &r) {
            if (!self)
                return;
            // m_abandonPlacing is set by windowClosed while the request is out. A failed reply
            // then only clears the flags, with no error shown, and a successful one ends the new
            // call at once.
            const Result<QJsonObject> call = callFrom(r, QStringLiteral("Failed to initiate call"));
            if (!call) {
                if (self->m_abandonPlacing) {
                    self->m_placing = self->m_abandonPlacing = false;
                    return;
                }
                failed(call.error());
                return;
            }
            if (self->m_abandonPlacing) {
                // Its window closed while the service placed it.
                self->m_placing = self->m_abandonPlacing = false;
                (void)self->sendEnd(textOf(call->value(QLatin1String("id"))));
                return;
            }
            // The call is now known and waits in connecting; the peer is made when call_answered
            // arrives.
            self->m_placing = false;
            self->m_activeCall = *call;
            self->setCallState(QStringLiteral("connecting"));
            emit self->changed();
            qCInfo(lcCall).noquote()
                << QStringLiteral("%1 call initiated, waiting for answer")
                       .arg(kind == QLatin1String("video") ? QStringLiteral("Video")
                                                           : QStringLiteral("Voice"));
            self->subscribeSignaling();
        });
}

void CallStore::answerCall(const QString &callId, const QString &conversationId,
                           const QString &callType)
{
    // Only one pending action at a time, and none while already in a call.
    if (!m_core || callId.isEmpty() || !m_pendingAction.isEmpty() || inCall())
        return;
    ++m_generation;
    setPending(QStringLiteral("accept"), callId);
    // Listen for the caller's offer before the service tells the caller the call was answered.
    m_activeCall = QJsonObject{{QStringLiteral("id"), callId},
                               {QStringLiteral("conversationId"), conversationId},
                               {QStringLiteral("callType"), callType}};
    subscribeSignaling();
    // The call is set only so that subscribeSignaling reads its id, then cleared, so callId() and
    // inCall() report no call until the service confirms the answer.
    m_activeCall = {};
    QPointer<CallStore> self(this);
    m_core->api()
        ->apiPost(QStringLiteral("/api/calls/%1/answer").arg(callId))
        .then(this, [self, callId, conversationId, callType](const client::ApiResponse &r) {
            if (!self)
                return;
            // The pending action ends whatever the outcome.
            self->setPending({}, {});
            const Result<QJsonObject> call = callFrom(r, QStringLiteral("Failed to answer call"));
            if (!call) {
                qCWarning(lcCall).noquote() << "Failed to answer call:" << call.error();
                self->unsubscribeSignaling();
                return;
            }
            self->m_activeCall = *call;
            self->m_conversationId = conversationId;
            self->setCallState(QStringLiteral("connecting"));
            emit self->changed();
            // Unlike the caller's side, only the exact type "video" captures the camera here.
            const bool video = callType == QLatin1String("video");
            const Status captured =
                self->m_media ? self->m_media->captureLocal(video)
                              : Status(fail(QStringLiteral("Failed to access microphone")));
            // On a refused device the call is declined on the service and the store resets; no
            // error line is set here.
            if (!captured) {
                qCWarning(lcCall).noquote() << "Media permission error:" << captured.error();
                self->m_core->api()
                    ->apiPost(QStringLiteral("/api/calls/%1/decline").arg(callId))
                    .then([](const client::ApiResponse &d) {
                        if (!d.isGood())
                            qCWarning(lcCall).noquote()
                                << "Failed to decline call after media error:"
                                << d.errorOr(QStringLiteral("Failed to decline call"));
                    });
                self->reset();
                return;
            }
            qCInfo(lcCall) << "Local stream obtained";
            emit self->changed();
            self->installHandlers(true);
            qCInfo(lcCall) << "Creating peer connection with ICE servers";
            // false: this side answers and waits for the caller's offer through the signaling
            // channel.
            self->m_media->createPeer(false, self->m_iceServers);
            qCInfo(lcCall) << "Subscribing to signaling events";
            if (self->selfId().isEmpty()) {
                qCWarning(lcCall) << "Failed to answer call:"
                                  << "User not authenticated";
                return;
            }
            // The channel opened before the request is for this same id, so this call does nothing
            // unless that subscription was dropped.
            self->subscribeSignaling();
        });
}

void CallStore::declineCall(const QString &callId)
{
    // A failed decline leaves the store's state untouched; a successful one cancels delayed resets
    // and resets.
    if (!m_core || callId.isEmpty() || !m_pendingAction.isEmpty())
        return;
    setPending(QStringLiteral("decline"), callId);
    QPointer<CallStore> self(this);
    m_core->api()
        ->apiPost(QStringLiteral("/api/calls/%1/decline").arg(callId))
        .then(this, [self](const client::ApiResponse &r) {
            if (!self)
                return;
            self->setPending({}, {});
            const Result<QJsonObject> call = callFrom(r, QStringLiteral("Failed to decline call"));
            if (!call) {
                qCWarning(lcCall).noquote() << "Failed to decline call:" << call.error();
                return;
            }
            ++self->m_generation;
            self->reset();
        });
}

// `action` is recorded as the pending action for views. A successful end resets only when no call
// is held or the ended call is the held one.
void CallStore::endCall(const QString &callId, const QString &action)
{
    if (!m_core || callId.isEmpty() || !m_pendingAction.isEmpty())
        return;
    setPending(action, callId);
    QPointer<CallStore> self(this);
    m_core->api()
        ->apiPost(QStringLiteral("/api/calls/%1/end").arg(callId))
        .then(this, [self, callId](const client::ApiResponse &r) {
            if (!self)
                return;
            self->setPending({}, {});
            const Result<QJsonObject> call = callFrom(r, QStringLiteral("Failed to end call"));
            if (!call) {
                qCWarning(lcCall).noquote() << "Failed to end call:" << call.error();
                return;
            }
            // Ending another call than ours (an old banner) leaves ours alone.
            if (!self->inCall() || self->callId() == callId) {
                ++self->m_generation;
                self->reset();
            }
        });
}

// Dereferences m_core, so callers check it first. The returned future finishes once the reply has
// been logged.
QFuture<void> CallStore::sendEnd(const QString &callId)
{
    qCInfo(lcCall).noquote() << "Ending call" << callId;
    return m_core->api()
        ->apiPost(QStringLiteral("/api/calls/%1/end").arg(callId))
        .then([](const client::ApiResponse &r) {
            if (!r.isGood())
                qCWarning(lcCall).noquote()
                    << "Failed to end call:" << r.errorOr(QStringLiteral("Failed to end call"));
        });
}

// Only while in a call. The peer is destroyed, the notice shows in the ended state for 2000 ms,
// and the service is told; the generation is bumped and captured so a later operation cancels the
// delayed reset.
void CallStore::callFailed()
{
    if (!inCall())
        return;
    qCWarning(lcCall) << "Call failed: no media from the other party";
    const QString id = callId();
    if (m_media)
        m_media->destroy();
    setCallState(QStringLiteral("ended"));
    m_notice = QStringLiteral("Call failed: the connection was lost");
    emit changed();
    // The service and the other party learn the call is over; this side shows why a moment.
    if (m_core)
        (void)sendEnd(id);
    const quint64 generation = ++m_generation;
    afterDelay(2000, [this, generation] {
        if (generation == m_generation)
            reset();
    });
}

// Only the conversation the store follows counts. A placement still in flight is marked abandoned,
// so its reply ends the call once the service returns it.
void CallStore::windowClosed(const QString &conversationId)
{
    if (conversationId.isEmpty() || conversationId != m_conversationId)
        return;
    // A call nobody can see or hang up any more would hold the other party until they give
    // up: it ends with the window. A call still being placed is ended once the service has it.
    if (m_core && inCall())
        (void)sendEnd(callId());
    m_abandonPlacing = m_placing;
    ++m_generation;
    reset();
}

// Without a core or a call, only the media is released and false returned. Otherwise the end
// request is sent and waited for at most waitMs; the result says whether it finished.
bool CallStore::endBeforeQuit(int waitMs)
{
    if (!m_core || !inCall()) {
        if (m_media)
            m_media->destroy();
        return false;
    }
    // The event loop is about to stop: this request has to go out now.
    QFuture<void> sent = sendEnd(callId());
    ++m_generation;
    reset();
    // A local event loop lets the network reply be processed; it quits on whichever comes first,
    // the timer or the finished request.
    if (!sent.isFinished()) {
        QEventLoop loop;
        QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
        sent.then(&loop, [&loop] { loop.quit(); });
        loop.exec();
    }
    return sent.isFinished();
}

// The flag flips only when the media reports that the toggle took effect; with no audio track, for
// example, m_isMuted stays as it was. The other two toggles follow the same rule.
void CallStore::toggleMute()
{
    const bool next = !m_isMuted;
    if (m_media && m_media->toggleMute(next)) {
        m_isMuted = next;
        emit changed();
    }
}

void CallStore::toggleRemoteMute()
{
    const bool next = !m_isRemoteMuted;
    if (m_media && m_media->toggleRemoteMute(next)) {
        m_isRemoteMuted = next;
        emit changed();
    }
}

void CallStore::toggleCamera()
{
    const bool next = !m_isCameraOff;
    if (m_media && m_media->toggleCamera(next)) {
        m_isCameraOff = next;
        emit changed();
    }
}

// Both texts derive from the ICE state, which reset sets back to "new".
QString CallStore::iceLabel() const
{
    return calltext::iceLabel(m_iceConnectionState);
}

QString CallStore::iceColor() const
{
    return calltext::iceColor(m_iceConnectionState);
}

} // namespace tolvan::chat
