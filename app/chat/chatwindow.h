// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "callstore.h"
#include "composer.h"
#include "messagelistmodel.h"

#include <memory>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace tolvan::host {
class PageContext;
}
namespace tolvan::client {
class ClientCore;
class Contacts;
class Query;
class RealtimeChannel;
class WindowLauncher;
} // namespace tolvan::client

namespace tolvan::chat {

class Conversations;
class MessagePages;
class TypingService;

/// One chat window's conversation with one contact: finds the conversation, loads and pages its
/// messages into `messages`, follows its notices, typing and participants, sends typed and
/// handwritten messages, marks read while focused, blocks the contact after confirmation, and
/// derives every text the window shows. The view binds to it and forwards gestures.
class ChatWindow : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(QString title READ title NOTIFY conversationChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY conversationChanged)
    Q_PROPERTY(tolvan::chat::MessageListModel *messages READ messages CONSTANT)
    Q_PROPERTY(tolvan::chat::Composer *composer READ composer CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY stateChanged)
    Q_PROPERTY(bool blocked READ blocked NOTIFY stateChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY stateChanged)
    Q_PROPERTY(bool canSendHandwriting READ canSendHandwriting NOTIFY stateChanged)
    Q_PROPERTY(bool canCall READ canCall NOTIFY stateChanged)
    Q_PROPERTY(QString videoTooltip READ videoTooltip NOTIFY stateChanged)
    Q_PROPERTY(QString audioTooltip READ audioTooltip NOTIFY stateChanged)
    Q_PROPERTY(QString presenceBanner READ presenceBanner NOTIFY conversationChanged)
    Q_PROPERTY(bool hasNextPage READ hasNextPage NOTIFY stateChanged)
    Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY stateChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY stateChanged)
    Q_PROPERTY(QString typingText READ typingText NOTIFY typingChanged)
    Q_PROPERTY(bool focused READ focused WRITE setFocused NOTIFY focusChanged)
    Q_PROPERTY(bool blinking READ blinking NOTIFY blinkChanged)
    Q_PROPERTY(bool blinkOrange READ blinkOrange NOTIFY blinkChanged)
    Q_PROPERTY(QString contactPicture READ contactPicture NOTIFY conversationChanged)
    Q_PROPERTY(bool contactIsBot READ contactIsBot NOTIFY conversationChanged)
    /// The name a bot contact's generated face is drawn from (display name, else username); empty
    /// for a person.
    Q_PROPERTY(QString contactAvatarName READ contactAvatarName NOTIFY conversationChanged)
    Q_PROPERTY(QString ownPicture READ ownPicture NOTIFY conversationChanged)
    Q_PROPERTY(QString conversationId READ conversationId NOTIFY conversationChanged)
    /// The process's call state; this window shows it while `callHere`.
    Q_PROPERTY(tolvan::chat::CallStore *calls READ calls NOTIFY callChanged)
    /// The call state belongs to this window's conversation.
    Q_PROPERTY(bool callHere READ callHere NOTIFY callChanged)
    /// This window's conversation has a call (placed, ringing through or going on).
    Q_PROPERTY(bool inCall READ inCall NOTIFY callChanged)
    /// The call type shown in the picture frames: "voice", "video" or empty.
    Q_PROPERTY(QString callViewType READ callViewType NOTIFY callChanged)
    /// The call error line for this window; empty for none.
    Q_PROPERTY(QString callError READ callError NOTIFY callChanged)
    Q_PROPERTY(QString callNotice READ callNotice NOTIFY callChanged)
    /// Calls can be made from this build (its call media exist).
    Q_PROPERTY(bool callsAvailable READ callsAvailable NOTIFY callChanged)
public:
    explicit ChatWindow(QObject *parent = nullptr);
    ~ChatWindow() override;

    QObject *page() const;
    /// The window's page: its client core (`page.core`) and the query `contactUserId`,
    /// `contactName`.
    void setPage(QObject *page);
    /// Starts without a page object (tests): the core and the two page parameters.
    void start(client::ClientCore *core, const QString &contactUserId, const QString &contactName);

    QString title() const { return displayName() + QStringLiteral(" - Conversation"); }
    QString displayName() const;
    MessageListModel *messages() const { return m_model; }
    Composer *composer() const { return m_composer; }
    bool loading() const;
    QString errorText() const;
    bool sending() const { return m_sending; }
    bool blocked() const;
    bool canSend() const;
    bool canSendHandwriting() const;
    bool canCall() const;
    QString videoTooltip() const;
    QString audioTooltip() const;
    QString presenceBanner() const;
    bool hasNextPage() const;
    bool loadingOlder() const;
    QString statusLine() const;
    QString typingText() const;
    bool focused() const { return m_focused; }
    void setFocused(bool focused);
    bool blinking() const { return m_blinkTimer.isActive(); }
    bool blinkOrange() const { return m_blinkOrange; }
    QString contactPicture() const;
    bool contactIsBot() const;
    QString contactAvatarName() const;
    QString ownPicture() const;
    QString conversationId() const { return m_conversationId; }
    CallStore *calls() const { return m_calls; }
    bool callHere() const;
    bool inCall() const;
    QString callViewType() const;
    QString callError() const;
    QString callNotice() const;
    bool callsAvailable() const;

    QJsonObject conversation() const;
    QJsonArray otherParticipants() const;
    QJsonObject contact() const { return otherParticipants().first().toObject(); }
    /// Whether the window is not focused and a loaded message from someone else is unread.
    bool unreadWhileUnfocused() const;
    /// A loaded message from someone else has no read mark.
    bool hasUnreadFromOthers() const;
    Conversations *conversations() const { return m_conversations; }
    TypingService *typing() const { return m_typing; }
    client::WindowLauncher *launcher() const { return m_launcher.get(); }
    /// The window's contacts: the blocked list it reads and the block it makes.
    client::Contacts *contacts() const { return m_contacts; }
    /// The window's client core once started.
    client::ClientCore *core() const;

    Q_INVOKABLE void send();
    /// Sends the drawing (a PNG data URL); `handwritingSent` tells the view to clear the canvas.
    Q_INVOKABLE void sendHandwriting(const QString &pngDataUrl);
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void blockContact();
    /// Places a voice or a video call to the contact (when the window can call).
    Q_INVOKABLE void placeCall(bool video);

    /// Replaces the typing service (tests give one with their own channels and timers).
    void setTypingService(TypingService *typing);

signals:
    void pageChanged();
    void conversationChanged();
    void stateChanged();
    void typingChanged();
    void focusChanged();
    void blinkChanged();
    /// Scroll the list to its end (asked twice: now and 200 ms later): on opening and after the
    /// user's own message.
    void scrollToBottomRequested();
    /// A message from someone else became the newest one; the view keeps a reader who is at the
    /// end there and shows the others that something new is below.
    void newMessageArrived();
    void handwritingSent();
    /// A typed message was stored.
    void messageSent();
    /// The conversation's message notices are flowing (after each join).
    void messagesSubscribed();
    /// A new row of this conversation arrived.
    void messageInserted(const QJsonObject &row);
    void callChanged();

private:
    void onConversation();
    void openConversation(const QString &conversationId);
    void subscribeTyping();
    void onPagesChanged();
    void updateBlink();
    void markRead();
    QString currentUserId() const;
    QString mediaUrl(const QString &address) const;
    void closeChannels();

    QPointer<QObject> m_page;
    QPointer<client::ClientCore> m_core;
    QPointer<CallStore> m_calls;
    QString m_contactUserId;
    QString m_contactName;
    Conversations *m_conversations = nullptr;
    MessagePages *m_pages = nullptr;
    MessageListModel *m_model = nullptr;
    Composer *m_composer = nullptr;
    TypingService *m_typing = nullptr;
    std::unique_ptr<client::WindowLauncher> m_launcher;
    client::Contacts *m_contacts = nullptr;
    client::Query *m_conversationQuery = nullptr;
    client::Query *m_blockedQuery = nullptr;
    QString m_conversationId;
    QPointer<client::RealtimeChannel> m_messagesChannel;
    QPointer<client::RealtimeChannel> m_participantsChannel;
    std::function<void()> m_unsubscribeTyping;
    QString m_typingUserForChannel;
    QStringList m_typingNames;
    QJsonArray m_lastMessages;
    int m_previousCount = 0;
    bool m_loadingOlderMark = false;
    bool m_markReadPending = false;
    bool m_markReadAgain = false;
    bool m_sending = false;
    bool m_focused = true;
    bool m_blinkOrange = false;
    QTimer m_blinkTimer;
};

/// Points `slot` at `chat` and makes `changed` of `receiver` follow the window's state and
/// conversation; the old window's connections to `receiver` are dropped. False when `chat` is
/// already the one followed.
template <typename Receiver>
bool followChat(QPointer<ChatWindow> &slot, ChatWindow *chat, Receiver *receiver,
                void (Receiver::*changed)())
{
    if (slot == chat)
        return false;
    if (slot)
        slot->disconnect(receiver);
    slot = chat;
    if (chat) {
        QObject::connect(chat, &ChatWindow::stateChanged, receiver, changed);
        QObject::connect(chat, &ChatWindow::conversationChanged, receiver, changed);
    }
    return true;
}

} // namespace tolvan::chat
