// SPDX-License-Identifier: GPL-3.0-or-later
#include "incomingwatcher.h"

#include "chatlog.h"
#include "clientcore.h"
#include "conversations.h"
#include "hostapp.h"
#include "query.h"
#include "realtimeclient.h"
#include "session.h"
#include "settingsmirror.h"
#include "soundplayer.h"
#include "windowevents.h"
#include "windowlauncher.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace tolvan::chat {

namespace {

// Effects backed by the ClientCore's page, sound player and settings mirror. These three are held
// by QPointer, so if one has gone, the effects that need it do nothing.
class HostWatcherEffects : public WatcherEffects
{
public:
    // The window's sound player is made here, as the main page loads, so that it hears
    // "play-sound" from the start.
    explicit HostWatcherEffects(client::ClientCore *core)
        : m_page(core->page()), m_sounds(core->sounds()), m_settings(core->settings()),
          m_launcher(core->page())
    {
    }
    // Sounds follow only the master notifications setting; the desktop-alerts setting is checked
    // in openToast alone.
    void playNudgeSound() override
    {
        if (m_sounds && notificationsOn())
            (void)m_sounds->playNudgeSound();
    }
    void announceNudge(const QString &conversationId, const QString &senderId) override
    {
        // Without a page, or without its window events, the nudge is not announced.
        if (host::WindowEvents *events = m_page ? m_page->windowEvents() : nullptr)
            events->announceNudgeReceived(conversationId, senderId);
    }
    void playMessageSound() override
    {
        if (m_sounds && notificationsOn())
            (void)m_sounds->playMessageSound();
    }
    void playContactOnlineSound() override
    {
        if (m_sounds && notificationsOn())
            (void)m_sounds->play(QStringLiteral("contact_online"));
    }
    void openToast(const QString &title, const QString &body, const QString &senderId) override
    {
        // "Enable all notifications" off: no toast and no sound; "Show desktop notifications"
        // off: no toast (the sound setting alone governs the sounds).
        if (!notificationsOn() || (m_settings && !m_settings->notifications().desktopAlerts))
            return;
        (void)m_launcher.openNotificationWindow(title, body, senderId);
    }
    bool isWindowFocused(const QString &label) const override
    {
        // A label with no open window is never reported as focused; hasWindow is checked before
        // isWindowFocused is asked.
        host::WindowService *windows = m_page && m_page->host() ? m_page->host()->windows() : nullptr;
        return windows && windows->hasWindow(label) && windows->isWindowFocused(label);
    }

private:
    // With no settings mirror, notifications count as on.
    bool notificationsOn() const { return !m_settings || m_settings->notifications().enabled; }

    QPointer<host::PageContext> m_page;
    QPointer<client::SoundPlayer> m_sounds;
    QPointer<client::SettingsMirror> m_settings;
    client::WindowLauncher m_launcher;
};

// The display name, else the email; when both are missing the result is empty, which senderName
// turns into "Unknown".
QString nameOf(const QJsonObject &record)
{
    const QString name = record.value(QLatin1String("displayName")).toString();
    return name.isEmpty() ? record.value(QLatin1String("email")).toString() : name;
}

// Normalises a cached query value to an array. An absent value gives an empty array and an array
// is returned as it is. An object gives its first array member, checked in the order contacts,
// bots, items. Anything else gives an empty array.
QJsonArray listOf(const std::optional<QJsonValue> &value)
{
    if (!value)
        return {};
    if (value->isArray())
        return value->toArray();
    // Some owners keep the list under a member.
    const QJsonObject object = value->toObject();
    for (const char *member : {"contacts", "bots", "items"})
        if (object.value(QLatin1String(member)).isArray())
            return object.value(QLatin1String(member)).toArray();
    return {};
}

} // namespace

std::unique_ptr<WatcherEffects> makeHostWatcherEffects(client::ClientCore *core)
{
    return std::make_unique<HostWatcherEffects>(core);
}

IncomingMessageWatcher::IncomingMessageWatcher(client::ClientCore *core, std::unique_ptr<WatcherEffects> effects,
                                               QObject *parent)
    : QObject(parent), m_core(core), m_effects(effects ? std::move(effects) : makeHostWatcherEffects(core))
{
    // Wall-clock milliseconds by default; setClock replaces it. Only the sign-in throttle in
    // handleUserRow reads it.
    m_clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    m_conversations = new Conversations(core->api(), core->cache(), this);
    Conversations::applyCacheDefaults(core->cache());
    // Every cache write to the current-user key calls followUser again. That does nothing while
    // the id is unchanged, so only a change of user rebuilds the channels.
    connect(core->cache(), &client::QueryCache::entryChanged, this, [this](const QJsonArray &key) {
        if (key == client::Session::currentUserKey())
            followUser();
    });
    // Picks up a user who is already in the cache when the watcher is built.
    followUser();
}

IncomingMessageWatcher::~IncomingMessageWatcher() { closeChannels(); }

// Removes all three channels from the realtime client and resets the join count, the joined flag
// and the gap snapshot, so the next user starts from zero. It also deletes the unread-counts query
// that followUser made.
void IncomingMessageWatcher::closeChannels()
{
    client::RealtimeClient *realtime = m_core ? m_core->realtime() : nullptr;
    for (auto *channel : {m_global.data(), m_unread.data(), m_signIns.data()})
        if (channel && realtime)
            (void)realtime->removeChannel(channel);
    m_global = nullptr;
    m_unread = nullptr;
    m_signIns = nullptr;
    m_joined = 0;
    m_globalJoined = false;
    m_countsBeforeGap.reset();
    delete m_unreadCounts;
    m_unreadCounts = nullptr;
}

void IncomingMessageWatcher::followUser()
{
    const QString userId = m_conversations->currentUserId();
    // The same id, including empty to empty, is a no-op, so repeated cache notices do not reopen
    // the channels.
    if (userId == m_userId)
        return;
    // Tears down first, so a change to an empty id (no user) leaves no channels open.
    closeChannels();
    m_userId = userId;
    if (userId.isEmpty() || !m_core)
        return;

    m_unreadCounts = new client::Query(m_core->cache(), Conversations::unreadCountsKey(),
                                       m_conversations->unreadCountsFetcher(), {.staleTimeMs = -1}, this);

    // Realtime filter that keeps only rows someone else sent; for user u1 it reads
    // "sender_id=neq.u1".
    const QString filter = QStringLiteral("sender_id=neq.") + userId;
    // The channel callbacks capture a QPointer and check it first, so a callback that runs after
    // the watcher is gone does nothing.
    QPointer<IncomingMessageWatcher> self(this);
    auto onStatus = [self](const QString &status, const QString &error) {
        if (!self)
            return;
        if (status == QLatin1String("SUBSCRIBED")) {
            // m_joined counts SUBSCRIBED statuses from the unread and global channels only, since
            // the sign-ins channel subscribes without onStatus. subscribed is emitted on the
            // second one. A rejoin after a gap raises the count to 3 and emits nothing more.
            if (++self->m_joined == 2)
                emit self->subscribed();
        } else if (status == QLatin1String("CHANNEL_ERROR") || status == QLatin1String("TIMED_OUT")) {
            qCWarning(lcChat).noquote() << "Message subscription failed:" << status << error;
        }
    };

    m_unread = m_core->realtime()->channel(QStringLiteral("unread-updates-") + userId);
    // Both inserts and updates of the user's incoming messages feed applyUnreadNotice, which keeps
    // the cached unread counts current.
    for (const QString event : {QStringLiteral("INSERT"), QStringLiteral("UPDATE")}) {
        m_unread->onPostgresChanges(event, QStringLiteral("public"), QStringLiteral("messages"), filter,
                                    [self](const QJsonObject &notice) {
                                        if (self)
                                            self->m_conversations->applyUnreadNotice(notice);
                                    });
    }
    m_unread->subscribe(onStatus);

    // The message channel also notes when it goes away and comes back, for what came meanwhile.
    auto onGlobalStatus = [self, onStatus](const QString &status, const QString &error) {
        if (!self)
            return;
        if (status == QLatin1String("SUBSCRIBED")) {
            // A SUBSCRIBED after an earlier join, with a snapshot taken, is a reconnect.
            // std::exchange takes the snapshot out and leaves it empty, then catchUp compares it
            // with fresh counts.
            if (self->m_globalJoined && self->m_countsBeforeGap)
                self->catchUp(*std::exchange(self->m_countsBeforeGap, std::nullopt));
            self->m_globalJoined = true;
        } else if ((status == QLatin1String("CHANNEL_ERROR") ||
                    status == QLatin1String("TIMED_OUT")) &&
                   self->m_globalJoined && !self->m_countsBeforeGap && self->m_core) {
            const auto counts =
                self->m_core->cache()->getQueryData(Conversations::unreadCountsKey());
            // With no cached counts the snapshot is an empty object, so every count fetched after
            // the reconnect counts as missed.
            self->m_countsBeforeGap = counts ? counts->toObject() : QJsonObject();
        }
        // Passed on to onStatus, so the global channel shares the join count and the failure
        // warning with the unread channel.
        onStatus(status, error);
    };

    m_global = m_core->realtime()->channel(QStringLiteral("global-messages-") + userId);
    m_global->onPostgresChanges(QStringLiteral("INSERT"), QStringLiteral("public"), QStringLiteral("messages"), filter,
                                [self](const QJsonObject &notice) {
                                    if (self)
                                        self->handleNewMessage(notice.value(QLatin1String("new")).toObject());
                                });
    m_global->subscribe(onGlobalStatus);

    // Updates of users rows with no filter; handleUserRow drops every row that is not an accepted
    // contact.
    m_signIns = m_core->realtime()->channel(QStringLiteral("contact-sign-ins-") + userId);
    m_signIns->onPostgresChanges(QStringLiteral("UPDATE"), QStringLiteral("public"),
                                 QStringLiteral("users"), QString(),
                                 [self](const QJsonObject &notice) {
                                     if (self)
                                         self->handleUserRow(
                                             notice.value(QLatin1String("new")).toObject(),
                                             notice.value(QLatin1String("old")).toObject());
                                 });
    // Subscribed without a status callback, so this channel never counts toward subscribed.
    m_signIns->subscribe();
}

void IncomingMessageWatcher::handleUserRow(const QJsonObject &row, const QJsonObject &before)
{
    const QString id = row.value(QLatin1String("id")).toString();
    // Rows without an id, and the user's own row, are ignored.
    if (id.isEmpty() || id == m_userId || !m_core)
        return;
    // An empty status counts as away, as do offline and appear_offline.
    const auto away = [](const QString &status) {
        return status.isEmpty() || status == u"offline" || status == u"appear_offline";
    };
    // The accepted contact as the list last showed them.
    QJsonObject user;
    // Linear search of the cached accepted contacts; a user who is not there, or a missing list,
    // gets no announcement.
    for (const QJsonValue &c :
         listOf(m_core->cache()->getQueryData({QStringLiteral("contacts"), QStringLiteral("accepted")}))) {
        const QJsonObject u = c.toObject().value(QLatin1String("contactUser")).toObject();
        if (u.value(QLatin1String("id")).toString() == id) {
            user = u;
            break;
        }
    }
    if (user.isEmpty())
        return;
    const QString now = row.value(QLatin1String("presence_status")).toString();
    // The old row's status is used when the update carries it; otherwise the cached contact's
    // presenceStatus stands in as the previous value.
    const QString was = before.contains(QLatin1String("presence_status"))
                            ? before.value(QLatin1String("presence_status")).toString()
                            : user.value(QLatin1String("presenceStatus")).toString();
    // Only a change from away to present is announced. For example, offline to online passes,
    // while online to offline, or a change between two present statuses, does not.
    if (away(now) || !away(was))
        return;
    const qint64 at = m_clock();
    const auto last = m_lastSignIn.constFind(id);
    // At most one announcement per contact per 60'000 ms. With an announcement at t=10'000, a
    // sign-in at 50'000 is dropped (40'000 < 60'000) and one at 70'000 passes.
    if (last != m_lastSignIn.cend() && at - *last < 60'000)
        return;
    // Recorded only when an announcement is made, so dropped sign-ins do not extend the window.
    m_lastSignIn.insert(id, at);
    // The row's current display_name wins over the name cached for the contact.
    QString name = row.value(QLatin1String("display_name")).toString();
    if (name.isEmpty())
        name = nameOf(user);
    qCInfo(lcChat).noquote() << "Contact signed in:" << id;
    m_effects->playContactOnlineSound();
    m_effects->openToast(name + QStringLiteral(" has just signed in"),
                         user.value(QLatin1String("personalMessage")).toString(), id);
}

// Contacts are searched before bots, so for an id found in both the contact's name is used. A
// match without a name still yields "Unknown".
QString IncomingMessageWatcher::senderName(const client::QueryCache *cache, const QString &senderId)
{
    const QJsonArray contacts =
        listOf(cache->getQueryData({QStringLiteral("contacts"), QStringLiteral("accepted")}));
    for (const QJsonValue &c : contacts) {
        const QJsonObject user = c.toObject().value(QLatin1String("contactUser")).toObject();
        if (user.value(QLatin1String("id")).toString() == senderId) {
            const QString name = nameOf(user);
            return name.isEmpty() ? QStringLiteral("Unknown") : name;
        }
    }
    const QJsonArray bots = listOf(cache->getQueryData({QStringLiteral("bots")}));
    for (const QJsonValue &b : bots) {
        const QJsonObject bot = b.toObject();
        if (bot.value(QLatin1String("id")).toString() == senderId) {
            const QString name = nameOf(bot);
            return name.isEmpty() ? QStringLiteral("Unknown") : name;
        }
    }
    return QStringLiteral("Unknown");
}

void IncomingMessageWatcher::catchUp(const QJsonObject &before)
{
    if (!m_core)
        return;
    QPointer<IncomingMessageWatcher> self(this);
    // The user id is captured so that a reply arriving after a change of user is dropped.
    const QString userId = m_userId;
    // Calls the fetcher directly rather than waiting on the query; the result is written into the
    // cache under the unread-counts key before the comparison.
    m_conversations->unreadCountsFetcher()().then(
        this, [self, before, userId](const client::QueryResult &r) {
            if (!self || self->m_userId != userId)
                return;
            if (!r) {
                qCWarning(lcChat).noquote()
                    << "Failed to fetch the unread counts after reconnecting:" << r.error();
                return;
            }
            const QJsonObject after = r->toObject();
            self->m_core->cache()->setQueryData(Conversations::unreadCountsKey(), after);
            self->handleMissed(before, after);
        });
}

void IncomingMessageWatcher::handleMissed(const QJsonObject &before, const QJsonObject &after)
{
    QStringList senders;
    int count = 0;
    for (auto it = after.begin(); it != after.end(); ++it) {
        // A sender missing from before counts from zero; drops and unchanged counts add nothing.
        // Before {a:1} and after {a:3,b:2} give 4 messages from 2 senders, shown as "4 new
        // messages from 2 contacts".
        const int added = it.value().toInt() - before.value(it.key()).toInt();
        if (added > 0 && it.key() != m_userId) {
            senders.append(it.key());
            count += added;
        }
    }
    if (count == 0)
        return;
    qCInfo(lcChat).noquote() << "Messages received while offline:" << count;
    const QString many =
        count == 1 ? QStringLiteral("1 new message") : QStringLiteral("%1 new messages").arg(count);
    // For one sender, a focused chat window with them suppresses both the sound and the toast.
    // Several senders always get the single combined toast.
    if (senders.size() == 1) {
        const QString senderId = senders.first();
        if (m_effects->isWindowFocused(QStringLiteral("chat-") + senderId))
            return;
        m_effects->playMessageSound();
        m_effects->openToast(senderName(m_core->cache(), senderId) + QStringLiteral(" says:"), many,
                             senderId);
        return;
    }
    m_effects->playMessageSound();
    m_effects->openToast(QStringLiteral("New messages"),
                         many + QStringLiteral(" from %1 contacts").arg(senders.size()), {});
}

void IncomingMessageWatcher::handleNewMessage(const QJsonObject &row)
{
    const QString senderId = row.value(QLatin1String("sender_id")).toString();
    // Own messages never reach here through the filter; a notice without a sender is no message.
    if (senderId.isEmpty() || senderId == m_userId)
        return;
    // Nudges stop here: they give no message toast, and a focused chat window does not suppress
    // them.
    if (Conversations::isNudge(row.value(QLatin1String("metadata")))) {
        qCDebug(lcChat).noquote() << "Nudge received:" << senderId;
        m_effects->playNudgeSound();
        m_effects->announceNudge(row.value(QLatin1String("conversation_id")).toString(), senderId);
        return;
    }
    const QString title = senderName(m_core->cache(), senderId) + QStringLiteral(" says:");
    const QString body = row.value(QLatin1String("content")).toString();
    // Chat window labels are "chat-" plus the sender id; when that window has the focus there is
    // neither sound nor toast.
    if (m_effects->isWindowFocused(QStringLiteral("chat-") + senderId))
        return;
    m_effects->playMessageSound();
    m_effects->openToast(title, body, senderId);
}

} // namespace tolvan::chat
