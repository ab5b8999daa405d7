// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktopservices.h"

#include "autostart.h"
#include "datadir.h"
#include "fileio.h"
#include "hostcommands.h"
#include "launchoptions.h"
#include "notifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tolvan::host {

Q_LOGGING_CATEGORY(lcDesktop, "tolvan.host.desktop")

namespace {

void printLine(std::FILE *stream, const QString &line)
{
    // Flushing after each line makes the message visible at once, even when stdout or stderr is a
    // fully buffered pipe.
    std::fprintf(stream, "%s\n", qUtf8Printable(line));
    std::fflush(stream);
}

QJsonValue null()
{
    return QJsonValue(QJsonValue::Null);
}

} // namespace

DesktopEnvironment DesktopEnvironment::system()
{
    DesktopEnvironment env;
    // Each function asks the platform at call time, so a changed folder or environment variable is
    // seen on the next call rather than fixed when system() ran.
    env.downloadsDirectory = []() -> Result<QString> {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (dir.isEmpty())
            return fail(QStringLiteral("the platform has no downloads folder"));
        return dir;
    };
    env.executablePath = [] { return QCoreApplication::applicationFilePath(); };
    env.profile = [] {
        // The variable's bytes are passed only when it is set, which keeps unset and set-but-empty
        // distinct: empty is the empty profile, unset is the default one.
        return profileFromEnvironment(qEnvironmentVariableIsSet("MESSENGER_PROFILE")
                                          ? std::optional(qgetenv("MESSENGER_PROFILE"))
                                          : std::nullopt);
    };
    env.launchArguments = [] {
        QStringList arguments;
        const LaunchOptions &options = launchOptions();
        // A service given on the command line wins over TOLVAN_SERVICE_URL; with neither, no
        // --service argument is written.
        if (options.service)
            arguments << QStringLiteral("--service=") + *options.service;
        else if (qEnvironmentVariableIsSet("TOLVAN_SERVICE_URL"))
            arguments << QStringLiteral("--service=") + qEnvironmentVariable("TOLVAN_SERVICE_URL");
        // The CA file is made absolute because the later login start would resolve a relative path
        // against its own working directory.
        if (options.caFile)
            arguments << QStringLiteral("--ca-file=") + QFileInfo(*options.caFile).absoluteFilePath();
        return arguments;
    };
    return env;
}

Result<QString> soundFileFor(const QString &soundType)
{
    // Lookup is by exact, case-sensitive key, and the table is built once, on first use.
    static const QHash<QString, QString> table{
        {QStringLiteral("message"), QStringLiteral("new_mesage.mp3")},
        {QStringLiteral("nudge"), QStringLiteral("nudge.mp3")},
        {QStringLiteral("video_call"), QStringLiteral("video_call.mp3")},
        {QStringLiteral("contact_online"), QStringLiteral("contact_online.mp3")},
        // There is no separate sign-out sound.
        {QStringLiteral("contact_offline"), QStringLiteral("contact_online.mp3")},
    };
    const auto it = table.constFind(soundType);
    if (it == table.constEnd())
        return fail(QStringLiteral("Unknown sound type: ") + soundType);
    return QStringLiteral("sounds/") + it.value();
}

Result<QString> downloadFileName(const QString &filename)
{
    // section('/', -1) keeps the text after the last '/'. So "a/b.txt" gives "b.txt", while "dir/"
    // gives an empty name, which is refused. A backslash is not treated as a separator.
    const QString name = filename.section(QLatin1Char('/'), -1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return fail(QStringLiteral("Invalid file name '%1': it names no file").arg(filename));
    // A NUL is checked separately because a QString can hold it, but a file-system path cannot.
    if (name.contains(QChar(0)))
        return fail(QStringLiteral("Invalid file name '%1': it holds a NUL character").arg(filename));
    return name;
}

Status DesktopServices::playSound(const QString &soundType, double volume) const
{
    // The sound type is resolved first, so an unknown type fails before any volume handling.
    TOLVAN_TRY(soundFile, soundFileFor(soundType));
    // Volume travels as a single-precision value: 0.8 arrives as 0.800000011920929.
    float level = std::isnan(volume) ? 0.0f : std::clamp(float(volume), 0.0f, 1.0f);
    // NaN becomes 0 and other values are clamped before the widening back to double: 1.7 sends 1.0
    // and -0.2 sends 0.
    m_events.requestSound(soundFile, double(level));
    return {};
}

Status DesktopServices::setAutoLaunch(bool enabled) const
{
    // Both optional environment functions may be empty. An empty profile function means the
    // default profile, and an empty launchArguments means no extra arguments.
    const std::optional<QString> profile =
        m_environment.profile ? m_environment.profile() : std::nullopt;
    if (enabled) {
        const autostart::Entry entry{
            m_environment.executablePath(),
            m_environment.launchArguments ? m_environment.launchArguments() : QStringList(),
            profile};
        // Errors from autostart keep their text behind a prefix that names the direction, e.g.
        // "Failed to disable auto-launch: <errno text>".
        if (auto done = autostart::enable(entry); !done)
            return fail(QStringLiteral("Failed to enable auto-launch: ") + done.error());
    } else {
        if (auto done = autostart::disable(profile); !done)
            return fail(QStringLiteral("Failed to disable auto-launch: ") + done.error());
    }
    return {};
}

void registerDesktopCommands(CommandRegistry &registry, const DesktopServices &desktop)
{
    // The play_sound and set_auto_launch handlers keep this pointer, so desktop must outlive every
    // call to them. The environment, by contrast, is copied into save_file's handler.
    const DesktopServices *services = &desktop;
    const DesktopEnvironment env = desktop.environment();

    registry.add(QStringLiteral("play_sound"), CommandThread::Worker, [services](const QJsonObject &args) -> CommandResult {
        CommandArgs a(QStringLiteral("play_sound"), args);
        TOLVAN_TRY(soundType, a.text(QStringLiteral("soundType")));
        // Both arguments are required. Volume is read as any number, and its range is enforced
        // later by playSound.
        TOLVAN_TRY(volume, a.number(QStringLiteral("volume")));
        if (auto played = services->playSound(soundType, volume); !played)
            return Error{played.error()};
        return null();
    });

    registry.add(QStringLiteral("show_notification"), CommandThread::Worker, [](const QJsonObject &args) -> CommandResult {
        CommandArgs a(QStringLiteral("show_notification"), args);
        TOLVAN_TRY(title, a.text(QStringLiteral("title")));
        TOLVAN_TRY(body, a.text(QStringLiteral("body")));
        // The permission state is printed before every attempt. A failure goes to stderr and is
        // also returned with the same message.
        printLine(stdout, QStringLiteral("Notification permission state: ") + notifier::permissionState());
        if (auto shown = notifier::show(title, body); !shown) {
            const QString message = QStringLiteral("Failed to show notification: ") + shown.error();
            printLine(stderr, message);
            return fail(message);
        }
        printLine(stdout, QStringLiteral("Notification shown successfully"));
        return null();
    });

    registry.add(QStringLiteral("request_notification_permission"), CommandThread::Main,
                 [](const QJsonObject &) -> CommandResult {
                     // The answer is the current state string from notifier::permissionState; this
                     // handler is registered to run on the main thread.
                     const QString state = notifier::permissionState();
                     printLine(stdout, QStringLiteral("Notification permission: ") + state);
                     return QJsonValue(state);
                 });

    registry.add(QStringLiteral("set_auto_launch"), CommandThread::Worker, [services](const QJsonObject &args) -> CommandResult {
        CommandArgs a(QStringLiteral("set_auto_launch"), args);
        TOLVAN_TRY(enabled, a.flag(QStringLiteral("enabled")));
        if (auto done = services->setAutoLaunch(enabled); !done)
            return Error{done.error()};
        return null();
    });

    registry.add(QStringLiteral("save_file"), CommandThread::Worker, [env](const QJsonObject &args) -> CommandResult {
        CommandArgs a(QStringLiteral("save_file"), args);
        TOLVAN_TRY(data, a.bytes(QStringLiteral("fileData")));
        TOLVAN_TRY(filename, a.text(QStringLiteral("filename")));
        // The downloads folder is resolved before the name is checked, so a platform without one
        // fails with that error even for an invalid name.
        auto downloads = env.downloadsDirectory();
        if (!downloads)
            return fail(QStringLiteral("Failed to get downloads directory: ") + downloads.error());
        TOLVAN_TRY(name, downloadFileName(filename));
        // The folder is created when missing. Errors from creating it and from writing share the
        // "Failed to write file: " prefix, and on success the answer is the full path written.
        if (auto made = fileio::createDirectories(downloads.value()); !made)
            return fail(QStringLiteral("Failed to write file: ") + made.error());
        const QString target = QDir(downloads.value()).filePath(name);
        if (auto written = fileio::writeAtomically(target, data); !written)
            return fail(QStringLiteral("Failed to write file: ") + written.error());
        return QJsonValue(target);
    });

    registry.add(QStringLiteral("read_file_bytes"), CommandThread::Worker, [](const QJsonObject &args) -> CommandResult {
        CommandArgs a(QStringLiteral("read_file_bytes"), args);
        TOLVAN_TRY(path, a.text(QStringLiteral("path")));
        auto bytes = fileio::readAll(path);
        if (!bytes)
            return fail(QStringLiteral("Failed to read file '%1': %2").arg(path, bytes.error()));
        QJsonArray out;
        const QByteArray &b = bytes.value();
        // Each byte becomes an integer from 0 to 255; the unsigned char cast turns byte 0xFF into
        // 255 instead of -1.
        for (const char c : b)
            out.append(int(static_cast<unsigned char>(c)));
        return QJsonValue(out);
    });

    registry.add(QStringLiteral("open_file_dialog"), CommandThread::Worker, [](const QJsonObject &) -> CommandResult {
        // The host never opens a dialog: every call fails with this message.
        return fail(QStringLiteral("File dialog should be handled from frontend"));
    });
}

} // namespace tolvan::host
