// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dialogcontroller.h"
#include "result.h"

#include <functional>
#include <optional>
#include <QVariantList>

namespace tolvan::client {
class Query;
class SettingsMirror;
} // namespace tolvan::client

namespace tolvan::windows {

class Profile;

/// The Options window (`options`): the host's settings on five pages, bound to the process's
/// settings mirror (a change goes to the host at once and every window follows), and the user's
/// display name and personal message, which wait for "OK".
///
/// Start at login: while the General page is shown, the host's entry is kept in step with
/// `startup.autoLaunch` (once when the page shows, again whenever the setting changes), but only
/// with values loaded from the host, never the mirror's built-in defaults.
///
/// "OK" saves the profile fields, trimmed, the display name falling back to the username; it
/// closes the window once the service accepts, and shows the refusal otherwise. "Cancel" only
/// closes: settings stay changed, unsaved fields are dropped. "Reset Defaults" asks first, then
/// resets every setting (not the profile fields).
class OptionsWindow : public DialogController
{
    Q_OBJECT
    QML_ELEMENT
    /// [{label, key}] in list order.
    Q_PROPERTY(QVariantList pages READ pages CONSTANT)
    Q_PROPERTY(QString currentPage READ currentPage WRITE selectPage NOTIFY currentPageChanged)
    Q_PROPERTY(tolvan::client::SettingsMirror *settings READ settings NOTIFY settingsChanged)
    Q_PROPERTY(
        QString displayName READ displayName WRITE setDisplayName NOTIFY profileFieldsChanged)
    Q_PROPERTY(QString personalMessage READ personalMessage WRITE setPersonalMessage NOTIFY
                   profileFieldsChanged)
    Q_PROPERTY(int maxDisplayNameLength READ maxDisplayNameLength CONSTANT)
    Q_PROPERTY(int maxPersonalMessageLength READ maxPersonalMessageLength CONSTANT)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY stateChanged)
    Q_PROPERTY(bool resetting READ resetting NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString okText READ okText NOTIFY stateChanged)
    Q_PROPERTY(QString resetText READ resetText NOTIFY stateChanged)
    Q_PROPERTY(
        QString shownDownloadLocation READ shownDownloadLocation NOTIFY downloadLocationChanged)
    Q_PROPERTY(bool openFolderEnabled READ openFolderEnabled NOTIFY downloadLocationChanged)
public:
    static constexpr int kMaxDisplayNameLength = 50;
    static constexpr int kMaxPersonalMessageLength = 150;
    static QString defaultDownloadsText() { return QStringLiteral("Default Downloads folder"); }
    static QString resetQuestion()
    {
        return QStringLiteral(
            "Are you sure you want to reset all settings to their default values?");
    }

    /// Where the window asks the desktop: the home directory, the folder chooser (a path or
    /// nothing), the opener of folders, and the yes/no question before a reset. The defaults ask
    /// the system; tests put in their own.
    struct Desktop
    {
        std::function<Result<QString>()> homeDirectory;
        std::function<QString(const QString &title)> chooseFolder;
        std::function<Status(const QString &path)> openFolder;
        std::function<bool(const QString &question)> confirm;
    };

    explicit OptionsWindow(QObject *parent = nullptr);
    ~OptionsWindow() override;

    QVariantList pages() const;
    QString currentPage() const { return m_page; }
    /// Shows a page by its key; unknown keys change nothing.
    void selectPage(const QString &key);
    client::SettingsMirror *settings() const;

    QString displayName() const { return m_displayName; }
    void setDisplayName(const QString &text);
    QString personalMessage() const { return m_personalMessage; }
    void setPersonalMessage(const QString &text);
    int maxDisplayNameLength() const { return kMaxDisplayNameLength; }
    int maxPersonalMessageLength() const { return kMaxPersonalMessageLength; }

    QString error() const { return m_error; }
    bool saving() const { return m_saving; }
    bool resetting() const { return m_resetting; }
    bool busy() const { return m_saving || m_resetting; }
    QString okText() const { return m_saving ? QStringLiteral("Saving...") : QStringLiteral("OK"); }
    QString resetText() const
    {
        return m_resetting ? QStringLiteral("Resetting...") : QStringLiteral("Reset Defaults");
    }

    QString shownDownloadLocation() const { return m_shownLocation; }
    bool openFolderEnabled() const;

    /// What the shown location is for a stored location and the home directory lookup.
    static QString shownLocationFor(const QString &stored, const Result<QString> &home);

    void setDesktop(Desktop desktop);

    /// A sound preview entry: plays that sound type while sounds are on; nothing otherwise.
    Q_INVOKABLE void previewSound(const QString &soundType);
    Q_INVOKABLE void browseDownloadLocation();
    Q_INVOKABLE void openDownloadFolder();
    Q_INVOKABLE void ok();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void resetDefaults();

signals:
    void currentPageChanged();
    void settingsChanged();
    void profileFieldsChanged();
    void stateChanged();
    void downloadLocationChanged();

protected:
    void started() override;

private:
    void onUser();
    void onStartupSettings();
    void syncAutoLaunch();
    void updateShownLocation();
    QString username() const;

    Desktop m_desktop;
    Profile *m_profile = nullptr;
    client::Query *m_user = nullptr;
    QString m_page = QStringLiteral("general");
    QString m_displayName;
    QString m_personalMessage;
    QString m_error;
    bool m_saving = false;
    bool m_resetting = false;
    QString m_shownLocation;
    bool m_lastAutoLaunch = false;
    std::optional<std::pair<QString, QString>> m_filledFrom;
};

} // namespace tolvan::windows
