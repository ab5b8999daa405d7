// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace tolvan::client {
class RealtimeClient;
}

namespace tolvan::chat {

/// Someone's typing state as published on a conversation's typing channel.
struct TypingUser
{
    QString userId;
    bool isTyping = false;
    qint64 lastTypingAt = 0;
    QJsonObject toJson() const;
    bool operator==(const TypingUser &) const = default;
};

/// One open typing channel: what the service needs of the realtime presence channel.
class TypingChannel
{
public:
    struct Events
    {
        std::function<void(const QJsonObject &presenceState)> sync;
        std::function<void(const QString &event, const QString &key, const QJsonArray &presences)> joinOrLeave;
        std::function<void()> subscribed;
    };
    virtual ~TypingChannel() = default;
    virtual void track(const QJsonObject &payload) = 0;
    /// Leaves the channel and removes it from the hosted service.
    virtual void remove() = 0;
};

/// Opens channel `name` tracked under `presenceKey`.
using TypingChannelOpener =
    std::function<std::unique_ptr<TypingChannel>(const QString &name, const QString &presenceKey, TypingChannel::Events)>;
/// Starts a one-shot timer; the returned function cancels it.
using TypingTimerStarter = std::function<std::function<void()>(int ms, std::function<void()> fire)>;

/// Who is typing in the conversations of one window. One presence channel
/// "conversation:{conversationId}" per conversation, keyed by the own user id; a typing state is
/// withdrawn by a timer `kTypingTimeoutMs` after it was last published.
class TypingService : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTypingTimeoutMs = 3000;
    using OnChange = std::function<void(const QList<TypingUser> &typingUsers)>;
    using Unsubscribe = std::function<void()>;

    /// Over the window's realtime connection, with real timers.
    explicit TypingService(client::RealtimeClient *realtime, QObject *parent = nullptr);
    TypingService(TypingChannelOpener opener, TypingTimerStarter timers, std::function<qint64()> clock,
                  QObject *parent = nullptr);
    ~TypingService() override;

    Unsubscribe subscribeToTyping(const QString &conversationId, const QString &userId, OnChange onChange);
    void setTyping(const QString &conversationId, const QString &userId, bool isTyping);
    void unsubscribeFromTyping(const QString &conversationId);
    void cleanup();

    static QList<TypingUser> extractTypingUsers(const QJsonObject &presenceState, const QString &userId);
    static QString channelName(const QString &conversationId) { return QStringLiteral("conversation:") + conversationId; }

    bool hasChannel(const QString &conversationId) const { return m_channels.contains(channelName(conversationId)); }
    int pendingTimeouts() const { return int(m_typingTimeouts.size()); }

private:
    struct Subscription
    {
        std::unique_ptr<TypingChannel> channel;
        QHash<quint64, OnChange> listeners;
    };
    TypingChannelOpener m_opener;
    TypingTimerStarter m_timers;
    std::function<qint64()> m_clock;
    QHash<QString, std::shared_ptr<Subscription>> m_channels;
    QHash<QString, std::function<void()>> m_typingTimeouts;
    quint64 m_nextListener = 1;
};

} // namespace tolvan::chat
