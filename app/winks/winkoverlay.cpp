// SPDX-License-Identifier: GPL-3.0-or-later
#include "winkoverlay.h"

#include "apiclient.h"
#include "chatwindow.h"
#include "clientcore.h"
#include "winklog.h"

#include <QJsonDocument>
#include <QUrl>

namespace tolvan::chat {

QString loadableMediaUrl(const QString &url, const QString &base)
{
    // Addresses longer than 2048 characters are rejected before any parsing.
    if (url.size() > 2048)
        return {};
    if (url.startsWith(QLatin1Char('/')) && !url.startsWith(QLatin1String("//")))
        return base.isEmpty() ? QString() : base + url;
    const QUrl parsed(url, QUrl::StrictMode);
    // Other addresses must parse strictly, name a host and use http or https; they are returned
    // unchanged.
    if (parsed.isValid() && !parsed.host().isEmpty() &&
        (parsed.scheme() == QLatin1String("https") || parsed.scheme() == QLatin1String("http")))
        return url;
    return {};
}

WinkOverlay::WinkOverlay(QObject *parent) : QObject(parent), m_store(new WinkStore(this))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDisplayMs);
    // When the display time runs out, the store moves to the next wink, which comes back here
    // through onCurrentChanged.
    connect(&m_timer, &QTimer::timeout, m_store, &WinkStore::removeCurrentWink);
    connect(m_store, &WinkStore::currentWinkChanged, this, &WinkOverlay::onCurrentChanged);
}

void WinkOverlay::setChat(ChatWindow *chat)
{
    if (m_chat == chat)
        return;
    // This drops every connection from the old chat to this overlay, including the
    // conversationChanged lambda made below.
    if (m_chat)
        disconnect(m_chat, nullptr, this, nullptr);
    m_chat = chat;
    if (chat) {
        connect(chat, &ChatWindow::messageInserted, this, &WinkOverlay::addRow);
        const auto updateBase = [this] {
            if (m_chat && m_chat->core())
                m_mediaBase = m_chat->core()->api()->baseUrl();
        };
        connect(chat, &ChatWindow::conversationChanged, this, updateBase);
        // The lambda also runs once now, so the base is set even when the chat already has its
        // service.
        updateBase();
    }
    emit chatChanged();
}

std::optional<Wink> WinkOverlay::winkFromRow(const QJsonObject &row)
{
    if (row.value(QLatin1String("message_type")).toString() != QLatin1String("wink"))
        return std::nullopt;
    QJsonValue metadata = row.value(QLatin1String("metadata"));
    if (metadata.isString()) // stored as JSON text by some engines
        metadata = QJsonDocument::fromJson(metadata.toString().toUtf8()).object();
    const QJsonObject meta = metadata.toObject();
    const QString url = meta.value(QLatin1String("winkUrl")).toString();
    // The fixed base here only lets service paths pass this test; the chat's own base is applied
    // later by source().
    if (url.isEmpty() || loadableMediaUrl(url, QStringLiteral("http://service")).isEmpty())
        return std::nullopt;
    Wink wink;
    wink.id = row.value(QLatin1String("id")).toString();
    wink.url = url;
    const QString type = meta.value(QLatin1String("winkType")).toString();
    // A row without winkType keeps the default type from Wink.
    if (!type.isEmpty())
        wink.type = type;
    return wink;
}

void WinkOverlay::addRow(const QJsonObject &row)
{
    if (const auto wink = winkFromRow(row))
        m_store->addWink(*wink);
}

QString WinkOverlay::source() const
{
    const auto &current = m_store->currentWink();
    return current ? loadableMediaUrl(current->url, m_mediaBase) : QString();
}

QString WinkOverlay::winkType() const
{
    const auto &current = m_store->currentWink();
    return current ? current->type : QString();
}

void WinkOverlay::onCurrentChanged()
{
    m_timer.stop();
    // Raising the serial makes the view load afresh even when the next address is the same, and it
    // turns any late report about the previous wink into a stale one.
    ++m_serial;
    m_loaded = false;
    emit winkChanged();
    // A wink whose address cannot be loaded here is skipped like a failed picture.
    if (active() && source().isEmpty())
        pictureFailed(m_serial);
}

void WinkOverlay::pictureLoaded(int serial)
{
    // Only the first load report for the current serial starts the timer; repeats and stale
    // serials are ignored.
    if (serial != m_serial || !active() || m_loaded)
        return;
    m_loaded = true;
    // The display time counts from the load, not from the moment the wink became current.
    m_timer.start();
    emit winkChanged();
}

void WinkOverlay::pictureFailed(int serial)
{
    if (serial != m_serial || !active())
        return;
    qCDebug(lcWinks).noquote() << "Skipping a wink whose picture did not load:" << source();
    // Removing emits currentWinkChanged, so onCurrentChanged runs for the next wink before this
    // call returns.
    m_store->removeCurrentWink();
}

} // namespace tolvan::chat
