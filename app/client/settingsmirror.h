// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"
#include "settings.h"

#include <functional>
#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <QVariantMap>

namespace tolvan::host {
class HostCalls;
class PageContext;
}

namespace tolvan::client {

class SettingsMirror;

/// QML view of the notification group; redrawn through `changed` whenever the group changes.
class NotificationSettingsGroup : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the settings mirror")
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool soundEnabled READ soundEnabled NOTIFY changed)
    Q_PROPERTY(int soundVolume READ soundVolume NOTIFY changed)
    Q_PROPERTY(bool desktopAlerts READ desktopAlerts NOTIFY changed)
public:
    explicit NotificationSettingsGroup(SettingsMirror *mirror);
    bool enabled() const;
    bool soundEnabled() const;
    int soundVolume() const;
    bool desktopAlerts() const;
    /// Merges the changed fields and sends the whole group to the host.
    Q_INVOKABLE void update(const QVariantMap &changed);
signals:
    void changed();

private:
    SettingsMirror *m_mirror;
};

class StartupSettingsGroup : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the settings mirror")
    Q_PROPERTY(bool autoLaunch READ autoLaunch NOTIFY changed)
    Q_PROPERTY(bool startMinimized READ startMinimized NOTIFY changed)
public:
    explicit StartupSettingsGroup(SettingsMirror *mirror);
    bool autoLaunch() const;
    bool startMinimized() const;
    Q_INVOKABLE void update(const QVariantMap &changed);
signals:
    void changed();

private:
    SettingsMirror *m_mirror;
};

class FileSettingsGroup : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the settings mirror")
    Q_PROPERTY(QString downloadLocation READ downloadLocation NOTIFY changed)
    Q_PROPERTY(QStringList autoAcceptFrom READ autoAcceptFrom NOTIFY changed)
public:
    explicit FileSettingsGroup(SettingsMirror *mirror);
    QString downloadLocation() const;
    QStringList autoAcceptFrom() const;
    Q_INVOKABLE void update(const QVariantMap &changed);
signals:
    void changed();

private:
    SettingsMirror *m_mirror;
};

/// This window's copy of the host's settings. Starts with the built-in defaults, is loaded with
/// `loadSettings` and then follows the host's "settings-changed" and "settings-reset" events.
/// The change operations merge into the mirror first (views show the change at once) and then ask
/// the host; a failing host command is logged and the mirror is not rolled back: the host's next
/// event brings it to the stored state.
class SettingsMirror : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the window's client core")
    Q_PROPERTY(
        tolvan::client::NotificationSettingsGroup *notifications READ notificationsGroup CONSTANT)
    Q_PROPERTY(tolvan::client::StartupSettingsGroup *startup READ startupGroup CONSTANT)
    Q_PROPERTY(tolvan::client::FileSettingsGroup *files READ filesGroup CONSTANT)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged)
public:
    explicit SettingsMirror(host::PageContext *page, QObject *parent = nullptr);

    const host::AppSettings &settings() const { return m_settings; }
    const host::NotificationSettings &notifications() const { return m_settings.notifications; }
    const host::StartupSettings &startup() const { return m_settings.startup; }
    const host::FileSettings &files() const { return m_settings.files; }
    /// True once `get_settings` answered and the listeners are installed.
    bool isLoaded() const { return m_loaded; }

    NotificationSettingsGroup *notificationsGroup() { return &m_notificationsGroup; }
    StartupSettingsGroup *startupGroup() { return &m_startupGroup; }
    FileSettingsGroup *filesGroup() { return &m_filesGroup; }

    /// Loads from the host (`get_settings`) and starts following its events. On failure the
    /// mirror keeps what it has, no listener is installed, and the error is logged and returned.
    QFuture<Status> loadSettings();

    // `changed` holds only the fields to change, under their JSON names ("soundVolume"). The
    // futures finish with the host command's outcome (already logged on failure).
    QFuture<Status> updateNotificationSettings(const QJsonObject &changed);
    QFuture<Status> updateStartupSettings(const QJsonObject &changed);
    QFuture<Status> updateFileSettings(const QJsonObject &changed);
    QFuture<Status> resetSettings();

    Q_INVOKABLE void updateNotifications(const QVariantMap &changed);
    Q_INVOKABLE void updateStartup(const QVariantMap &changed);
    Q_INVOKABLE void updateFiles(const QVariantMap &changed);
    Q_INVOKABLE void reset();

signals:
    void notificationsChanged();
    void startupChanged();
    void filesChanged();
    void loadedChanged();

private:
    void setNotifications(const host::NotificationSettings &s);
    void setStartup(const host::StartupSettings &s);
    void setFiles(const host::FileSettings &s);
    void setAll(const host::AppSettings &s);
    /// Makes one write to the host through `call`, counted as in flight until it is answered.
    QFuture<Status> send(const std::function<QFuture<Status>(host::HostCalls &)> &call,
                         const QString &failureText);

    QPointer<host::PageContext> m_page;
    host::AppSettings m_settings;
    bool m_loaded = false;
    bool m_listening = false;
    // Writes of this mirror the host has not answered yet. The host tells every page each stored
    // group, this one included; while its own writes are under way those notices are older than
    // what the mirror already shows, and applying them would flip the values back and forth.
    int m_writesInFlight = 0;
    NotificationSettingsGroup m_notificationsGroup;
    StartupSettingsGroup m_startupGroup;
    FileSettingsGroup m_filesGroup;
};

} // namespace tolvan::client
