/*
 * Runs voice and video calls between two accepted contacts over HTTP. Each call is a row in calls
 * plus a system message in the conversation whose metadata mirrors the call's status. Status only
 * moves ringing to active, declined or missed, and active to completed. Every move goes through
 * transition, which re-checks the current status inside a transaction, so only one of several
 * racing requests or instances wins. Each win is broadcast to both parties' call-events channels.
 * Stale rings are expired by a periodic sweep, by a timer per new call and at the start of each
 * answer, decline, end or initiate. Calls are also failed when the change feed shows a user
 * dropping offline.
 */
#include "callhandler.h"

#include "../config/serviceconfig.h"
#include "../realtime/realtimehub.h"
#include "../storage/database.h"
#include "../storage/directory.h"
#include "../util/clock.h"
#include "../util/ids.h"
#include "conversationhandler.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMessageAuthenticationCode>

Q_LOGGING_CATEGORY(lcCalls, "tolvan.calls")

namespace tolvan::server {

namespace {

// Status values stored both in calls.status and in the call message's metadata; the SQL below
// spells the same words as literals.
const QString kRinging = QStringLiteral("ringing");
const QString kActive = QStringLiteral("active");
const QString kCompleted = QStringLiteral("completed");
const QString kDeclined = QStringLiteral("declined");
const QString kMissed = QStringLiteral("missed");

// A missing column or a non-string value yields an empty string, which callers treat as absent,
// for example a call without message_id.
QString str(const QJsonObject &row, const char *column)
{
    return row.value(QLatin1String(column)).toString();
}

/// The configured ICE servers ([calls] ice_servers): a JSON array of {urls, username?,
/// credential?}, the form a WebRTC peer connection takes. Anything else is refused with a warning.
QJsonArray configuredIceServers(const ServiceConfig &config)
{
    // Blank text means no ICE servers and gives no warning; only text that is present but
    // malformed is warned about.
    const QByteArray text = config.text(Setting::IceServers).toUtf8().trimmed();
    if (text.isEmpty())
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    QJsonArray servers;
    if (!doc.isArray()) {
        qCWarning(lcCalls) << "TOLVAN_ICE_SERVERS is not a JSON array; no ICE servers offered";
        return {};
    }
    for (const QJsonValue &value : doc.array()) {
        const QJsonObject server = value.toObject();
        const QJsonValue urls = server.value(QLatin1String("urls"));
        // urls must be a non-empty string, or a non-empty array whose every element is a string; a
        // non-object entry becomes an empty object and so fails here.
        bool valid = urls.isString() && !urls.toString().isEmpty();
        if (urls.isArray()) {
            valid = !urls.toArray().isEmpty();
            for (const QJsonValue &url : urls.toArray())
                valid = valid && url.isString();
        }
        for (const char *optional : {"username", "credential"})
            if (server.contains(QLatin1String(optional)) &&
                !server.value(QLatin1String(optional)).isString())
                valid = false;
        // A single bad entry discards the whole list, not only that entry.
        if (!valid) {
            qCWarning(lcCalls) << "TOLVAN_ICE_SERVERS has an entry without valid urls; no ICE "
                                  "servers offered";
            return {};
        }
        // Each entry is rebuilt with just urls, username and credential, so any other keys are
        // dropped.
        QJsonObject clean{{QStringLiteral("urls"), urls}};
        for (const char *optional : {"username", "credential"})
            if (server.contains(QLatin1String(optional)))
                clean.insert(QLatin1String(optional), server.value(QLatin1String(optional)));
        servers.append(clean);
    }
    return servers;
}

/// The relay of the [calls] settings turn_secret, turn_urls (turn:/turns: addresses, checked by
/// the configuration) and turn_ttl_seconds. Without a secret, or without addresses, there is none.
CallHandler::TurnRelay configuredTurnRelay(const ServiceConfig &config)
{
    CallHandler::TurnRelay relay;
    relay.secret = config.text(Setting::TurnSecret).trimmed().toUtf8();
    for (const QString &url : config.list(Setting::TurnUrls))
        if (!url.trimmed().isEmpty())
            relay.urls << url.trimmed();
    relay.ttlSeconds = config.number(Setting::TurnTtlSeconds);
    // A secret without urls, or urls without a secret, only logs a warning; the relay is still
    // returned as read, and iceServers offers it only when both are non-empty.
    if (relay.secret.isEmpty() != relay.urls.isEmpty())
        qCWarning(lcCalls) << (relay.secret.isEmpty() ? "turn_urls is set without turn_secret"
                                                      : "turn_secret is set without turn_urls")
                           << "; no relay offered";
    else if (!relay.secret.isEmpty())
        qCInfo(lcCalls).noquote() << "Offering the relay" << relay.urls.join(QLatin1String(", "))
                                  << "with credentials valid for" << relay.ttlSeconds << "s";
    return relay;
}

} // namespace

// Base64 of HMAC-SHA1 over the username, keyed with the shared secret; the relay recomputes it
// from the same secret to accept the username.
QString CallHandler::turnCredential(const QByteArray &secret, const QString &username)
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(username.toUtf8(), secret, QCryptographicHash::Sha1)
            .toBase64());
}

CallHandler::CallHandler(Services &services, RealtimeHub &realtime, QObject *parent)
    : QObject(parent), m_services(services), m_realtime(realtime)
{
    m_ringTimeoutMs = services.config.number(Setting::CallRingTimeoutMs);
    m_iceServers = configuredIceServers(services.config);
    m_turn = configuredTurnRelay(services.config);
    // The realtime hub is given isParty as its call-access check; the destructor clears it again
    // so the hub never calls into a destroyed handler.
    m_realtime.setCallAccess(
        [this](const QString &userId, const QString &callId) { return isParty(userId, callId); });
    m_feedSubscription = m_services.db.changeFeed().subscribe(
        [this](const RowChange &change) { onRowChange(change); });
    // Per-call timers would be lost with the process that started them; a sweep also catches
    // calls another instance (or an earlier run) left ringing.
    m_sweep.setInterval(std::clamp(m_ringTimeoutMs / 4, 50, 5000));
    connect(&m_sweep, &QTimer::timeout, this, [this] {
        // Caught here so that a database failure during one sweep is logged and the timer keeps
        // running.
        try {
            expireRinging();
        } catch (const DatabaseError &) {
            qCWarning(lcCalls) << "Failed to check for missed calls";
        }
    });
    m_sweep.start();
}

CallHandler::~CallHandler()
{
    // Stops the change feed from calling onRowChange on this object after it is gone.
    m_services.db.changeFeed().unsubscribe(m_feedSubscription);
    m_realtime.setCallAccess({});
}

void CallHandler::registerRoutes(ApiRoutes &api)
{
    using A = ApiRoutes::Access;
    api.add("GET", QStringLiteral("/api/calls/ice-servers"), A::User,
            [this](const ApiRequest &r) { return iceServers(r); });
    api.add("POST", QStringLiteral("/api/calls/initiate"), A::User,
            [this](const ApiRequest &r) { return initiate(r); });
    api.add("POST", QStringLiteral("/api/calls/:id/answer"), A::User,
            [this](const ApiRequest &r) { return answer(r); });
    api.add("POST", QStringLiteral("/api/calls/:id/decline"), A::User,
            [this](const ApiRequest &r) { return decline(r); });
    api.add("POST", QStringLiteral("/api/calls/:id/end"), A::User,
            [this](const ApiRequest &r) { return end(r); });
    api.add("POST", QStringLiteral("/api/calls/:id/signal"), A::User,
            [this](const ApiRequest &r) { return signal(r); });
}

// Keys become camelCase; durationSeconds is dropped while null, so only calls with a recorded
// duration carry it, which end() relies on.
QJsonObject CallHandler::callForm(const QJsonObject &row)
{
    QJsonObject call = camelCase(row);
    if (call.value(QLatin1String("durationSeconds")).isNull())
        call.remove(QStringLiteral("durationSeconds"));
    return call;
}

// A database error counts as not a party, so access is refused rather than granted.
bool CallHandler::isParty(const QString &userId, const QString &callId)
{
    try {
        return partyCall(callId, userId).has_value();
    } catch (const DatabaseError &) {
        return false;
    }
}

std::optional<QJsonObject> CallHandler::partyCall(const QString &callId, const QString &userId)
{
    // A malformed id returns early without a query and ends up as the same 404 as an unknown call.
    if (!validate::isUuid(callId))
        return std::nullopt;
    // A row comes back only when the user is the initiator or the recipient, so other users cannot
    // tell a foreign call from a missing one.
    return m_services.db.selectOne(
        QStringLiteral(
            "SELECT * FROM calls WHERE id = ? AND (initiator_id = ? OR recipient_id = ?)"),
        {callId, userId, userId});
}

HttpResponse CallHandler::iceServers(const ApiRequest &request)
{
    // A copy of the configured list; the relay entry is appended fresh for each request, with its
    // own expiry and user.
    QJsonArray servers = m_iceServers;
    if (!m_turn.secret.isEmpty() && !m_turn.urls.isEmpty()) {
        // The relay's shared-secret scheme: whoever holds this pair may allocate until the
        // expiry in the name; the relay checks the HMAC with the same secret.
        const qint64 expiry = QDateTime::currentSecsSinceEpoch() + m_turn.ttlSeconds;
        // Worked example: with ttlSeconds 600 at epoch second 1000, the username is "1600:"
        // followed by the caller's user id.
        const QString username = QString::number(expiry) + QLatin1Char(':') + request.user.id;
        servers.append(
            QJsonObject{{QStringLiteral("urls"), QJsonArray::fromStringList(m_turn.urls)},
                        {QStringLiteral("username"), username},
                        {QStringLiteral("credential"), turnCredential(m_turn.secret, username)}});
    }
    return reply::ok(QJsonObject{{QStringLiteral("iceServers"), servers}});
}

HttpResponse CallHandler::initiate(const ApiRequest &request)
{
    const QString me = request.user.id;
    const QString conversationId = request.body.value(QLatin1String("conversationId")).toString();
    const QString callType = request.body.value(QLatin1String("callType")).toString();
    if (callType != QLatin1String("voice") && callType != QLatin1String("video"))
        return reply::error(400, QStringLiteral("callType must be voice or video"));
    Directory &directory = m_services.directory;
    // Not being a participant gets the same 404 as a conversation that does not exist.
    if (!validate::isUuid(conversationId) || !directory.participants(conversationId).contains(me))
        return reply::error(404, QStringLiteral("Conversation not found"));
    QString other;
    // The loop keeps the last participant id that is not the caller's; in a two-person
    // conversation that is the other person.
    for (const QString &id : directory.participants(conversationId))
        if (id != me)
            other = id;
    if (other.isEmpty())
        return reply::error(400, QStringLiteral("No participant found for call"));
    if (directory.isBot(other))
        return reply::error(400, QStringLiteral("Bots cannot take calls"));

    Database &db = m_services.db;
    // Both directions must be accepted rows: if only the caller's row to the other user is
    // accepted, the count is 1 and the call is refused with 403.
    const qint64 accepted =
        db.scalar(QStringLiteral("SELECT COUNT(*) FROM contacts WHERE status = 'accepted' AND "
                                 "((user_id = ? AND contact_user_id = ?) OR "
                                 "(user_id = ? AND contact_user_id = ?))"),
                  {me, other, other, me})
            .toLongLong();
    if (accepted < 2)
        return reply::error(403, QStringLiteral("You can only call your contacts"));

    // Stale rings are expired first, so that a call left ringing past its timeout does not count
    // as busy below.
    expireRinging();
    const QString now = nowIso();
    const QString callId = newId();
    const QJsonObject metadata{{QStringLiteral("callId"), callId},
                               {QStringLiteral("callType"), callType},
                               {QStringLiteral("status"), kRinging}};
    // The system message carries callId, callType and status in its metadata; transition later
    // rewrites that status, and adds durationSeconds, on this same message.
    const QJsonObject messageRow{{QStringLiteral("id"), newId()},
                                 {QStringLiteral("conversation_id"), conversationId},
                                 {QStringLiteral("sender_id"), me},
                                 {QStringLiteral("seq"), nextSequence()},
                                 {QStringLiteral("content"), callType == QLatin1String("video")
                                                                 ? QStringLiteral("Video call")
                                                                 : QStringLiteral("Voice call")},
                                 {QStringLiteral("message_type"), QStringLiteral("system")},
                                 {QStringLiteral("metadata"), metadata},
                                 {QStringLiteral("created_at"), now},
                                 {QStringLiteral("delivered_at"), QJsonValue::Null},
                                 {QStringLiteral("read_at"), QJsonValue::Null},
                                 {QStringLiteral("updated_at"), now}};
    const QJsonObject callRow{{QStringLiteral("id"), callId},
                              {QStringLiteral("conversation_id"), conversationId},
                              {QStringLiteral("initiator_id"), me},
                              {QStringLiteral("recipient_id"), other},
                              {QStringLiteral("call_type"), callType},
                              {QStringLiteral("status"), kRinging},
                              {QStringLiteral("message_id"), messageRow.value(QLatin1String("id"))},
                              {QStringLiteral("created_at"), now},
                              {QStringLiteral("answered_at"), QJsonValue::Null},
                              {QStringLiteral("ended_at"), QJsonValue::Null},
                              {QStringLiteral("ended_by"), QJsonValue::Null},
                              {QStringLiteral("duration_seconds"), QJsonValue::Null},
                              {QStringLiteral("updated_at"), now}};
    {
        Transaction tx(db);
        // Two initiations involving the same users (on any instance) take turns here, so both
        // cannot pass the busy check.
        if (db.engine() == Database::Engine::Postgres)
            db.select(QStringLiteral("SELECT id FROM users WHERE id IN (?, ?) ORDER BY id FOR "
                                     "UPDATE"),
                      {me, other});
        // Any ringing or active call where either user is on either side makes both users busy.
        const qint64 busy =
            db.scalar(QStringLiteral("SELECT COUNT(*) FROM calls WHERE status IN ('ringing', "
                                     "'active') AND (initiator_id IN (?, ?) OR recipient_id IN "
                                     "(?, ?))"),
                      {me, other, me, other})
                .toLongLong();
        if (busy > 0)
            return reply::error(409, QStringLiteral("User is currently on another call"));
        // Message and call are inserted in one commit, so the call's message_id always points at a
        // stored message.
        tx.insert(QStringLiteral("messages"), messageRow);
        tx.insert(QStringLiteral("calls"), callRow);
        tx.commit();
    }
    // Announced only after the commit, so listeners never hear of a call that was not saved.
    const QJsonObject call = callForm(callRow);
    announce(call, QStringLiteral("call_ringing"));
    // The extra 10 ms puts the check just past the limit: a call created at t=0 with a 30000 ms
    // timeout is checked at 30010, when the limit is 10 > 0, so it becomes missed.
    QTimer::singleShot(m_ringTimeoutMs + 10, this, [this] {
        try {
            expireRinging();
        } catch (const DatabaseError &) {
            qCWarning(lcCalls) << "Failed to check for missed calls";
        }
    });
    return reply::ok(QJsonObject{{QStringLiteral("call"), call}}, 201);
}

// Returns the updated call row, or nullopt when the call does not exist or its status is no longer
// one of from. On Postgres both reads lock their rows, so concurrent transitions of one call wait
// and then see the new status.
std::optional<QJsonObject> CallHandler::transition(const QString &callId, const QStringList &from,
                                                   const QString &status, QJsonObject changes)
{
    Database &db = m_services.db;
    Transaction tx(db);
    const QString lock =
        db.engine() == Database::Engine::Postgres ? QStringLiteral(" FOR UPDATE") : QString();
    const auto current =
        db.selectOne(QStringLiteral("SELECT * FROM calls WHERE id = ?") + lock, {callId});
    if (!current || !from.contains(str(*current, "status")))
        return std::nullopt;
    const QString now = nowIso();
    changes.insert(QStringLiteral("status"), status);
    changes.insert(QStringLiteral("updated_at"), now);
    // The row this update returns is what callers announce and send back, so it reflects the
    // changes just made.
    const auto row = tx.update(QStringLiteral("calls"), callId, changes);
    const QString messageId = str(*current, "message_id");
    // With no message_id or no matching message, only the call row changes.
    if (const auto message = messageId.isEmpty()
                                 ? std::nullopt
                                 : db.selectOne(QStringLiteral("SELECT metadata FROM messages "
                                                               "WHERE id = ?") +
                                                    lock,
                                                {messageId})) {
        QJsonObject metadata = message->value(QLatin1String("metadata")).toObject();
        metadata.insert(QStringLiteral("status"), status);
        // Only a numeric duration, as set for completed calls, is copied into the message
        // metadata.
        const QJsonValue duration = changes.value(QLatin1String("duration_seconds"));
        if (duration.isDouble())
            metadata.insert(QStringLiteral("durationSeconds"), duration);
        tx.update(QStringLiteral("messages"), messageId,
                  QJsonObject{{QStringLiteral("metadata"), metadata},
                              {QStringLiteral("updated_at"), now}});
    }
    tx.commit();
    return row;
}

void CallHandler::announce(const QJsonObject &call, const QString &event, const QJsonObject &extra)
{
    // Key fields sit at the top level of the payload, and the whole call under "call"; entries
    // from extra are inserted afterwards and replace keys of the same name.
    QJsonObject payload{
        {QStringLiteral("callId"), call.value(QLatin1String("id"))},
        {QStringLiteral("conversationId"), call.value(QLatin1String("conversationId"))},
        {QStringLiteral("callType"), call.value(QLatin1String("callType"))},
        {QStringLiteral("initiatorId"), call.value(QLatin1String("initiatorId"))},
        {QStringLiteral("recipientId"), call.value(QLatin1String("recipientId"))},
        {QStringLiteral("status"), call.value(QLatin1String("status"))},
        {QStringLiteral("call"), call}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        payload.insert(it.key(), it.value());
    for (const char *party : {"initiatorId", "recipientId"})
        m_realtime.broadcast(QStringLiteral("call-events:") +
                                 call.value(QLatin1String(party)).toString(),
                             event, payload);
}

HttpResponse CallHandler::answer(const ApiRequest &request)
{
    return respondToRing(request, true);
}

HttpResponse CallHandler::decline(const ApiRequest &request)
{
    return respondToRing(request, false);
}

HttpResponse CallHandler::respondToRing(const ApiRequest &request, bool accept)
{
    const QString me = request.user.id;
    const QString callId = request.params.value(0);
    const auto call = partyCall(callId, me);
    if (!call)
        return reply::error(404, QStringLiteral("Call not found"));
    // Only the recipient may answer or decline; the initiator gets 403 even though partyCall found
    // the call.
    if (str(*call, "recipient_id") != me)
        return reply::error(403, accept ? QStringLiteral("Only the called user can answer a call")
                                        : QStringLiteral("Only the called user can decline a call"));
    // Expiring first turns a ring that is past its timeout into missed, so a late answer gets 409
    // instead of starting the call.
    expireRinging();
    const QJsonObject fields =
        accept ? QJsonObject{{QStringLiteral("answered_at"), nowIso()}}
               : QJsonObject{{QStringLiteral("ended_at"), nowIso()}, {QStringLiteral("ended_by"), me}};
    // Only a ringing call moves; if a concurrent answer, decline or expiry got there first, this
    // request gets 409.
    const auto row = transition(callId, {kRinging}, accept ? kActive : kDeclined, fields);
    if (!row)
        return reply::error(409, QStringLiteral("Call is no longer ringing"));
    const QJsonObject form = callForm(*row);
    announce(form, accept ? QStringLiteral("call_answered") : QStringLiteral("call_declined"),
             {{accept ? QStringLiteral("answeredBy") : QStringLiteral("declinedBy"), me}});
    return reply::ok(QJsonObject{{QStringLiteral("call"), form}});
}

HttpResponse CallHandler::end(const ApiRequest &request)
{
    const QString me = request.user.id;
    const QString callId = request.params.value(0);
    const auto call = partyCall(callId, me);
    if (!call)
        return reply::error(404, QStringLiteral("Call not found"));
    expireRinging();
    const QDateTime nowTime = QDateTime::currentDateTimeUtc();
    const QString now = isoTime(nowTime);
    // A call that is going on completes with its duration; a ringing call ended by the caller
    // (Cancel) is a missed call for the callee, one ended by the callee a declined one.
    std::optional<QJsonObject> row;
    // This read takes no lock; transition re-checks that the call is active, and falls through to
    // the ringing case below if it no longer is.
    const auto active = m_services.db.selectOne(
        QStringLiteral("SELECT answered_at FROM calls WHERE id = ? AND status = 'active'"),
        {callId});
    if (active) {
        const QDateTime answered =
            QDateTime::fromString(str(*active, "answered_at"), Qt::ISODateWithMs);
        // For example, answered at 10:00:00 and ended at 10:02:05 gives 125; an answered_at that
        // fails to parse gives 0, and clock skew cannot make it negative.
        const qint64 seconds =
            answered.isValid() ? std::max<qint64>(0, answered.secsTo(nowTime)) : 0;
        row = transition(callId, {kActive}, kCompleted,
                         QJsonObject{{QStringLiteral("ended_at"), now},
                                     {QStringLiteral("ended_by"), me},
                                     {QStringLiteral("duration_seconds"), seconds}});
    }
    if (!row)
        row = transition(
            callId, {kRinging}, str(*call, "initiator_id") == me ? kMissed : kDeclined,
            QJsonObject{{QStringLiteral("ended_at"), now}, {QStringLiteral("ended_by"), me}});
    if (!row) {
        // Already over (missed, declined, ended by the other party): ending it again changes
        // nothing, and the caller's window can let go of it.
        const auto current = partyCall(callId, me);
        // Reports the call as it is now, or as first read if it can no longer be found, with 200
        // rather than an error.
        return reply::ok(QJsonObject{{QStringLiteral("call"), callForm(current.value_or(*call))}});
    }
    const QJsonObject form = callForm(*row);
    QJsonObject extra{{QStringLiteral("endedBy"), me}};
    // durationSeconds is present only when the call completed, so the ended event carries it just
    // in that case.
    if (form.contains(QLatin1String("durationSeconds")))
        extra.insert(QStringLiteral("durationSeconds"),
                     form.value(QLatin1String("durationSeconds")));
    announce(form, QStringLiteral("call_ended"), extra);
    return reply::ok(QJsonObject{{QStringLiteral("call"), form}});
}

HttpResponse CallHandler::signal(const ApiRequest &request)
{
    const QString me = request.user.id;
    const QString callId = request.params.value(0);
    const auto call = partyCall(callId, me);
    if (!call)
        return reply::error(404, QStringLiteral("Call not found"));
    const QJsonValue type = request.body.value(QLatin1String("type"));
    // type may be left out, but if given it must be "signal".
    if (!type.isUndefined() && type.toString() != QLatin1String("signal"))
        return reply::error(400, QStringLiteral("type must be signal"));
    const QJsonValue data = request.body.value(QLatin1String("data"));
    if (!data.isObject())
        return reply::error(400, QStringLiteral("data must be a signal record (an object)"));
    // Measured on the compact re-serialization of data, not on the bytes of the request body.
    if (QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact).size() > kMaxSignalBytes)
        return reply::error(413, QStringLiteral("Signal is too large"));
    const QJsonValue target = request.body.value(QLatin1String("targetUserId"));
    const QString other =
        str(*call, "initiator_id") == me ? str(*call, "recipient_id") : str(*call, "initiator_id");
    // A missing or null target is accepted; a non-string target, such as a number, turns into an
    // empty string and is refused.
    if (!target.isUndefined() && !target.isNull() && target.toString() != other)
        return reply::error(400, QStringLiteral("targetUserId must be the other party"));
    const QString status = str(*call, "status");
    if (status != kRinging && status != kActive)
        return reply::error(409, QStringLiteral("Call is not in progress"));
    QJsonObject payload{{QStringLiteral("callId"), callId},
                        {QStringLiteral("fromUserId"), me},
                        {QStringLiteral("data"), data}};
    payload.insert(QStringLiteral("targetUserId"),
                   target.isString() ? target : QJsonValue(QJsonValue::Null));
    // Delivered on the call's own signaling channel, not on either party's call-events channel.
    m_realtime.broadcast(QStringLiteral("call-signaling:") + callId, QStringLiteral("signal"),
                         payload);
    return reply::ok(QJsonObject{{QStringLiteral("success"), true}});
}

// A ringing call expires once created_at is at or before now minus the timeout; a created_at that
// cannot be parsed expires immediately.
void CallHandler::expireRinging()
{
    const QDateTime limit = QDateTime::currentDateTimeUtc().addMSecs(-m_ringTimeoutMs);
    const QList<QJsonObject> ringing = m_services.db.select(
        QStringLiteral("SELECT id, created_at FROM calls WHERE status = 'ringing'"));
    for (const QJsonObject &call : ringing) {
        const QDateTime created = QDateTime::fromString(str(call, "created_at"), Qt::ISODateWithMs);
        if (created.isValid() && created > limit)
            continue;
        // transition re-checks that the call is still ringing, so a call answered meanwhile, or
        // already expired by another instance, is skipped without a second announcement.
        const auto row = transition(str(call, "id"), {kRinging}, kMissed,
                                    QJsonObject{{QStringLiteral("ended_at"), nowIso()}});
        if (!row)
            continue;
        const QJsonObject form = callForm(*row);
        // Two events: call_missed, then call_ended with reason "missed" and a null endedBy.
        announce(form, QStringLiteral("call_missed"));
        // The caller's window waits in the call until it hears that the call is over.
        announce(form, QStringLiteral("call_ended"),
                 {{QStringLiteral("endedBy"), QJsonValue::Null},
                  {QStringLiteral("reason"), QStringLiteral("missed")}});
    }
}

void CallHandler::failCallsOf(const QString &userId, const QString &reason)
{
    const QList<QJsonObject> live = m_services.db.select(
        QStringLiteral("SELECT id, status, answered_at FROM calls WHERE status IN ('ringing', "
                       "'active') AND (initiator_id = ? OR recipient_id = ?)"),
        {userId, userId});
    for (const QJsonObject &call : live) {
        const QDateTime nowTime = QDateTime::currentDateTimeUtc();
        std::optional<QJsonObject> row;
        // Active calls complete with a duration measured from answered_at; ringing ones become
        // missed. Neither records ended_by.
        if (str(call, "status") == kActive) {
            const QDateTime answered =
                QDateTime::fromString(str(call, "answered_at"), Qt::ISODateWithMs);
            row = transition(
                str(call, "id"), {kActive}, kCompleted,
                QJsonObject{
                    {QStringLiteral("ended_at"), isoTime(nowTime)},
                    {QStringLiteral("duration_seconds"),
                     answered.isValid() ? std::max<qint64>(0, answered.secsTo(nowTime)) : 0}});
        } else {
            row = transition(str(call, "id"), {kRinging}, kMissed,
                             QJsonObject{{QStringLiteral("ended_at"), isoTime(nowTime)}});
        }
        // Announced only when this transition actually happened, so a call that moved on meanwhile
        // produces no call_failed.
        if (row)
            announce(callForm(*row), QStringLiteral("call_failed"),
                     {{QStringLiteral("reason"), reason}});
    }
}

void CallHandler::onRowChange(const RowChange &change)
{
    // The offline rule sets presence_status to "offline" without touching the chosen status:
    // the user's last connection is gone, and so is their side of any call.
    // The instance that wrote the change ends the calls; the others hear it too.
    if (change.remote || change.table != QLatin1String("users") ||
        change.type != QLatin1String("UPDATE"))
        return;
    // Acts only when presence_status has just become offline while chosen_presence_status stayed
    // the same; for example, online to offline with the chosen status unchanged fails that user's
    // calls.
    if (str(change.record, "presence_status") != QLatin1String("offline") ||
        str(change.oldRecord, "presence_status") == QLatin1String("offline") ||
        change.record.value(QLatin1String("chosen_presence_status")) !=
            change.oldRecord.value(QLatin1String("chosen_presence_status")))
        return;
    const QString userId = str(change.record, "id");
    // Not inside the committing transaction's publication.
    QTimer::singleShot(0, this, [this, userId] {
        try {
            failCallsOf(userId, QStringLiteral("A participant lost their connection"));
        } catch (const DatabaseError &) {
            qCWarning(lcCalls) << "Failed to end the calls of a user who went offline";
        }
    });
}

} // namespace tolvan::server
