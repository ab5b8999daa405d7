// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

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
    /// The sound of a contact coming online.
    virtual void playContactOnlineSound() {}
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
///
/// Messages that came while its channel was away send no notice. When the channel is back the
/// watcher fetches the unread counts and, if others sent messages meanwhile, plays the message
/// sound once and opens one toast for all of them ("{name} says:" and how many for one sender,
/// "New messages" for several), never one per message and none for the user's own.
///
/// An accepted contact who comes online (from offline) plays the sign-in sound and opens a toast
/// "{name} has just signed in", at most once per contact per minute; the statuses the app loads at
/// its own start come in lists, not as changes, and announce nobody.
class IncomingMessageWatcher : public QObject
{
    Q_OBJECT
public:
    explicit IncomingMessageWatcher(client::ClientCore *core, std::unique_ptr<WatcherEffects> effects = nullptr,
                                    QObject *parent = nullptr);
    ~IncomingMessageWatcher() override;

    /// One INSERT row of `messages` (column form).
    void handleNewMessage(const QJsonObject &row);
    /// The one notice for what came while the channel was away: unread counts per sender before
    /// the channel went and after it came back.
    void handleMissed(const QJsonObject &before, const QJsonObject &after);
    /// One UPDATE of a `users` row (column form), with the row before it.
    void handleUserRow(const QJsonObject &row, const QJsonObject &before);
    /// Milliseconds on a monotonic clock (tests replace it).
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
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
    void catchUp(const QJsonObject &before);

    QPointer<client::ClientCore> m_core;
    std::unique_ptr<WatcherEffects> m_effects;
    Conversations *m_conversations = nullptr;
    client::Query *m_unreadCounts = nullptr;
    QString m_userId;
    QPointer<client::RealtimeChannel> m_global;
    QPointer<client::RealtimeChannel> m_unread;
    QPointer<client::RealtimeChannel> m_signIns;
    std::function<qint64()> m_clock;
    QHash<QString, qint64> m_lastSignIn; // contact's user id → when their sign-in was announced
    int m_joined = 0;
    bool m_globalJoined = false;
    /// The unread counts when the channel went away; set while it is away.
    std::optional<QJsonObject> m_countsBeforeGap;
};

} // namespace tolvan::chat
