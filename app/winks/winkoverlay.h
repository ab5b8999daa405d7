// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "chatwindow.h" // a property type: the type registrations need the whole class
#include "winkstore.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace tolvan::chat {


/// Plays a chat window's winks over the window, one at a time: every inserted wink row of the
/// conversation (this user's own too) goes into the window's `WinkStore`; the current wink stays
/// for `displayMs` counted from the moment its picture has loaded, a picture that fails to load
/// is skipped at once. Each wink gets its own `serial`, so the view loads and times it afresh even
/// when its address equals the previous one's. Winks make no sound.
class WinkOverlay : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvan::chat::ChatWindow *chat READ chat WRITE setChat NOTIFY chatChanged)
    Q_PROPERTY(bool active READ active NOTIFY winkChanged)
    Q_PROPERTY(QString source READ source NOTIFY winkChanged)
    Q_PROPERTY(QString winkType READ winkType NOTIFY winkChanged)
    Q_PROPERTY(int serial READ serial NOTIFY winkChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY winkChanged)
public:
    static constexpr int kDisplayMs = 5000;

    explicit WinkOverlay(QObject *parent = nullptr);

    ChatWindow *chat() const { return m_chat; }
    /// Follows that window's new rows and resolves service paths against its service.
    void setChat(ChatWindow *chat);
    /// The service address that picture paths ("/media/…") are relative to (set from the chat).
    void setMediaBase(const QString &base) { m_mediaBase = base; }
    void setDisplayMs(int ms) { m_timer.setInterval(ms); }

    WinkStore *store() const { return m_store; }
    bool active() const { return m_store->currentWink().has_value(); }
    /// The current picture's loadable address (empty when idle).
    QString source() const;
    QString winkType() const;
    int serial() const { return m_serial; }
    bool loaded() const { return m_loaded; }
    bool timing() const { return m_timer.isActive(); }

    /// The wink of an inserted `messages` row (column form): only `wink` rows whose `winkUrl` is
    /// a service path or an http(s) address.
    static std::optional<Wink> winkFromRow(const QJsonObject &row);
    /// Queues the row's wink, if it is one.
    void addRow(const QJsonObject &row);

    /// The view reports its picture for wink `serial`; reports about an earlier wink are ignored.
    Q_INVOKABLE void pictureLoaded(int serial);
    Q_INVOKABLE void pictureFailed(int serial);

signals:
    void chatChanged();
    /// Another wink is current (or none): the view drops its picture and loads the new one.
    void winkChanged();

private:
    void onCurrentChanged();

    QPointer<ChatWindow> m_chat;
    WinkStore *m_store = nullptr;
    QTimer m_timer;
    QString m_mediaBase;
    int m_serial = 0;
    bool m_loaded = false;
};

/// The address to load for a wink picture: service paths resolved against `base`, http(s)
/// addresses as they are, anything else empty.
QString loadableMediaUrl(const QString &url, const QString &base);

} // namespace tolvan::chat
