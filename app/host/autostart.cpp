// SPDX-License-Identifier: GPL-3.0-or-later
#include "autostart.h"

#include "appconfig.h"
#include "fileio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace tolvan::host::autostart {

namespace {

QString bundleId()
{
    return QString::fromLatin1(AppConfig::bundleIdentifier);
}

/// One Exec argument, quoted as desktop entries require and escaped for the entry's string type.
QString quoteExecArgument(const QString &arg)
{
    QString quoted;
    for (const QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // String-level escapes: a backslash is written twice; "%" would start a field code.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    return quoted;
}

QString xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

QString launchAgentText(const QString &executable)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n<dict>\n"
                          "  <key>Label</key>\n  <string>%1</string>\n"
                          "  <key>ProgramArguments</key>\n  <array>\n"
                          "    <string>%2</string>\n    <string>--minimized</string>\n  </array>\n"
                          "  <key>RunAtLoad</key>\n  <true/>\n"
                          "</dict>\n</plist>\n")
        .arg(xmlEscaped(bundleId()), xmlEscaped(executable));
}

QString desktopEntryText(const QString &executable)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.0\n"
                          "Name=%1\n"
                          "Comment=Starts %1 at login\n"
                          "Exec=%2 --minimized\n"
                          "Terminal=false\n"
                          "StartupNotify=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(QString::fromLatin1(AppConfig::productName), quoteExecArgument(executable));
}

QString entryPath()
{
#ifdef Q_OS_MACOS
    return QDir::homePath() + QStringLiteral("/Library/LaunchAgents/") + bundleId() + QStringLiteral(".plist");
#else
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/") + bundleId() + QStringLiteral(".desktop");
#endif
}

Result<QByteArray> entryText(const QString &executable)
{
    if (executable.isEmpty())
        return fail(QStringLiteral("the executable's path is unknown"));
    if (executable.contains(QLatin1Char('\n')) || executable.contains(QLatin1Char('\r')))
        return fail(QStringLiteral("the executable's path holds a line break"));
#ifdef Q_OS_MACOS
    return launchAgentText(executable).toUtf8();
#else
    return desktopEntryText(executable).toUtf8();
#endif
}

Status enable(const QString &executable)
{
    TOLVAN_TRY(text, entryText(executable));
    const QString path = entryPath();
    TOLVAN_TRY(made, [&]() -> Result<bool> {
        if (auto r = fileio::createDirectories(QFileInfo(path).absolutePath()); !r)
            return Error{r.error()};
        return true;
    }());
    Q_UNUSED(made);
    return fileio::writeAtomically(path, text);
}

Status disable()
{
    const QString path = entryPath();
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        return fail(fileio::osErrorText(errno));
    return {};
}

} // namespace tolvan::host::autostart
