// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

namespace tolvan::host {

class HostApp;

/// The desktop services a page uses directly, without a host command: the operating-system name,
/// the home directory, the folder picker, the opener for addresses and folders, external links,
/// and the microphone recorder. One per page (reached as `page.services`); the recorder behind it
/// is shared by the process.
class PageServices : public QObject
{
    Q_OBJECT
    /// "macos" on macOS, "linux" on Linux.
    Q_PROPERTY(QString osName READ osName CONSTANT)
public:
    explicit PageServices(HostApp *host, QObject *parent = nullptr);

    static QString osName();

    Q_INVOKABLE QString homeDirectory() const;
    /// A modal folder chooser; answers the chosen folder, or an empty text when cancelled.
    Q_INVOKABLE QString pickFolder(const QString &title) const;
    /// Opens an http, https, mailto or tel address with the system; other schemes are refused.
    Q_INVOKABLE bool openUrl(const QString &url) const;
    /// Opens an existing local folder or file with the system's file manager or viewer.
    Q_INVOKABLE bool openPath(const QString &path) const;
    /// Whether the desktop has a program for the file at `path` (a folder always has one). On
    /// Linux the desktop's own answer (`xdg-mime query default` of the file's type); true where
    /// the desktop cannot be asked, so that opening is tried.
    static bool hasProgramFor(const QString &path);

    /// Whether a clicked link leaves the page for the system browser or mail/phone handler: only
    /// http, https, mailto and tel addresses do.
    static bool isExternalLink(const QUrl &url);
    /// Link interception: a primary click on a link that opens a new window (target "_blank"), or
    /// any link clicked with Control or Shift held, without Command/Option, opens externally.
    /// Answers whether the click was taken over (and the link opened by the system).
    Q_INVOKABLE bool interceptLinkClick(const QString &url, const QString &target = QStringLiteral("_blank"),
                                        int modifiers = 0) const;
    static bool shouldInterceptLink(const QUrl &url, const QString &target, Qt::KeyboardModifiers modifiers);

    /// Starts recording from the default microphone; answers an empty text or the error.
    Q_INVOKABLE QString startRecording();
    /// Stops recording; answers {"path": the WAV file} or {"error": text}.
    Q_INVOKABLE QVariantMap stopRecording();

private:
    QPointer<HostApp> m_host;
};

} // namespace tolvan::host
