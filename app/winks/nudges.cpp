// SPDX-License-Identifier: GPL-3.0-or-later
#include "nudges.h"

#include "apiclient.h"
#include "chatwindow.h"
#include "clientcore.h"
#include "conversations.h"
#include "pagecontext.h"
#include "soundplayer.h"
#include "windowevents.h"
#include "windowhandle.h"
#include "windowshaker.h"
#include "winklog.h"

#include <QUrl>

namespace tolvan::chat {

NudgeController::NudgeController(QObject *parent) : QObject(parent)
{
    m_noticeTimer.setSingleShot(true);
    // The notice clears itself 5 seconds after the last time text was set.
    m_noticeTimer.setInterval(5000);
    connect(&m_noticeTimer, &QTimer::timeout, this, [this] { setNotice({}); });
}

NudgeController::~NudgeController() {}

void NudgeController::setChat(ChatWindow *chat)
{
    // The chat is bound only once; null and any later chat are ignored, so the
    // `conversationChanged` connection is never doubled.
    if (m_chat || !chat)
        return;
    m_chat = chat;
    // The window's core arrives with its page; follow as soon as it is there.
    connect(chat, &ChatWindow::conversationChanged, this, &NudgeController::follow);
    // Runs at once as well, in case the core is already there.
    follow();
    emit chatChanged();
}

void NudgeController::setShaker(WindowShaker *shaker)
{
    // Only a shaker this controller parented, which is the default one, is deleted. A shaker
    // passed in is not reparented.
    if (m_shaker && m_shaker->parent() == this)
        delete m_shaker;
    m_shaker = shaker;
}

void NudgeController::follow()
{
    client::ClientCore *core = m_chat ? m_chat->core() : nullptr;
    // `m_following` makes the hookup happen once. Until a core exists, each conversation change
    // tries again.
    if (!core || m_following)
        return;
    m_following = true;
    if (host::WindowEvents *events = core->page() ? core->page()->windowEvents() : nullptr)
        connect(events, &host::WindowEvents::nudgeReceived, this,
                &NudgeController::onNudgeReceived);
    // A sound set through `setSound` beforehand is kept.
    if (!m_playSound) {
        // The lambda holds a QPointer, so once the core is gone it plays nothing.
        QPointer<client::ClientCore> owner(core);
        m_playSound = [owner] {
            if (owner)
                (void)owner->sounds()->playNudgeSound();
        };
    }
    auto *page = qobject_cast<host::PageContext *>(m_chat->page());
    QPointer<host::WindowHandle> window = page ? page->window() : nullptr;
    // Without a window no shaker is made. Because `m_following` is already set, `follow` does not
    // try again.
    if (!m_shaker && window)
        m_shaker =
            new WindowShaker([window] { return window ? window->outerPosition() : QPoint(); },
                             [window](const QPoint &p) {
                                 if (window)
                                     window->setOuterPosition(p);
                             },
                             this);
}

void NudgeController::send()
{
    // Only one nudge is in flight at a time, and nothing is sent without a conversation id or a
    // conversation store.
    if (m_pending || !m_chat || m_chat->conversationId().isEmpty() || !m_chat->conversations())
        return;
    Conversations *conversations = m_chat->conversations();
    client::ApiClient *api = conversations->api();
    if (!api)
        return;
    const QString conversationId = m_chat->conversationId();
    m_pending = true;
    emit pendingChanged();
    // The id is percent-encoded, so "a b" becomes "a%20b" in the path.
    const QString path = QStringLiteral("/api/conversations/%1/nudge")
                             .arg(QString::fromUtf8(QUrl::toPercentEncoding(conversationId)));
    // The reply may arrive after the controller or the store is destroyed; both are checked before
    // use.
    QPointer<NudgeController> self(this);
    QPointer<Conversations> owner(conversations);
    api->apiPost(path, QJsonObject())
        .then(this, [self, owner, conversationId](const client::ApiResponse &r) {
            if (!self)
                return;
            self->m_pending = false;
            emit self->pendingChanged();
            // An unsuccessful nudge plays nothing; the window says why for a moment.
            if (!r.isGood() || !r.dataObject().value(QLatin1String("message")).isObject()) {
                const QString why = r.errorOr(QStringLiteral("Failed to send nudge"));
                qCDebug(lcWinks).noquote() << "Nudge not sent:" << why;
                self->setNotice(why);
                return;
            }
            self->setNotice({});
            if (self->m_playSound)
                self->m_playSound();
            if (owner)
                owner->cache()->invalidateQueries(Conversations::messagesPrefix(conversationId));
            emit self->sent();
        });
}

void NudgeController::setNotice(const QString &notice)
{
    // The timer restarts even when the same text repeats, so a repeated failure stays visible for
    // another 5 seconds.
    if (!notice.isEmpty())
        m_noticeTimer.start();
    if (notice == m_notice)
        return;
    m_notice = notice;
    emit noticeChanged();
}

void NudgeController::onNudgeReceived(const QString &conversationId, const QString &)
{
    // An empty id never matches, even while the window has no conversation yet.
    if (!m_chat || conversationId.isEmpty() || conversationId != m_chat->conversationId())
        return;
    if (m_shaker)
        m_shaker->start();
}

} // namespace tolvan::chat
