// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <QColor>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>

namespace tolvan::client {
class ClientCore;
class Query;
class WindowLauncher;
} // namespace tolvan::client

namespace tolvan::windows {

class ProfileSubscription;

/// The signed-in user as the main screen's header shows them, and the status menu's actions.
///
/// The shown status starts as the cached user's `presenceStatus` ("online" when absent) and
/// follows the cached user whenever that changes to a different value. Choosing a status sends it
/// through the window's presence; the shown status becomes the chosen one whether or not the
/// service accepts it, a success marks the cached user stale, and a failure is logged.
///
/// The header keeps the profile subscription while it lives (it lives with the signed-in screen),
/// so changes of the user's own record made anywhere show at once.
class UserHeader : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvan::client::ClientCore *core READ core WRITE setCore NOTIFY coreChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY userChanged)
    Q_PROPERTY(QString personalMessage READ personalMessage NOTIFY userChanged)
    /// The personal message, or the hint shown in its place.
    Q_PROPERTY(QString personalMessageText READ personalMessageText NOTIFY userChanged)
    Q_PROPERTY(QString pictureUrl READ pictureUrl NOTIFY userChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY statusChanged)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY statusChanged)
    /// The menu's statuses: [{value, label, dot}].
    Q_PROPERTY(QVariantList statuses READ statuses CONSTANT)
    /// Whether the application has the window that "Change display picture..." opens.
    Q_PROPERTY(bool displayPictureAvailable READ displayPictureAvailable CONSTANT)
    /// Whether the application has the Options window ("Options", "Change display name...").
    Q_PROPERTY(bool optionsAvailable READ optionsAvailable CONSTANT)
public:
    explicit UserHeader(QObject *parent = nullptr);
    ~UserHeader() override;

    client::ClientCore *core() const { return m_core; }
    void setCore(client::ClientCore *core);

    QString displayName() const;
    QString personalMessage() const;
    QString personalMessageText() const;
    QString pictureUrl() const;
    QString status() const { return m_status; }
    QString statusLabel() const;
    QColor statusColor() const;
    QVariantList statuses() const;
    bool displayPictureAvailable() const;
    bool optionsAvailable() const;

    Q_INVOKABLE void chooseStatus(const QString &status);
    Q_INVOKABLE void openDisplayPicture();
    /// "Change display name..." and "Options": the Options window on its profile page.
    Q_INVOKABLE void openOptions();

signals:
    void coreChanged();
    void userChanged();
    void statusChanged();
    /// A message toast was clicked: the screen shows the contacts and opens that sender's chat.
    void chatNotificationClicked(const QString &senderId);

private:
    void onUser();
    void refreshStatus();
    void setStatus(const QString &status);

    QPointer<client::ClientCore> m_core;
    QMetaObject::Connection m_toastClicks;
    client::Query *m_user = nullptr;
    std::unique_ptr<client::WindowLauncher> m_launcher;
    std::unique_ptr<ProfileSubscription> m_subscription;
    QJsonObject userObject() const;
    QString m_status = QStringLiteral("online");
    QString m_lastCachedStatus;
};

} // namespace tolvan::windows
