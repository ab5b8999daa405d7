// SPDX-License-Identifier: GPL-3.0-or-later
#include "autostart.h"

#include "appconfig.h"
#include "fileio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

#include <cerrno>
#include <unistd.h>

namespace tolvan::host::autostart {

namespace {

// The bundle identifier names the default profile's entry and is the prefix of every other
// profile's entry name.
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
    // Doubling runs after quoting, so it doubles the backslashes added above and those in the
    // argument, but never touches the surrounding quotes. A literal 100% becomes 100%% so that it
    // is not read as a field code.
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    return quoted;
}

QString xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

/// The entry's name: the bundle identifier, and the profile (percent-encoded, so that any
/// profile name makes one file name) for a profile other than the default.
QString entryName(const std::optional<QString> &profile)
{
    // Example: profile "my work" gives <bundle id>.profile-my%20work. A '/' in the profile becomes
    // %2F, so the name stays one file in one directory. The empty profile gives <bundle
    // id>.profile-, which still differs from the default entry's name.
    if (!profile)
        return bundleId();
    return bundleId() + QStringLiteral(".profile-") +
           QString::fromLatin1(QUrl::toPercentEncoding(*profile));
}

QString launchAgentText(const Entry &entry)
{
    QString arguments;
    // ProgramArguments holds the executable, then "--minimized", then the entry's arguments. Each
    // is XML-escaped so that <, & or quotes in a path cannot break the property list.
    for (const QString &a : QStringList{entry.executable, QStringLiteral("--minimized")} + entry.arguments)
        arguments += QStringLiteral("    <string>%1</string>\n").arg(xmlEscaped(a));
    // The profile reaches the started process through the agent's environment rather than as an
    // argument. Without a profile, no EnvironmentVariables key is written at all.
    const QString environment =
        entry.profile ? QStringLiteral("  <key>EnvironmentVariables</key>\n  <dict>\n"
                                       "    <key>MESSENGER_PROFILE</key>\n    <string>%1</string>\n"
                                       "  </dict>\n")
                            .arg(xmlEscaped(*entry.profile))
                      : QString();
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n<dict>\n"
                          "  <key>Label</key>\n  <string>%1</string>\n"
                          "  <key>ProgramArguments</key>\n  <array>\n%2  </array>\n%3"
                          "  <key>RunAtLoad</key>\n  <true/>\n"
                          "</dict>\n</plist>\n")
        .arg(xmlEscaped(entryName(entry.profile)), arguments, environment);
}

QString desktopEntryText(const Entry &entry)
{
    QStringList exec;
    // With a profile, env sets MESSENGER_PROFILE before the executable runs. The whole NAME=value
    // is one quoted argument, so spaces in the profile stay inside it.
    if (entry.profile)
        exec << QStringLiteral("env")
             << quoteExecArgument(QStringLiteral("MESSENGER_PROFILE=") + *entry.profile);
    // --minimized is written bare because it holds no character that needs quoting.
    exec << quoteExecArgument(entry.executable) << QStringLiteral("--minimized");
    for (const QString &a : entry.arguments)
        exec << quoteExecArgument(a);
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.0\n"
                          "Name=%1\n"
                          "Comment=Starts %1 at login\n"
                          "Exec=%2\n"
                          "Terminal=false\n"
                          "StartupNotify=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(QString::fromLatin1(AppConfig::productName), exec.join(QLatin1Char(' ')));
}

QString launchAgentText(const QString &executable)
{
    return launchAgentText(Entry{executable, {}, std::nullopt});
}

QString desktopEntryText(const QString &executable)
{
    return desktopEntryText(Entry{executable, {}, std::nullopt});
}

QString entryPath(const std::optional<QString> &profile)
{
#ifdef Q_OS_MACOS
    return QDir::homePath() + QStringLiteral("/Library/LaunchAgents/") + entryName(profile) +
           QStringLiteral(".plist");
#else
    // An unset, empty or relative XDG_CONFIG_HOME falls back to ~/.config. For example,
    // XDG_CONFIG_HOME=conf gives ~/.config/autostart/<name>.desktop.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/") + entryName(profile) + QStringLiteral(".desktop");
#endif
}

Result<QByteArray> entryText(const Entry &entry)
{
    // Validation comes before any text is built, and the same checks apply on both platforms. A
    // line break would end a desktop entry's Exec line early and let the rest be read as a new
    // key.
    if (entry.executable.isEmpty())
        return fail(QStringLiteral("the executable's path is unknown"));
    const auto hasLineBreak = [](const QString &text) {
        return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    };
    if (hasLineBreak(entry.executable))
        return fail(QStringLiteral("the executable's path holds a line break"));
    if ((entry.profile && hasLineBreak(*entry.profile)) ||
        std::any_of(entry.arguments.cbegin(), entry.arguments.cend(), hasLineBreak))
        return fail(QStringLiteral("the profile or an argument holds a line break"));
#ifdef Q_OS_MACOS
    return launchAgentText(entry).toUtf8();
#else
    return desktopEntryText(entry).toUtf8();
#endif
}

Result<QByteArray> entryText(const QString &executable)
{
    return entryText(Entry{executable, {}, std::nullopt});
}

Status enable(const Entry &entry)
{
    TOLVAN_TRY(text, entryText(entry));
    const QString path = entryPath(entry.profile);
    // The parent directory (LaunchAgents or autostart) may not exist yet, so it is created first
    // and its error is returned unchanged.
    TOLVAN_TRY(made, [&]() -> Result<bool> {
        if (auto r = fileio::createDirectories(QFileInfo(path).absolutePath()); !r)
            return Error{r.error()};
        return true;
    }());
    Q_UNUSED(made);
    // Calling enable again rewrites the entry with the current executable, arguments and profile.
    return fileio::writeAtomically(path, text);
}

Status enable(const QString &executable)
{
    return enable(Entry{executable, {}, std::nullopt});
}

Status disable(const std::optional<QString> &profile)
{
    const QString path = entryPath(profile);
    // ENOENT counts as success, so disabling an entry that was never written, or disabling twice,
    // returns no error. Any other errno is returned as its text.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        return fail(fileio::osErrorText(errno));
    return {};
}

} // namespace tolvan::host::autostart
