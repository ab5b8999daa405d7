// SPDX-License-Identifier: GPL-3.0-or-later
#include "chatwindow.h"

#include "apiclient.h"
#include "callstore.h"
#include "chatlog.h"
#include "chattext.h"
#include "clientcore.h"
#include "composer.h"
#include "contacts.h"
#include "conversations.h"
#include "emoticons.h"
#include "messagelistmodel.h"
#include "messagepages.h"
#include "pagecontext.h"
#include "query.h"
#include "realtimeclient.h"
#include "servicepictures.h"
#include "session.h"
#include "soundplayer.h"
#include "typingservice.h"
#include "windowevents.h"
#include "windowlauncher.h"

#include <QUrl>
#include <utility>

namespace tolvan::chat {

namespace {

// Both raw presence values count as offline, the same pair the presence banner treats alike.
bool isOffline(const QString &status)
{
    return status == QLatin1String("offline") || status == QLatin1String("appear_offline");
}

// A missing, null, non-string or empty value counts as no text, so a message without a "readAt"
// string is unread.
bool hasText(const QJsonValue &v)
{
    return v.isString() && !v.toString().isEmpty();
}
} // namespace

// The blink timer only flips the colour every 500 ms while updateBlink keeps it running. The
// typing publisher drops its flag while there is no typing service, conversation or user id.
ChatWindow::ChatWindow(QObject *parent) : QObject(parent)
{
    m_model = new MessageListModel(this);
    m_composer = new Composer(this);
    m_blinkTimer.setInterval(500);
    connect(&m_blinkTimer, &QTimer::timeout, this, [this] {
        m_blinkOrange = !m_blinkOrange;
        emit blinkChanged();
    });
    connect(m_composer, &Composer::textChanged, this, &ChatWindow::stateChanged);
    connect(m_composer, &Composer::sendRequested, this, &ChatWindow::send);
    m_composer->setTypingPublisher([this](bool typing) {
        const QString userId = currentUserId();
        if (m_typing && !m_conversationId.isEmpty() && !userId.isEmpty())
            m_typing->setTyping(m_conversationId, userId, typing);
    });
}

ChatWindow::~ChatWindow()
{
    // A call of this conversation ends with its window, for the other party too.
    if (m_calls)
        m_calls->windowClosed(m_conversationId);
    // Runs after the call store has been told, so the typing subscription and both realtime
    // channels end with the window.
    closeChannels();
}

// Undoes the subscriptions in order: the typing callback, the service's typing subscription for
// the current conversation, then both realtime channels. The members are cleared, so a second call
// does nothing.
void ChatWindow::closeChannels()
{
    if (m_unsubscribeTyping)
        m_unsubscribeTyping();
    m_unsubscribeTyping = nullptr;
    if (m_typing && !m_conversationId.isEmpty())
        m_typing->unsubscribeFromTyping(m_conversationId);
    client::RealtimeClient *realtime = m_core ? m_core->realtime() : nullptr;
    // The channels are removed only while the core still exists; a channel pointer that is already
    // null is skipped.
    for (auto *channel : {m_messagesChannel.data(), m_participantsChannel.data()})
        if (channel && realtime)
            (void)realtime->removeChannel(channel);
    m_messagesChannel = nullptr;
    m_participantsChannel = nullptr;
}

QObject *ChatWindow::page() const
{
    return m_page;
}

client::ClientCore *ChatWindow::core() const
{
    return m_core;
}

void ChatWindow::setPage(QObject *pageObject)
{
    // Only the first non-null page is accepted, so start runs at most once from here.
    if (m_page || !pageObject)
        return;
    m_page = pageObject;
    emit pageChanged();
    auto *page = qobject_cast<host::PageContext *>(pageObject);
    auto *core = page ? qobject_cast<client::ClientCore *>(page->core()) : nullptr;
    // Without a core the page stays set, but the window never loads data.
    if (!core) {
        qCWarning(lcChat) << "Chat window without a client core";
        return;
    }
    QString contactUserId = page->queryValue(QStringLiteral("contactUserId"));
    // A chat opened without a contact's name has its address carry the id as "contactId".
    if (contactUserId.isEmpty())
        contactUserId = page->queryValue(QStringLiteral("contactId"));
    // The contact name may be empty; displayName falls back on the participants once they load.
    start(core, contactUserId, page->queryValue(QStringLiteral("contactName")));
    // A conversation's window plays the sounds every window is asked to play, from the start.
    (void)core->sounds();
    if (host::WindowHandle *window = page->window()) {
        // The current focus is read first, and later changes follow through the signal.
        setFocused(window->isFocused());
        connect(window, &host::WindowHandle::focusedChanged, this, &ChatWindow::setFocused);
    }
}

void ChatWindow::start(client::ClientCore *core, const QString &contactUserId,
                       const QString &contactName)
{
    // A second start, or a null core, is ignored.
    if (m_core || !core)
        return;
    m_core = core;
    m_contactUserId = contactUserId;
    m_contactName = contactName;
    client::QueryCache *cache = core->cache();
    Conversations::applyCacheDefaults(cache);
    m_conversations = new Conversations(core->api(), cache, this);
    m_pages = new MessagePages(m_conversations, this);
    connect(m_pages, &MessagePages::changed, this, &ChatWindow::onPagesChanged);
    // A typing service handed in earlier through setTypingService is kept.
    if (!m_typing)
        m_typing = new TypingService(core->realtime(), this);
    m_model->setMediaBase(core->api()->baseUrl());
    m_calls = CallStore::of(core);
    // Every call store change refreshes both the call view and the buttons and tooltips that
    // depend on the call state.
    connect(m_calls, &CallStore::changed, this, [this] {
        emit callChanged();
        emit stateChanged();
    });
    emit callChanged();
    m_launcher = std::make_unique<client::WindowLauncher>(core->page());

    // The query is keyed by the contact's id and disabled when that id is empty, so a window
    // without a contact fetches nothing.
    m_conversationQuery = new client::Query(cache, Conversations::conversationKey(contactUserId),
                                            m_conversations->conversationFetcher(contactUserId),
                                            m_conversations->conversationOptions(), this);
    m_conversationQuery->setEnabled(!contactUserId.isEmpty());
    connect(m_conversationQuery, &client::Query::changed, this, &ChatWindow::onConversation);

    host::WindowEvents *events = core->page() ? core->page()->windowEvents() : nullptr;
    m_contacts = new client::Contacts(core, events, this);
    m_blockedQuery = m_contacts->blocked();
    connect(m_blockedQuery, &client::Query::changed, this, &ChatWindow::stateChanged);

    // Reacts only to the current user's cache entry. The self id and the typing subscription both
    // need that user id, which may arrive after start.
    connect(cache, &client::QueryCache::entryChanged, this, [this](const QJsonArray &key) {
        if (key != client::Session::currentUserKey())
            return;
        m_model->setSelfId(currentUserId());
        subscribeTyping();
        emit conversationChanged();
        emit stateChanged();
    });
    m_model->setSelfId(currentUserId());

    if (events)
        connect(events, &host::WindowEvents::blockUpdated, this, [this](const QString &userId) {
            for (const QJsonValue &p : otherParticipants()) {
                if (p.toObject().value(QLatin1String("id")).toString() == userId) {
                    m_blockedQuery->refetch();
                    return;
                }
            }
        });
    // Called once directly, so a conversation already in the cache opens without waiting for a
    // change.
    onConversation();
}

void ChatWindow::setTypingService(TypingService *typing)
{
    if (typing == m_typing)
        return;
    // Only a service this window created is deleted; a service handed in from outside is left to
    // its owner.
    if (m_typing && m_typing->parent() == this)
        delete m_typing;
    m_typing = typing;
}

QString ChatWindow::currentUserId() const
{
    return m_conversations ? m_conversations->currentUserId() : QString();
}

QJsonObject ChatWindow::conversation() const
{
    return m_conversationQuery && m_conversationQuery->value()
               ? m_conversationQuery->value()->toObject()
               : QJsonObject();
}

QJsonArray ChatWindow::otherParticipants() const
{
    // While the current user id is still empty, every participant with a non-empty id counts as
    // another participant.
    const QString self = currentUserId();
    QJsonArray others;
    for (const QJsonValue &p : conversation().value(QLatin1String("participants")).toArray())
        if (p.toObject().value(QLatin1String("id")).toString() != self)
            others.append(p);
    return others;
}

QString ChatWindow::displayName() const
{
    // The conversation's participants follow renames (the window refetches them when a
    // participant's row changes); the name the window was opened with stands in until they load.
    const QString live = chattext::participantNames(otherParticipants());
    return live.isEmpty() ? m_contactName : live;
}

void ChatWindow::onConversation()
{
    m_model->setParticipants(conversation().value(QLatin1String("participants")).toArray());
    const QString id = conversation().value(QLatin1String("id")).toString();
    // The participants are pushed on every change, but the channels are reopened only when the
    // conversation id changes, for example from empty to the first loaded id.
    if (id != m_conversationId)
        openConversation(id);
    emit conversationChanged();
    emit stateChanged();
}

void ChatWindow::openConversation(const QString &conversationId)
{
    // The per-conversation state is reset so that onPagesChanged treats the next non-empty page as
    // a first load (m_previousCount 0) and scrolls to the bottom.
    closeChannels();
    m_conversationId = conversationId;
    m_previousCount = 0;
    m_lastMessages = {};
    m_pages->setConversationId(conversationId);
    // With an empty id the channels stay closed and nothing is marked read.
    if (conversationId.isEmpty())
        return;
    markRead();

    QPointer<ChatWindow> self(this);
    client::RealtimeClient *realtime = m_core->realtime();
    // Subscribes to every kind of change on the message rows of this conversation only.
    m_messagesChannel =
        realtime->channel(QStringLiteral("conversation-messages-") + conversationId);
    m_messagesChannel->onPostgresChanges(
        QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("messages"),
        QStringLiteral("conversation_id=eq.") + conversationId,
        [self, conversationId](const QJsonObject &notice) {
            // The conversation id is captured by value. messageInserted fires for each INSERT, but
            // the notice only reaches the pages while they still show that conversation.
            if (!self)
                return;
            if (notice.value(QLatin1String("eventType")).toString() == QLatin1String("INSERT"))
                emit self->messageInserted(notice.value(QLatin1String("new")).toObject());
            if (self->m_pages->conversationId() == conversationId)
                self->m_pages->applyNotice(notice);
        });
    m_messagesChannel->subscribe([self](const QString &status, const QString &error) {
        if (!self)
            return;
        if (status == QLatin1String("SUBSCRIBED")) {
            // What was stored between the first page and the join has no notice.
            self->m_pages->fetchNewer();
            emit self->messagesSubscribed();
        } else if (status == QLatin1String("CHANNEL_ERROR") ||
                   status == QLatin1String("TIMED_OUT")) {
            qCWarning(lcChat).noquote() << "Message subscription failed:" << status << error;
        }
    });

    m_participantsChannel = realtime->channel(QStringLiteral("participants:") + conversationId);
    // Receives every update to the users table; only rows of this conversation's other
    // participants invalidate the conversation queries, so their names and presence are fetched
    // again.
    m_participantsChannel->onPostgresChanges(
        QStringLiteral("UPDATE"), QStringLiteral("public"), QStringLiteral("users"), QString(),
        [self](const QJsonObject &notice) {
            if (!self)
                return;
            const QString id =
                notice.value(QLatin1String("new")).toObject().value(QLatin1String("id")).toString();
            for (const QJsonValue &p : self->otherParticipants()) {
                if (p.toObject().value(QLatin1String("id")).toString() == id) {
                    self->m_conversations->cache()->invalidateQueries(
                        {QStringLiteral("conversation"), QStringLiteral("one-on-one")});
                    return;
                }
            }
        });
    m_participantsChannel->subscribe();
    subscribeTyping();
}

void ChatWindow::subscribeTyping()
{
    const QString userId = currentUserId();
    // Does nothing while already subscribed. This lets both openConversation and the current
    // user's cache change call it, and only the first call that finds every condition met
    // subscribes.
    if (!m_typing || m_conversationId.isEmpty() || userId.isEmpty() || m_unsubscribeTyping)
        return;
    QPointer<ChatWindow> self(this);
    m_unsubscribeTyping = m_typing->subscribeToTyping(
        m_conversationId, userId, [self](const QList<TypingUser> &users) {
            if (!self)
                return;
            QStringList names;
            const QJsonArray participants =
                self->conversation().value(QLatin1String("participants")).toArray();
            // Each typing user's id is looked up among the participants, using the username before
            // the displayName, and becomes "Unknown" when no name is found. The signal fires only
            // when the resulting list differs.
            for (const TypingUser &user : users) {
                QString name;
                for (const QJsonValue &p : participants) {
                    const QJsonObject o = p.toObject();
                    if (o.value(QLatin1String("id")).toString() == user.userId) {
                        name = o.value(QLatin1String("username")).toString();
                        if (name.isEmpty())
                            name = o.value(QLatin1String("displayName")).toString();
                    }
                }
                names.append(name.isEmpty() ? QStringLiteral("Unknown") : name);
            }
            if (names != self->m_typingNames) {
                self->m_typingNames = names;
                emit self->typingChanged();
            }
        });
}

void ChatWindow::onPagesChanged()
{
    const QJsonArray messages = m_pages->messages();
    // Unchanged message lists are skipped, which keeps the scrolling and the new-message signal
    // from firing twice for one update.
    if (messages != m_lastMessages) {
        const QJsonObject previousNewest =
            m_lastMessages.isEmpty() ? QJsonObject() : m_lastMessages.last().toObject();
        m_lastMessages = messages;
        m_model->setMessages(messages);
        const int count = int(messages.size());
        if (count > 0) {
            // A full newest page keeps its size when a message arrives: what counts is whether
            // the newest message changed.
            const QJsonObject newest = messages.last().toObject();
            // Example: a full page of 50 gains a new message and drops its oldest. The count stays
            // 50, but the last id differs, so the message counts as an arrival.
            const bool newArrival =
                newest.value(QLatin1String("id")) != previousNewest.value(QLatin1String("id"));
            // The first non-empty page, or a new message the user sent, scrolls to the bottom now
            // and again 200 ms later.
            if (m_previousCount == 0 ||
                (newArrival &&
                 newest.value(QLatin1String("senderId")).toString() == currentUserId())) {
                emit scrollToBottomRequested();
                QTimer::singleShot(200, this, &ChatWindow::scrollToBottomRequested);
            } else if (newArrival && !m_loadingOlderMark) {
                emit newMessageArrived();
                // A message that arrives while the window has the focus is read as it shows.
                if (m_focused && hasUnreadFromOthers())
                    markRead();
            }
            m_previousCount = count;
            m_loadingOlderMark = false;
        }
    }
    updateBlink();
    emit stateChanged();
}

bool ChatWindow::loading() const
{
    return (m_conversationQuery && m_conversationQuery->loading()) ||
           (m_pages && m_pages->loading());
}

QString ChatWindow::errorText() const
{
    if (!m_conversationQuery || m_conversationQuery->error().isEmpty())
        return {};
    return m_conversationQuery->error();
}

bool ChatWindow::blocked() const
{
    // The answer is false until the blocked list has loaded. Otherwise it is true when any blocked
    // contact's user id matches another participant.
    if (!m_blockedQuery || !m_blockedQuery->value())
        return false;
    QStringList others;
    for (const QJsonValue &p : otherParticipants())
        others.append(p.toObject().value(QLatin1String("id")).toString());
    for (const QJsonValue &c : m_blockedQuery->value()->toArray()) {
        const QString id = c.toObject()
                               .value(QLatin1String("contactUser"))
                               .toObject()
                               .value(QLatin1String("id"))
                               .toString();
        if (!id.isEmpty() && others.contains(id))
            return true;
    }
    return false;
}

bool ChatWindow::canSend() const
{
    // Sending text needs trimmed non-empty text on top of every condition for handwriting.
    return !blocked() && !m_composer->text().trimmed().isEmpty() && canSendHandwriting();
}

bool ChatWindow::canSendHandwriting() const
{
    // The first page must have loaded, and m_sending holds back a second send until the reply
    // comes.
    return !blocked() && !m_conversationId.isEmpty() && m_pages && m_pages->hasData() && !m_sending;
}

bool ChatWindow::canCall() const
{
    // One call at a time for the user, whichever window holds it.
    const bool busy = m_calls && (m_calls->inCall() || !m_calls->pendingAction().isEmpty());
    // A bot has no one to answer: the service refuses the call, so the buttons stay off.
    return !busy && !blocked() && !m_conversationId.isEmpty() && !contactIsBot() &&
           !isOffline(contact().value(QLatin1String("presenceStatus")).toString());
}

QString ChatWindow::videoTooltip() const
{
    // The bot text shows only while no call is running and calling is not possible; otherwise
    // chattext decides.
    if (contactIsBot() && !canCall() && !(m_calls && m_calls->inCall()))
        return QStringLiteral("Bots cannot take calls");
    return chattext::callTooltip(
        true, canCall(), m_calls && m_calls->inCall(), blocked(),
        isOffline(contact().value(QLatin1String("presenceStatus")).toString()));
}

QString ChatWindow::audioTooltip() const
{
    if (contactIsBot() && !canCall() && !(m_calls && m_calls->inCall()))
        return QStringLiteral("Bots cannot take calls");
    return chattext::callTooltip(
        false, canCall(), m_calls && m_calls->inCall(), blocked(),
        isOffline(contact().value(QLatin1String("presenceStatus")).toString()));
}

bool ChatWindow::callHere() const
{
    // An empty conversation id never matches the call store's conversation.
    return m_calls && !m_conversationId.isEmpty() && m_calls->conversationId() == m_conversationId;
}

bool ChatWindow::inCall() const
{
    return callHere() && m_calls->inCall();
}

QString ChatWindow::callViewType() const
{
    return inCall() ? m_calls->callType() : QString();
}

QString ChatWindow::callError() const
{
    // An error shows only in the window of the conversation it belongs to.
    return m_calls && !m_conversationId.isEmpty() &&
                   m_calls->errorConversationId() == m_conversationId
               ? m_calls->errorText()
               : QString();
}

bool ChatWindow::callsAvailable() const
{
    return m_calls && m_calls->media();
}

QString ChatWindow::callNotice() const
{
    return callHere() ? m_calls->notice() : QString();
}

void ChatWindow::placeCall(bool video)
{
    // canCall is checked again here, so a click on a button whose state is out of date does
    // nothing.
    if (!canCall() || !m_calls)
        return;
    m_calls->placeCall(m_conversationId, contact().value(QLatin1String("id")).toString(), video);
}

QString ChatWindow::presenceBanner() const
{
    // There is no banner until the participants have loaded.
    if (otherParticipants().isEmpty())
        return {};
    return chattext::presenceBanner(displayName(),
                                    contact().value(QLatin1String("presenceStatus")).toString());
}

bool ChatWindow::hasNextPage() const
{
    return m_pages && m_pages->hasNextPage();
}
bool ChatWindow::loadingOlder() const
{
    return m_pages && m_pages->isFetchingNextPage();
}

QString ChatWindow::statusLine() const
{
    const QString self = currentUserId();
    // Walks from the newest message (the last one) back to the oldest and uses the first message
    // sent by someone else.
    for (qsizetype i = m_lastMessages.size() - 1; i >= 0; --i) {
        const QJsonObject m = m_lastMessages.at(i).toObject();
        if (m.value(QLatin1String("senderId")).toString() != self)
            return chattext::statusLine(m);
    }
    return chattext::statusLine({});
}

QString ChatWindow::typingText() const
{
    return chattext::typingText(m_typingNames);
}

void ChatWindow::setFocused(bool focused)
{
    if (focused == m_focused)
        return;
    m_focused = focused;
    emit focusChanged();
    // Gaining focus marks the conversation read, and updateBlink then stops the blinking.
    if (focused)
        markRead();
    updateBlink();
}

bool ChatWindow::unreadWhileUnfocused() const
{
    return !m_focused && hasUnreadFromOthers();
}

bool ChatWindow::hasUnreadFromOthers() const
{
    const QString self = currentUserId();
    for (const QJsonValue &v : m_lastMessages) {
        const QJsonObject m = v.toObject();
        // An unread message is one from another sender without a "readAt" text.
        if (m.value(QLatin1String("senderId")).toString() != self &&
            !hasText(m.value(QLatin1String("readAt"))))
            return true;
    }
    return false;
}

void ChatWindow::updateBlink()
{
    const bool blink = unreadWhileUnfocused();
    // Acts only when the wanted blink state differs from the timer's state. Both starting and
    // stopping reset the colour to not orange.
    if (blink == m_blinkTimer.isActive())
        return;
    if (blink) {
        m_blinkOrange = false;
        m_blinkTimer.start();
    } else {
        m_blinkTimer.stop();
        m_blinkOrange = false;
    }
    emit blinkChanged();
}

void ChatWindow::markRead()
{
    if (m_conversationId.isEmpty() || !m_conversations)
        return;
    // One request at a time; a mark asked for meanwhile follows it (it may cover newer messages).
    if (m_markReadPending) {
        m_markReadAgain = true;
        return;
    }
    m_markReadPending = true;
    m_conversations->markConversationRead(m_conversationId)
        .then(this, [this](const Result<int> &r) {
            m_markReadPending = false;
            if (!r)
                qCWarning(lcChat).noquote() << "Failed to mark conversation read:" << r.error();
            if (std::exchange(m_markReadAgain, false))
                markRead();
        });
}

QString ChatWindow::mediaUrl(const QString &address) const
{
    // Bundled default pictures load from the resources, for example
    // "/default-profile-pictures/x.png" becomes "qrc:/default-profile-pictures/x.png".
    if (address.startsWith(QLatin1String("/default-profile-pictures/")))
        return QStringLiteral("qrc:") + address;
    // A single leading slash (not a protocol-relative "//") is a service path, shown through
    // viewAddress.
    if (address.startsWith(QLatin1Char('/')) && !address.startsWith(QLatin1String("//")) && m_core)
        return client::servicepictures::viewAddress(address);
    const QUrl url(address);
    if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        return address;
    // Anything else, an empty address included, gets the default picture.
    return QStringLiteral("qrc:/default-profile-pictures/friendly_dog.png");
}

bool ChatWindow::contactIsBot() const
{
    // The flag may come as a boolean or as a number, depending on the service's storage.
    const QJsonValue flag = contact().value(QLatin1String("isAiBot"));
    // A missing flag reads as 0 and so does not mark a bot.
    return flag.isBool() ? flag.toBool() : flag.toDouble() != 0;
}

QString ChatWindow::contactAvatarName() const
{
    // Only bots get an avatar name.
    if (!contactIsBot())
        return {};
    const QJsonObject bot = contact();
    const QString name = bot.value(QLatin1String("displayName")).toString();
    return name.isEmpty() ? bot.value(QLatin1String("username")).toString() : name;
}

QString ChatWindow::contactPicture() const
{
    return mediaUrl(contact().value(QLatin1String("displayPictureUrl")).toString());
}

QString ChatWindow::ownPicture() const
{
    const QJsonObject user = m_conversations ? m_conversations->currentUser() : QJsonObject();
    return mediaUrl(user.value(QLatin1String("displayPictureUrl")).toString());
}

void ChatWindow::send()
{
    const QString text = m_composer->text().trimmed();
    if (text.isEmpty() || m_conversationId.isEmpty() || !canSend())
        return;
    m_composer->clearTypingFlag();
    QJsonObject metadata;
    QJsonArray emoticons;
    // Each emoticon found is stored with its start index and id; emoticons and formatting are
    // added to the metadata only when there are any.
    for (const client::EmoticonMatch &match : client::parseEmoticons(text))
        emoticons.append(QJsonObject{{QStringLiteral("position"), double(match.startIndex)},
                                     {QStringLiteral("code"), match.emoticon.id}});
    if (!emoticons.isEmpty())
        metadata.insert(QStringLiteral("emoticons"), emoticons);
    const QJsonObject formatting = m_composer->formattingRecord();
    if (!formatting.isEmpty())
        metadata.insert(QStringLiteral("formatting"), formatting);

    // m_sending stays true until the reply arrives, and the composer is cleared only on success.
    m_sending = true;
    emit stateChanged();
    QPointer<ChatWindow> self(this);
    m_conversations->sendMessage(m_conversationId, text, QStringLiteral("text"), metadata)
        .then(this, [self](const Result<QJsonObject> &r) {
            if (!self)
                return;
            self->m_sending = false;
            // A refused message stays in the box (the failure is logged where it happened).
            if (r) {
                self->m_composer->setText(QString());
                emit self->messageSent();
            }
            emit self->stateChanged();
        });
}

void ChatWindow::sendHandwriting(const QString &pngDataUrl)
{
    // Only a base64 PNG data URL is sent, with the body "Handwriting" and the type "image".
    if (!canSendHandwriting() || !pngDataUrl.startsWith(QLatin1String("data:image/png;base64,")))
        return;
    m_sending = true;
    emit stateChanged();
    QPointer<ChatWindow> self(this);
    m_conversations
        ->sendMessage(m_conversationId, QStringLiteral("Handwriting"), QStringLiteral("image"),
                      QJsonObject{{QStringLiteral("imageData"), pngDataUrl}})
        .then(this, [self](const Result<QJsonObject> &r) {
            if (!self)
                return;
            self->m_sending = false;
            if (r)
                emit self->handwritingSent();
            else
                qCWarning(lcChat).noquote() << "Failed to send handwriting:" << r.error();
            emit self->stateChanged();
        });
}

void ChatWindow::loadMore()
{
    // A second load while one is fetching, or with no older page, is ignored. The mark is set
    // before fetching so that the older page does not count as a new arrival.
    if (!m_pages || !m_pages->hasNextPage() || m_pages->isFetchingNextPage())
        return;
    m_loadingOlderMark = true;
    m_pages->fetchNextPage();
}

void ChatWindow::blockContact()
{
    // The name for the confirmation uses the displayName, else the username. The ids are captured
    // by value, so the confirmation works on the contact as it was when asked.
    const QJsonObject other = contact();
    if (other.isEmpty() || !m_launcher)
        return;
    QString name = other.value(QLatin1String("displayName")).toString();
    if (name.isEmpty())
        name = other.value(QLatin1String("username")).toString();
    const QString contactId = other.value(QLatin1String("contactId")).toString();
    const QString userId = other.value(QLatin1String("id")).toString();
    QPointer<ChatWindow> self(this);
    m_launcher
        ->confirmBlockContact(
            name,
            [self, contactId, userId] {
                // An empty contact id, or a window already gone, ends the confirmed block without
                // a request.
                if (!self || contactId.isEmpty() || !self->m_contacts)
                    return;
                // The shared change announces the block and refreshes the
                // lists; this window refetches when the announcement comes back.
                self->m_contacts->block(contactId, userId).then(self, [](const Status &s) {
                    if (!s)
                        qCWarning(lcChat).noquote() << "Failed to block contact:" << s.error();
                });
            })
        .then(this, [](const Status &s) {
            // This warning covers the confirmation step itself; the block request logs its own
            // failure.
            if (!s)
                qCWarning(lcChat).noquote() << "Failed to block contact:" << s.error();
        });
}

} // namespace tolvan::chat
