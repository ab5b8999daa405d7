#pragma once

#include "apicontext.h"

#include <QJsonArray>
#include <QObject>
#include <QTimer>

namespace tolvan::server {

class RealtimeHub;
struct RowChange;

/// Voice and video calls between the two parties of a one-on-one conversation.
///
/// A call lives in the `calls` table and is mirrored by a `system` message in its conversation
/// whose metadata (`callId`, `callType`, `status`, `durationSeconds`) follows it: ringing, then
/// active and completed, or declined or missed. Every change is announced on both parties'
/// `call-events:{userId}` channels; peer signals are relayed on `call-signaling:{callId}`, which
/// only the two parties may join. Transitions lock the call row, so two service instances (or two
/// requests) cannot both move one call.
///
/// Rules: only accepted contacts (both directions) may call each other, and nobody calls a bot; a
/// user with a ringing or active call is busy; a call still ringing after the ring timeout is
/// missed; the calls of a user whose last realtime connection is gone (the offline rule) fail.
class CallHandler : public QObject
{
    Q_OBJECT
public:
    CallHandler(Services &services, RealtimeHub &realtime, QObject *parent = nullptr);
    ~CallHandler() override;
    void registerRoutes(ApiRoutes &api);

    /// How long a call may ring before it counts as missed (TOLVAN_CALL_RING_TIMEOUT_MS).
    static constexpr int kDefaultRingTimeoutMs = 45000;
    /// Largest signal record relayed (an offer with many candidates stays well below).
    static constexpr int kMaxSignalBytes = 64 * 1024;

    /// A TURN relay sharing a secret with the service (coturn's use-auth-secret): the service
    /// hands each signed-in user credentials that the relay accepts until they expire.
    struct TurnRelay
    {
        QByteArray secret;
        QStringList urls;
        qint64 ttlSeconds = 86400;
    };
    /// The relay's password for `username`: Base64 of HMAC-SHA1(secret, username).
    static QString turnCredential(const QByteArray &secret, const QString &username);

    /// Whether `userId` is a party of the call `callId` (the realtime hub's join check).
    bool isParty(const QString &userId, const QString &callId);
    /// Marks every call that has rung longer than the ring timeout as missed.
    void expireRinging();

private:
    HttpResponse iceServers(const ApiRequest &request);
    HttpResponse initiate(const ApiRequest &request);
    HttpResponse answer(const ApiRequest &request);
    HttpResponse decline(const ApiRequest &request);
    /// The called user's answer or decline of a ringing call.
    HttpResponse respondToRing(const ApiRequest &request, bool accept);
    HttpResponse end(const ApiRequest &request);
    HttpResponse signal(const ApiRequest &request);

    /// The call row when `userId` is one of its parties.
    std::optional<QJsonObject> partyCall(const QString &callId, const QString &userId);
    /// Moves the call to `status` when its current status is one of `from`: updates the call row
    /// with `changes` and the call message's metadata in one transaction. Returns the new row, or
    /// nothing when the call was not in one of the `from` states (another request came first).
    std::optional<QJsonObject> transition(const QString &callId, const QStringList &from,
                                          const QString &status, QJsonObject changes);
    /// Sends `event` to both parties' call channels.
    void announce(const QJsonObject &call, const QString &event, const QJsonObject &extra = {});
    /// Ends `userId`'s ringing and active calls with `call_failed`.
    void failCallsOf(const QString &userId, const QString &reason);
    void onRowChange(const RowChange &change);

    static QJsonObject callForm(const QJsonObject &row);

    Services &m_services;
    RealtimeHub &m_realtime;
    int m_ringTimeoutMs = kDefaultRingTimeoutMs;
    QJsonArray m_iceServers;
    TurnRelay m_turn;
    QTimer m_sweep;
    int m_feedSubscription = 0;
};

} // namespace tolvan::server
