// SPDX-License-Identifier: GPL-3.0-or-later
#include "authclient.h"

#include "netlog.h"
#include "tokenstorage.h"

#include <algorithm>
#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace tolvan::client {

namespace {

// Wall-clock time in milliseconds; session expiries are epoch seconds, so callers multiply those
// by 1000 before comparing.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

/// The clients of this process, for sharing auth events between the windows of one profile.
QList<AuthClient *> &peers()
{
    // Each constructor appends its client and the destructor removes it, so broadcast only walks
    // clients that still exist.
    static QList<AuthClient *> list;
    return list;
}

/// Refreshes in flight by refresh token: every window that wants the same token refreshed waits
/// for the one request.
QHash<QString, QList<Deferred<AuthClient::RefreshOutcome>>> &refreshesInFlight()
{
    // A token's entry exists only while its request is out: requestRefresh creates it before
    // sending and takes it when the reply arrives, so a later refresh of the same token sends a
    // new request.
    static QHash<QString, QList<Deferred<AuthClient::RefreshOutcome>>> map;
    return map;
}

// Event names handed to listeners and to authStateChanged.
const QString kInitialSession = QStringLiteral("INITIAL_SESSION");
const QString kSignedIn = QStringLiteral("SIGNED_IN");
const QString kTokenRefreshed = QStringLiteral("TOKEN_REFRESHED");
const QString kSignedOut = QStringLiteral("SIGNED_OUT");

} // namespace

// Uses the same keys fromJson reads, so a saved session is read back by initialize.
QJsonObject AuthSession::toJson() const
{
    return QJsonObject{
        {QStringLiteral("access_token"), accessToken},   {QStringLiteral("token_type"), tokenType},
        {QStringLiteral("expires_in"), expiresIn},       {QStringLiteral("expires_at"), expiresAt},
        {QStringLiteral("refresh_token"), refreshToken}, {QStringLiteral("user"), user}};
}

// Both tokens are required or there is no session; a missing token_type becomes "bearer", and a
// missing or zero expires_at falls back to the access token's exp claim.
std::optional<AuthSession> AuthSession::fromJson(const QJsonObject &json)
{
    AuthSession s;
    s.accessToken = json.value(QLatin1String("access_token")).toString();
    s.refreshToken = json.value(QLatin1String("refresh_token")).toString();
    if (s.accessToken.isEmpty() || s.refreshToken.isEmpty())
        return std::nullopt;
    s.tokenType = json.value(QLatin1String("token_type")).toString(QStringLiteral("bearer"));
    s.expiresIn = json.value(QLatin1String("expires_in")).toInteger();
    s.expiresAt = json.value(QLatin1String("expires_at")).toInteger();
    // When the token has no readable exp either, expiresAt stays 0, and isExpiring then always
    // reports it as expiring (0 minus now is below any positive margin).
    if (s.expiresAt == 0)
        s.expiresAt = expiryOf(s.accessToken);
    s.user = json.value(QLatin1String("user")).toObject();
    return s;
}

qint64 AuthSession::expiryOf(const QString &jwt)
{
    // Anything but three dot-separated parts has no claims to read.
    const QStringList parts = jwt.split(u'.');
    if (parts.size() != 3)
        return 0;
    // The claims part is base64url without padding; claims that are not a JSON object give an
    // empty object and so an expiry of 0.
    const QByteArray claims = QByteArray::fromBase64(
        parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QJsonDocument::fromJson(claims).object().value(QLatin1String("exp")).toInteger();
}

AuthSubscription::AuthSubscription(AuthClient *client, int id) : m_client(client), m_id(id) {}

void AuthSubscription::unsubscribe()
{
    // The QPointer is null once the client is destroyed, and clearing it here makes a second call
    // do nothing.
    if (m_client)
        m_client->unsubscribe(m_id);
    m_client = nullptr;
}

bool AuthSubscription::isActive() const
{
    return m_client && m_client->isSubscribed(m_id);
}

// An empty KeySource makes ready and call skip the key lookup.
AuthClient::AuthClient(QString projectUrl, QString anonKey, QNetworkAccessManager *network,
                       TokenStorage *storage, QString storageKey, QObject *parent)
    : AuthClient(std::move(projectUrl), std::move(anonKey), KeySource(), network, storage,
                 std::move(storageKey), parent)
{
}

// The key starts empty and ready fetches it from keySource before the first request.
AuthClient::AuthClient(QString projectUrl, KeySource keySource, QNetworkAccessManager *network,
                       TokenStorage *storage, QString storageKey, QObject *parent)
    : AuthClient(std::move(projectUrl), QString(), std::move(keySource), network, storage,
                 std::move(storageKey), parent)
{
}

// The storage must be non-null: its scope is read here once and used by broadcast to match peers.
AuthClient::AuthClient(QString projectUrl, QString anonKey, KeySource keySource,
                       QNetworkAccessManager *network, TokenStorage *storage, QString storageKey,
                       QObject *parent)
    : QObject(parent), m_projectUrl(std::move(projectUrl)), m_anonKey(std::move(anonKey)),
      m_keySource(std::move(keySource)), m_network(network), m_storage(storage),
      m_storageKey(std::move(storageKey)), m_storageScope(storage->scope())
{
    peers().append(this);
    m_refreshTimer.setSingleShot(true);
    // Refreshes whatever the current refresh token is when the timer fires, expired or not;
    // refresh applies the outcome itself.
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        if (!m_session)
            return;
        const QString token = m_session->refreshToken;
        refresh(token).then(this, [](const RefreshOutcome &) {});
    });
    // Starts the asynchronous read of the stored session; until it finishes, getSession and
    // onAuthStateChange wait in m_afterInit.
    initialize();
}

AuthClient::~AuthClient()
{
    peers().removeAll(this);
}

void AuthClient::setAutoRefresh(bool on)
{
    // Rescheduling starts or stops the timer at once.
    m_autoRefresh = on;
    scheduleAutoRefresh();
}

// Example: a token issued for 60 s gets min(90000, 60*1000/2) = 30000 ms, one for 3600 s keeps
// 90000 ms; after setRefreshMargin the set value is used whatever the lifetime.
qint64 AuthClient::refreshMarginFor(const AuthSession &session) const
{
    // A token that lives less than twice the usual margin is refreshed at half its life: with the
    // whole margin it would count as expiring from the moment it is issued and be refreshed
    // without end. A margin set on purpose holds as it is.
    if (!m_refreshMarginSet && session.expiresIn > 0)
        return std::min(m_refreshMarginMs, session.expiresIn * 1000 / 2);
    return m_refreshMarginMs;
}

bool AuthClient::isExpiring(const AuthSession &session) const
{
    // Example: 60 s left against a 90 s margin gives 60000 < 90000, so the session counts as
    // expiring.
    return session.expiresAt * 1000 - nowMs() < refreshMarginFor(session);
}

// Runs the callback now once initialized, else queues it for initialize's finish step.
void AuthClient::afterInitialization(std::function<void()> then)
{
    if (m_initialized)
        then();
    else
        m_afterInit.append(std::move(then));
}

void AuthClient::initialize()
{
    auto finish = [this] {
        // m_initialized must be true before scheduleAutoRefresh, which stops the timer while
        // uninitialized; the queue is taken out before it runs, so callbacks see an empty list.
        m_initialized = true;
        scheduleAutoRefresh();
        const auto waiting = std::exchange(m_afterInit, {});
        for (const auto &then : waiting)
            then();
    };
    m_storage->getItem(m_storageKey).then(this, [this, finish](const std::optional<QString> &text) {
        // Stored text that is not JSON or lacks either token leaves no session.
        if (text)
            m_session = AuthSession::fromJson(QJsonDocument::fromJson(text->toUtf8()).object());
        // No session, or one still fresh: nothing to refresh before finishing.
        if (!m_session || !isExpiring(*m_session)) {
            finish();
            return;
        }
        // A stored session that has expired is refreshed before anyone sees it; when the service
        // cannot be reached it is kept as it is, to be refreshed later.
        refresh(m_session->refreshToken).then(this, [finish](const RefreshOutcome &) { finish(); });
    });
}

// Succeeds at once when the key was given or there is no source; otherwise asks the source on each
// call until a key is known, keeping the first key that arrives.
QFuture<Status> AuthClient::ready()
{
    if (!m_anonKey.isEmpty() || !m_keySource)
        return readyFuture(Status());
    Deferred<Status> result;
    m_keySource().then(this, [this, result](const Result<QString> &key) {
        if (key && m_anonKey.isEmpty())
            m_anonKey = *key;
        result.resolve(key ? Status() : Status(fail(key.error())));
    });
    return result.future();
}

QFuture<AuthClient::HttpOutcome> AuthClient::call(const QByteArray &method, const QString &path,
                                                  const QJsonObject &body, const QString &bearer)
{
    // With the key known, or no way to get one, the request goes straight out.
    if (!m_anonKey.isEmpty() || !m_keySource)
        return send(method, path, body, bearer);
    // Without the key the service would refuse the call as unauthorised, which would end a good
    // session; a key that cannot be had counts as an unreachable service instead.
    Deferred<HttpOutcome> result;
    ready().then(this, [this, result, method, path, body, bearer](const Status &known) {
        // Status 0 marks the outcome as unreachable, so retryable() is true and a refresh waiting
        // on it is not counted as refused.
        if (!known) {
            result.resolve(HttpOutcome{0, {}, known.error()});
            return;
        }
        send(method, path, body, bearer).then(this, [result](const HttpOutcome &outcome) {
            result.resolve(outcome);
        });
    });
    return result.future();
}

QFuture<AuthClient::HttpOutcome> AuthClient::send(const QByteArray &method, const QString &path,
                                                  const QJsonObject &body, const QString &bearer)
{
    Deferred<HttpOutcome> result;
    // Without a network manager the outcome looks like an unreachable service.
    if (!m_network) {
        result.resolve(HttpOutcome{0, {}, QStringLiteral("Network error")});
        return result.future();
    }
    // Paths are appended under the project's /auth/v1 prefix.
    QNetworkRequest request(QUrl(m_projectUrl + QStringLiteral("/auth/v1") + path));
    request.setRawHeader("apikey", m_anonKey.toUtf8());
    // The user's token when given, else the anonymous key, so requests without a session are still
    // authorised as the project.
    request.setRawHeader("Authorization",
                         "Bearer " + (bearer.isEmpty() ? m_anonKey : bearer).toUtf8());
    QNetworkReply *reply;
    // GET goes without a body; any other verb sends the body as compact JSON.
    if (method == "GET") {
        reply = m_network->get(request);
    } else {
        request.setRawHeader("Content-Type", "application/json");
        reply = m_network->sendCustomRequest(request, method,
                                             QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
    connect(reply, &QNetworkReply::finished, this, [reply, result] {
        // deleteLater keeps the reply valid for the reads below.
        reply->deleteLater();
        HttpOutcome outcome;
        outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A reply body that is not a JSON object gives an empty object.
        outcome.body = QJsonDocument::fromJson(reply->readAll()).object();
        // Status 0 means no HTTP reply at all, so only then is the transport error kept.
        if (outcome.status == 0)
            outcome.error = reply->errorString();
        result.resolve(outcome);
    });
    return result.future();
}

// Prefers the service's own message, then the transport error, then a generic text such as "HTTP
// error 503" or "Network error".
QString AuthClient::messageOf(const HttpOutcome &outcome)
{
    for (const char *key : {"msg", "message", "error_description", "error"}) {
        const QString text = outcome.body.value(QLatin1String(key)).toString();
        if (!text.isEmpty())
            return text;
    }
    if (!outcome.error.isEmpty())
        return outcome.error;
    return outcome.status ? QStringLiteral("HTTP error %1").arg(outcome.status)
                          : QStringLiteral("Network error");
}

QFuture<AuthClient::RefreshOutcome> AuthClient::requestRefresh(const QString &refreshToken)
{
    Deferred<RefreshOutcome> mine;
    auto &inFlight = refreshesInFlight();
    // Only the first caller for a token sends; later callers add their Deferred to the same list
    // and get the same outcome. Example: two windows refresh token T together, the first sends,
    // the second only waits, and one reply resolves both.
    const bool sending = !inFlight.contains(refreshToken);
    inFlight[refreshToken].append(mine);
    if (sending) {
        call("POST", QStringLiteral("/token?grant_type=refresh_token"),
             QJsonObject{{QStringLiteral("refresh_token"), refreshToken}}, QString())
            .then(this, [refreshToken](const HttpOutcome &outcome) {
                // The entry is removed before the waiters are resolved, so a waiter that refreshes
                // again starts a fresh request.
                const auto waiters = refreshesInFlight().take(refreshToken);
                RefreshOutcome result;
                if (outcome.status >= 200 && outcome.status < 300) {
                    result.session = AuthSession::fromJson(outcome.body);
                    // A success reply without both tokens is treated as a refusal, which signs
                    // out.
                    if (!result.session) {
                        result.error = QStringLiteral("Invalid session reply");
                        result.refused = true;
                    }
                } else {
                    result.error = messageOf(outcome);
                    // A 4xx reply is a refusal; no reply or a 5xx is only a failure to reach the
                    // service and is retried.
                    result.refused = !outcome.retryable();
                }
                for (const auto &waiter : waiters)
                    waiter.resolve(result);
            });
    }
    return mine.future();
}

// Unlike requestRefresh, this changes the session, stores it and raises events for this client and
// its peers.
QFuture<AuthClient::RefreshOutcome> AuthClient::refresh(const QString &refreshToken)
{
    Deferred<RefreshOutcome> applied;
    requestRefresh(refreshToken)
        .then(this, [this, refreshToken, applied](const RefreshOutcome &result) {
            // Only the session that was refreshed is replaced: a sign-out or sign-in meanwhile
            // wins.
            const bool current = m_session && m_session->refreshToken == refreshToken;
            if (result.session) {
                // Any successful refresh ends the backoff, even when the result is not applied.
                m_refreshFailures = 0;
                // The pair is new even when the access token is not (issued within the same
                // second): the old refresh token is spent, so the session must take the new one.
                if (current) {
                    m_session = result.session;
                    // Saved before notifying so listeners and peers never run ahead of storage;
                    // peers adopt the new pair without saving it again.
                    save();
                    notify(kTokenRefreshed);
                    broadcast(kTokenRefreshed);
                }
            } else if (current) {
                qCWarning(lcNet).noquote() << "Session refresh failed:" << result.error;
                if (result.refused) {
                    adopt(kSignedOut, std::nullopt, false);
                } else {
                    // Backoff: 1000 << min(failures, 5) capped at 30000, so failures 1, 2, 3, 4
                    // wait 2, 4, 8, 16 s and every later one 30 s.
                    ++m_refreshFailures;
                    if (m_autoRefresh)
                        m_refreshTimer.start(
                            std::min(30'000, 1'000 << std::min(m_refreshFailures, 5)));
                }
            }
            // Resolves whether or not the outcome was applied.
            applied.resolve(result);
        });
    return applied.future();
}

void AuthClient::broadcast(const QString &event)
{
    // Copied once so every peer receives the same session.
    const std::optional<AuthSession> session = m_session;
    for (AuthClient *peer : peers()) {
        if (peer == this || peer->m_storageKey != m_storageKey ||
            peer->m_storageScope != m_storageScope)
            continue;
        QPointer<AuthClient> guard(peer);
        // Queued on the peer so it adopts after the current call returns; the guard skips a peer
        // destroyed meanwhile, and fromPeer stops the peer from saving or broadcasting again.
        QTimer::singleShot(0, peer, [guard, event, session] {
            if (guard)
                guard->adopt(event, session, true);
        });
    }
}

void AuthClient::adopt(const QString &event, const std::optional<AuthSession> &session,
                       bool fromPeer)
{
    // A local sign-out clears storage and tells peers; a peer's sign-out only clears memory and
    // notifies only if a session was held.
    if (event == kSignedOut) {
        const bool had = m_session.has_value();
        m_session.reset();
        if (!fromPeer) {
            m_storage->removeItem(m_storageKey);
            broadcast(kSignedOut);
        }
        if (had || !fromPeer)
            notify(kSignedOut);
        return;
    }
    // A peer event carrying the pair already held is dropped, so listeners hear each change once.
    if (!session || (m_session && m_session->accessToken == session->accessToken &&
                     m_session->refreshToken == session->refreshToken))
        return;
    m_session = session;
    notify(event);
}

void AuthClient::notify(const QString &event)
{
    // Rescheduled first so the timer follows the new session before listeners run.
    scheduleAutoRefresh();
    const auto listeners = m_listeners;
    // Iterates a copy; the contains check skips listeners that an earlier listener unsubscribed
    // during this loop.
    for (auto it = listeners.cbegin(); it != listeners.cend(); ++it) {
        if (m_listeners.contains(it.key()))
            it.value()(event, m_session);
    }
    emit authStateChanged(event);
}

void AuthClient::save()
{
    // Does nothing without a session; sign-out removes the stored item instead.
    if (m_session)
        m_storage->setItem(
            m_storageKey,
            QString::fromUtf8(QJsonDocument(m_session->toJson()).toJson(QJsonDocument::Compact)));
}

void AuthClient::scheduleAutoRefresh()
{
    if (!m_autoRefresh || !m_session || !m_initialized) {
        m_refreshTimer.stop();
        return;
    }
    // A pending backoff retry is kept rather than replaced by the expiry-based time.
    if (m_refreshFailures > 0 && m_refreshTimer.isActive())
        return;
    // Example: expiry in 3600 s with a 90 s margin gives 3510000 ms; a past due time clamps to 0,
    // and anything beyond a day waits a day, after which the timer refreshes anyway.
    const qint64 due = m_session->expiresAt * 1000 - refreshMarginFor(*m_session) - nowMs();
    m_refreshTimer.start(int(std::clamp<qint64>(due, 0, 24LL * 3600 * 1000)));
}

QFuture<std::optional<AuthSession>> AuthClient::getSession()
{
    Deferred<std::optional<AuthSession>> result;
    // Waits for the stored session to be read so callers never see the empty start state.
    afterInitialization([this, result] {
        if (!m_session || !isExpiring(*m_session)) {
            result.resolve(m_session);
            return;
        }
        refresh(m_session->refreshToken).then(this, [this, result](const RefreshOutcome &) {
            // Whatever happened, the session in memory is now the one to use (or none); a session
            // kept because the service could not be reached is handed out as it is.
            result.resolve(m_session);
        });
    });
    return result.future();
}

QFuture<Result<AuthSession>> AuthClient::setSession(const QString &accessToken,
                                                    const QString &refreshToken)
{
    Deferred<Result<AuthSession>> result;
    auto signIn = [this, result](const AuthSession &session) {
        // Clearing the session first keeps adopt from dropping an unchanged pair as a duplicate.
        m_refreshFailures = 0;
        m_session.reset(); // a sign-in always raises its event, even with the same tokens
        adopt(kSignedIn, session, false);
        // Order: listeners hear SIGNED_IN, then the pair is stored, then peers are told.
        save();
        broadcast(kSignedIn);
        result.resolve(session);
    };
    const qint64 expiresAt = AuthSession::expiryOf(accessToken);
    // A token with no exp claim gives 0 and so counts as expired here.
    if (expiresAt * 1000 <= nowMs()) {
        // Already expired: the refresh token makes a new pair.
        requestRefresh(refreshToken).then(this, [result, signIn](const RefreshOutcome &refreshed) {
            if (!refreshed.session)
                result.resolve(fail(refreshed.error));
            else
                signIn(*refreshed.session);
        });
        return result.future();
    }
    // The access token is checked by asking the service for its user, which becomes the session's
    // user.
    call("GET", QStringLiteral("/user"), {}, accessToken)
        .then(this,
              [result, signIn, accessToken, refreshToken, expiresAt](const HttpOutcome &outcome) {
                  if (outcome.status < 200 || outcome.status >= 300) {
                      result.resolve(fail(messageOf(outcome)));
                      return;
                  }
                  AuthSession session;
                  session.accessToken = accessToken;
                  session.refreshToken = refreshToken;
                  session.expiresAt = expiresAt;
                  // Remaining lifetime in seconds; example: exp at now + 3600 s gives 3600.
                  session.expiresIn = std::max<qint64>(0, expiresAt - nowMs() / 1000);
                  session.user = outcome.body;
                  signIn(session);
              });
    return result.future();
}

QFuture<Result<QJsonObject>> AuthClient::getUser()
{
    Deferred<Result<QJsonObject>> result;
    // Goes through getSession so an expiring session is refreshed before the user is requested.
    getSession().then(this, [this, result](const std::optional<AuthSession> &session) {
        if (!session) {
            result.resolve(fail(QStringLiteral("Auth session missing!")));
            return;
        }
        call("GET", QStringLiteral("/user"), {}, session->accessToken)
            .then(this, [result](const HttpOutcome &outcome) {
                // A success with an empty body is reported as a failure.
                if (outcome.status >= 200 && outcome.status < 300 && !outcome.body.isEmpty())
                    result.resolve(outcome.body);
                else
                    result.resolve(fail(messageOf(outcome)));
            });
    });
    return result.future();
}

QFuture<Status> AuthClient::signOut()
{
    Deferred<Status> result;
    getSession().then(this, [this, result](const std::optional<AuthSession> &session) {
        auto finish = [this, result] {
            adopt(kSignedOut, std::nullopt, false);
            result.resolve(Status());
        };
        if (!session) {
            finish();
            return;
        }
        // scope=local ends only this session at the service.
        call("POST", QStringLiteral("/logout?scope=local"), {}, session->accessToken)
            .then(this, [result, finish](const HttpOutcome &outcome) {
                const bool ok = outcome.status >= 200 && outcome.status < 300;
                // Unknown or expired at the service: the session is over there already.
                const bool gone =
                    outcome.status == 401 || outcome.status == 403 || outcome.status == 404;
                // Any other failure leaves the session in place and reports the error.
                if (!ok && !gone) {
                    result.resolve(fail(messageOf(outcome)));
                    return;
                }
                finish();
            });
    });
    return result.future();
}

void AuthClient::signOutLocally()
{
    adopt(kSignedOut, std::nullopt, false);
}

QFuture<AuthClient::RefreshOutcome> AuthClient::refreshNow()
{
    // Without a session the outcome is empty: no session, no error, not refused.
    if (!m_session)
        return readyFuture(RefreshOutcome{});
    return refresh(m_session->refreshToken);
}

AuthSubscription AuthClient::onAuthStateChange(Listener listener)
{
    // Ids only grow, so an id is never reused for a later listener.
    const int id = m_nextListener++;
    m_listeners.insert(id, std::move(listener));
    afterInitialization([this, id] {
        // Queued even when already initialized, so the listener is never called from inside
        // onAuthStateChange; it is skipped if unsubscribed first.
        QTimer::singleShot(0, this, [this, id] {
            auto it = m_listeners.constFind(id);
            if (it != m_listeners.constEnd())
                (*it)(kInitialSession, m_session);
        });
    });
    return AuthSubscription(this, id);
}

void AuthClient::unsubscribe(int id)
{
    // Removing an unknown id does nothing.
    m_listeners.remove(id);
}

} // namespace tolvan::client
