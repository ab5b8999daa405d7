// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "chatwindow.h" // a property type: the type registrations need the whole class
#include <functional>
#include <memory>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace tolvan::chat {

class WindowShaker;

/// A chat window's nudges. `send` posts one nudge for the conversation — one at a time per window,
/// `pending` meanwhile — and on success plays the nudge sound and refreshes the message pages; an
/// unsuccessful reply changes nothing. A "NUDGE_RECEIVED" event for this window's conversation
/// shakes the window.
class NudgeController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvan::chat::ChatWindow *chat READ chat WRITE setChat NOTIFY chatChanged)
    Q_PROPERTY(bool pending READ pending NOTIFY pendingChanged)
    /// Why the last nudge was not sent (the service's text, "Please wait a moment…" when sent
    /// too soon after the previous one); empty after a success and a few seconds after showing.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
public:
    explicit NudgeController(QObject *parent = nullptr);
    ~NudgeController() override;

    ChatWindow *chat() const { return m_chat; }
    void setChat(ChatWindow *chat);
    bool pending() const { return m_pending; }
    QString notice() const { return m_notice; }

    /// Replaces the sound (tests); by default the window's sound player.
    void setSound(std::function<void()> playNudgeSound) { m_playSound = std::move(playNudgeSound); }
    /// Replaces the shaker (tests); by default one moving the chat window's own window.
    void setShaker(WindowShaker *shaker);
    WindowShaker *shaker() const { return m_shaker; }

    Q_INVOKABLE void send();
    /// A nudge came in: shakes when its conversation is this window's.
    void onNudgeReceived(const QString &conversationId, const QString &senderId);

signals:
    void chatChanged();
    void pendingChanged();
    void noticeChanged();
    /// A nudge of this window was stored by the service.
    void sent();

private:
    void follow();
    void setNotice(const QString &notice);

    QPointer<ChatWindow> m_chat;
    bool m_following = false;
    std::function<void()> m_playSound;
    WindowShaker *m_shaker = nullptr;
    bool m_pending = false;
    QString m_notice;
    QTimer m_noticeTimer;
};

} // namespace tolvan::chat
