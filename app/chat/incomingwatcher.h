#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <memory>

namespace tolvan::client {
class ClientCore;
class QueryCache;
class Query;
class RealtimeChannel;
}

namespace tolvan::chat {

class Conversations;

/// What the watcher does to the world: sounds, application events, toasts, and the question
/// whether a chat window has the focus.
class WatcherEffects
{
public:
    virtual ~WatcherEffects() = default;
    virtual void playNudgeSound() = 0;
    virtual void announceNudge(const QString &conversationId, const QString &senderId) = 0;
    virtual void playMessageSound() = 0;
    virtual void openToast(const QString &title, const QString &body, const QString &senderId) = 0;
    virtual bool isWindowFocused(const QString &label) const = 0;
};

/// The effects through the main window's host: its sound player, application events, window
/// launcher and window service.
std::unique_ptr<WatcherEffects> makeHostWatcherEffects(client::ClientCore *core);

/// The main window's incoming-message watcher, run as one of its background duties. Once the
/// signed-in user is known it listens on "global-messages-{userId}" for new messages from others:
/// a nudge plays the nudge sound and tells all windows (NUDGE_RECEIVED), nothing more; any
/// other message plays the message sound and opens a toast "{name} says:" — unless that sender's
/// chat window has the focus. It also keeps the unread counts current from
/// "unread-updates-{userId}".
class IncomingMessageWatcher : public QObject
{
    Q_OBJECT
public:
    explicit IncomingMessageWatcher(client::ClientCore *core, std::unique_ptr<WatcherEffects> effects = nullptr,
                                    QObject *parent = nullptr);
    ~IncomingMessageWatcher() override;

    /// One INSERT row of `messages` (column form).
    void handleNewMessage(const QJsonObject &row);
    /// The sender's name from the cached accepted contacts, then the cached bots, else "Unknown".
    static QString senderName(const client::QueryCache *cache, const QString &senderId);

    QString userId() const { return m_userId; }
    Conversations *conversations() const { return m_conversations; }

signals:
    /// The watcher's channels joined (both of them).
    void subscribed();

private:
    void followUser();
    void closeChannels();

    QPointer<client::ClientCore> m_core;
    std::unique_ptr<WatcherEffects> m_effects;
    Conversations *m_conversations = nullptr;
    client::Query *m_unreadCounts = nullptr;
    QString m_userId;
    QPointer<client::RealtimeChannel> m_global;
    QPointer<client::RealtimeChannel> m_unread;
    int m_joined = 0;
};

} // namespace tolvan::chat
