// SPDX-License-Identifier: GPL-3.0-or-later
#include "typingservice.h"

#include "chatlog.h"
#include "realtimeclient.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTimer>

namespace tolvan::chat {

QJsonObject TypingUser::toJson() const
{
    return {{QStringLiteral("userId"), userId},
            {QStringLiteral("isTyping"), isTyping},
            {QStringLiteral("lastTypingAt"), double(lastTypingAt)}};
}

namespace {

class RealtimeTypingChannel : public TypingChannel
{
public:
    RealtimeTypingChannel(client::RealtimeClient *realtime, const QString &name, const QString &key, Events events)
        : m_realtime(realtime)
    {
        client::RealtimeChannelOptions options;
        options.presenceKey = key;
        m_channel = realtime->channel(name, options);
        // The sync callback holds a guarded pointer, so presence state is read only while the
        // channel object still exists.
        QPointer<client::RealtimeChannel> channel(m_channel);
        m_channel->onPresence(QStringLiteral("sync"), [channel, sync = events.sync](const QJsonObject &) {
            if (channel && sync)
                sync(channel->presenceState());
        });
        // One handler per event; the event name picks which payload array is logged:
        // "newPresences" for a join, "leftPresences" for a leave.
        for (const QString event : {QStringLiteral("join"), QStringLiteral("leave")}) {
            m_channel->onPresence(event, [event, cb = events.joinOrLeave](const QJsonObject &payload) {
                const QJsonArray presences = payload.value(event == QLatin1String("join") ? QLatin1String("newPresences")
                                                                                         : QLatin1String("leftPresences"))
                                                 .toArray();
                if (cb)
                    cb(event, payload.value(QLatin1String("key")).toString(), presences);
            });
        }
        // Only the "SUBSCRIBED" status calls back, so the own user's first presence is tracked
        // only once the channel is joined.
        m_channel->subscribe([cb = events.subscribed](const QString &status, const QString &) {
            if (status == QLatin1String("SUBSCRIBED") && cb)
                cb();
        });
    }
    // Destroying the wrapper leaves the channel, so dropping a Subscription's unique_ptr also
    // removes the channel from the realtime client.
    ~RealtimeTypingChannel() override { remove(); }

    void track(const QJsonObject &payload) override
    {
        if (m_channel)
            (void)m_channel->track(payload);
    }
    void remove() override
    {
        if (m_channel && m_realtime)
            (void)m_realtime->removeChannel(m_channel);
        // Clearing the pointer makes a second remove(), such as the destructor's after an explicit
        // remove, do nothing.
        m_channel = nullptr;
    }

private:
    QPointer<client::RealtimeClient> m_realtime;
    QPointer<client::RealtimeChannel> m_channel;
};

} // namespace

TypingService::TypingService(client::RealtimeClient *realtime, QObject *parent)
    : TypingService(
          [realtime = QPointer<client::RealtimeClient>(realtime)](const QString &name, const QString &key,
                                                                  TypingChannel::Events events)
              -> std::unique_ptr<TypingChannel> {
              // A realtime client destroyed since construction yields no channel; the subscription
              // is then stored with a null channel and setTyping only warns.
              if (!realtime)
                  return nullptr;
              return std::make_unique<RealtimeTypingChannel>(realtime, name, key, std::move(events));
          },
          nullptr, [] { return QDateTime::currentMSecsSinceEpoch(); }, parent)
{
    // Assigned in the body because it captures this. Each timer is a single-shot QTimer owned by
    // the service that deletes itself after firing; the returned cancel stops and deletes it only
    // if the guard still sees it.
    m_timers = [this](int ms, std::function<void()> fire) -> std::function<void()> {
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [timer, fire] {
            timer->deleteLater();
            fire();
        });
        timer->start(ms);
        QPointer<QTimer> guard(timer);
        return [guard] {
            if (guard) {
                guard->stop();
                guard->deleteLater();
            }
        };
    };
}

TypingService::TypingService(TypingChannelOpener opener, TypingTimerStarter timers, std::function<qint64()> clock,
                             QObject *parent)
    : QObject(parent), m_opener(std::move(opener)), m_timers(std::move(timers)), m_clock(std::move(clock))
{
}

TypingService::~TypingService() { cleanup(); }

TypingService::Unsubscribe TypingService::subscribeToTyping(const QString &conversationId, const QString &userId,
                                                            OnChange onChange)
{
    const QString name = channelName(conversationId);
    // One Subscription per channel name: a second subscribe for the same conversation only adds a
    // listener, and the first caller's userId stays the presence key and the filter.
    auto subscription = m_channels.value(name);
    if (!subscription) {
        subscription = std::make_shared<Subscription>();
        // The channel callbacks hold only weak pointers, so they do nothing once the subscription
        // has left m_channels and been destroyed.
        std::weak_ptr<Subscription> weak = subscription;
        QPointer<TypingService> self(this);
        TypingChannel::Events events;
        events.sync = [weak, userId](const QJsonObject &state) {
            const auto s = weak.lock();
            if (!s)
                return;
            const QList<TypingUser> users = extractTypingUsers(state, userId);
            // Listeners are copied before the calls, so a listener that unsubscribes during its
            // call does not disturb the loop.
            const auto listeners = s->listeners;
            for (const auto &listener : listeners)
                listener(users);
        };
        events.joinOrLeave = [](const QString &event, const QString &key, const QJsonArray &presences) {
            qCDebug(lcChat).noquote() << (event == QLatin1String("join") ? "User joined:" : "User left:") << key
                                      << QJsonDocument(presences).toJson(QJsonDocument::Compact);
        };
        // Once subscribed, the own user is announced as not typing, stamped with the clock.
        events.subscribed = [weak, self, userId] {
            const auto s = weak.lock();
            if (s && s->channel && self)
                s->channel->track(TypingUser{userId, false, self->m_clock()}.toJson());
        };
        m_channels.insert(name, subscription);
        // With no opener, or one that returns null, the subscription still exists (hasChannel is
        // true) but has no channel.
        subscription->channel = m_opener ? m_opener(name, userId, std::move(events)) : nullptr;
    }
    // Ids start at 1 and are never reused, so a stale Unsubscribe cannot remove a later listener.
    const quint64 id = m_nextListener++;
    subscription->listeners.insert(id, std::move(onChange));
    std::weak_ptr<Subscription> weak = subscription;
    // Removing the last listener does not close the channel; only unsubscribeFromTyping and
    // cleanup do.
    return [weak, id] {
        if (const auto s = weak.lock())
            s->listeners.remove(id);
    };
}

void TypingService::setTyping(const QString &conversationId, const QString &userId, bool isTyping)
{
    const auto subscription = m_channels.value(channelName(conversationId));
    if (!subscription || !subscription->channel) {
        qCWarning(lcChat).noquote() << "Channel not found for conversation:" << conversationId;
        return;
    }
    subscription->channel->track(TypingUser{userId, isTyping, m_clock()}.toJson());
    // Stopping publishes at once and leaves a pending timeout running; when it fires it publishes
    // false again.
    if (!isTyping)
        return;
    // The key ties a timeout to one conversation and user, e.g. "c1:u7". Each typing call replaces
    // the old timer, so calls at 0 ms and 2000 ms withdraw the state at 5000 ms.
    const QString key = conversationId + QLatin1Char(':') + userId;
    if (auto cancel = m_typingTimeouts.take(key))
        cancel();
    QPointer<TypingService> self(this);
    // The callback checks that the service still exists, since a starter's timer may outlive it.
    m_typingTimeouts.insert(key, m_timers(kTypingTimeoutMs, [self, key, conversationId, userId] {
                                if (!self)
                                    return;
                                // Removed before the call; the call with false returns before it
                                // reaches m_typingTimeouts.
                                self->m_typingTimeouts.remove(key);
                                self->setTyping(conversationId, userId, false);
                            }));
}

void TypingService::unsubscribeFromTyping(const QString &conversationId)
{
    if (const auto subscription = m_channels.take(channelName(conversationId))) {
        if (subscription->channel)
            subscription->channel->remove();
    }
    // The colon keeps conversation "c1" from matching the timeouts of "c10".
    const QString prefix = conversationId + QLatin1Char(':');
    for (auto it = m_typingTimeouts.begin(); it != m_typingTimeouts.end();) {
        if (it.key().startsWith(prefix)) {
            // A starter may return an empty cancel function, so it is checked before the call.
            if (it.value())
                it.value()();
            it = m_typingTimeouts.erase(it);
        } else {
            ++it;
        }
    }
}

void TypingService::cleanup()
{
    // Works on copies and clears the members first, so a remove() or cancel that calls back into
    // the service sees empty tables.
    const auto channels = m_channels;
    m_channels.clear();
    for (const auto &subscription : channels)
        if (subscription->channel)
            subscription->channel->remove();
    const auto timeouts = m_typingTimeouts;
    m_typingTimeouts.clear();
    for (const auto &cancel : timeouts)
        if (cancel)
            cancel();
}

QList<TypingUser> TypingService::extractTypingUsers(const QJsonObject &presenceState, const QString &userId)
{
    QList<TypingUser> users;
    for (auto it = presenceState.begin(); it != presenceState.end(); ++it) {
        // Only the first presence entry under each key is read.
        const QJsonObject first = it.value().toArray().first().toObject();
        const QString id = first.value(QLatin1String("userId")).toString();
        // Skipped: entries without a user id, the own user, and anyone not typing.
        if (id.isEmpty() || id == userId || !first.value(QLatin1String("isTyping")).toBool())
            continue;
        users.append({id, true, qint64(first.value(QLatin1String("lastTypingAt")).toDouble())});
    }
    return users;
}

} // namespace tolvan::chat
