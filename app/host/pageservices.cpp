// SPDX-License-Identifier: GPL-3.0-or-later
#include "pageservices.h"

#include "hostapp.h"
#include "recorder.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

namespace tolvan::host {

// Gives a page the desktop services it may call directly: the OS name, the home folder, a folder
// picker, opening links and files, deciding which link clicks leave the app, and starting and
// stopping the host's recorder. Links reach the desktop only when their scheme is http, https,
// mailto or tel, whether they are opened directly or through interceptLinkClick. The recording
// calls go through the HostApp given at construction and report failure as text: startRecording
// answers an empty string on success, and stopRecording answers a map holding either "path" or
// "error".
PageServices::PageServices(HostApp *host, QObject *parent) : QObject(parent), m_host(host) {}

QString PageServices::osName()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

QString PageServices::homeDirectory() const
{
    return QDir::homePath();
}

QString PageServices::pickFolder(const QString &title) const
{
    // With no parent window the dialog belongs to no page. An empty result means the user
    // cancelled.
    return QFileDialog::getExistingDirectory(nullptr, title, QDir::homePath(), QFileDialog::ShowDirsOnly);
}

bool PageServices::isExternalLink(const QUrl &url)
{
    static const QStringList schemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                     QStringLiteral("tel")};
    // The scheme is compared in lower case, so "HTTPS:" counts. Any scheme outside the four, such
    // as file, is refused.
    return url.isValid() && schemes.contains(url.scheme().toLower());
}

bool PageServices::openUrl(const QString &url) const
{
    // StrictMode makes a malformed URL invalid, and isExternalLink refuses invalid URLs.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!isExternalLink(parsed))
        return false;
    return QDesktopServices::openUrl(parsed);
}

bool PageServices::openPath(const QString &path) const
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return false;
    // A relative path is made absolute against the current directory before it becomes a file URL.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}

bool PageServices::hasProgramFor(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return true;
#if defined(Q_OS_LINUX)
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    // Without xdg-mime there is no way to ask, so the answer is true; the same holds when the
    // query takes longer than 3 s.
    if (xdgMime.isEmpty())
        return true;
    const QString type = QMimeDatabase().mimeTypeForFile(info).name();
    QProcess query;
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), type});
    if (!query.waitForFinished(3000)) {
        query.kill();
        return true;
    }
    // Only a clean run that prints nothing means there is no default program. For example, exit
    // code 0 with empty output gives false, while a failed run gives true.
    return query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0 ||
           !query.readAllStandardOutput().trimmed().isEmpty();
#else
    return true;
#endif
}

bool PageServices::shouldInterceptLink(const QUrl &url, const QString &target, Qt::KeyboardModifiers modifiers)
{
    // Command and Option on macOS arrive as Control and Alt/Meta in Qt's naming.
#ifdef Q_OS_MACOS
    const bool commandOrOption = modifiers & (Qt::ControlModifier | Qt::AltModifier);
    const bool newWindowKeys = modifiers & (Qt::MetaModifier | Qt::ShiftModifier);
#else
    const bool commandOrOption = modifiers & (Qt::MetaModifier | Qt::AltModifier);
    const bool newWindowKeys = modifiers & (Qt::ControlModifier | Qt::ShiftModifier);
#endif
    // Clicks with Command or Option (Meta or Alt elsewhere) are left to the page. Otherwise a link
    // is taken only when it targets _blank or is clicked with the new-window keys, and only for an
    // external scheme. For example, a plain click on an https link with target "" returns false.
    if (commandOrOption)
        return false;
    if (target != QLatin1String("_blank") && !newWindowKeys)
        return false;
    return isExternalLink(url);
}

bool PageServices::interceptLinkClick(const QString &url, const QString &target, int modifiers) const
{
    const QUrl parsed(url, QUrl::StrictMode);
    // The modifiers arrive as an int from QML and are read back as Qt's flag set.
    if (!shouldInterceptLink(parsed, target, Qt::KeyboardModifiers(modifiers)))
        return false;
    // openUrl's result is not checked, so true means the click was taken, not that a program
    // opened the link.
    QDesktopServices::openUrl(parsed);
    return true;
}

QString PageServices::startRecording()
{
    if (!m_host)
        return QStringLiteral("Failed to start recording: the host is gone");
    auto recorder = m_host->recorder();
    // The failed Result's error text is passed to the page unchanged.
    if (!recorder)
        return recorder.error();
    const Status started = recorder.value()->start();
    return started ? QString() : started.error();
}

QVariantMap PageServices::stopRecording()
{
    if (!m_host)
        return {{QStringLiteral("error"), QStringLiteral("Failed to stop recording: the host is gone")}};
    auto recorder = m_host->recorder();
    if (!recorder)
        return {{QStringLiteral("error"), recorder.error()}};
    auto path = recorder.value()->stop();
    if (!path)
        return {{QStringLiteral("error"), path.error()}};
    return {{QStringLiteral("path"), path.value()}};
}

} // namespace tolvan::host
