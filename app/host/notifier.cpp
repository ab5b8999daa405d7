// SPDX-License-Identifier: GPL-3.0-or-later
#include "notifier.h"

#include "appconfig.h"

#include <atomic>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QProcess>
#include <QVariantMap>

namespace tolvan::host::notifier {

// Posts desktop notifications. On macOS it runs osascript with a short AppleScript; elsewhere it
// calls Notify on the freedesktop notification service over a D-Bus connection opened for that one
// call. Both variants of show block the calling thread until the notifier answers or a timeout
// expires, and each failure becomes a Status error text. notificationCentreArguments is compiled
// on every platform. permissionState answers "Granted" unconditionally.
QString permissionState()
{
    return QStringLiteral("Granted");
}

QStringList notificationCentreArguments(const QString &title, const QString &body)
{
    // Each "-e" adds one script line. The run handler reads the title and the body as items 1 and
    // 2 of argv, which are the last two entries of this list, so they arrive as data and are never
    // parsed as script.
    return {QStringLiteral("-e"),
            QStringLiteral("on run argv"),
            QStringLiteral("-e"),
            QStringLiteral("display notification (item 2 of argv) with title (item 1 of argv) "
                           "sound name \"default\""),
            QStringLiteral("-e"),
            QStringLiteral("end run"),
            title,
            body};
}

#ifdef Q_OS_MACOS
Status show(const QString &title, const QString &body)
{
    QProcess osascript;
    osascript.start(QStringLiteral("/usr/bin/osascript"), notificationCentreArguments(title, body));
    // Allows 5 s to start and 10 s to finish. A stuck osascript is killed and then reaped with a
    // blocking wait before the error is returned.
    if (!osascript.waitForStarted(5000))
        return fail(osascript.errorString());
    if (!osascript.waitForFinished(10000)) {
        osascript.kill();
        osascript.waitForFinished();
        return fail(QStringLiteral("the Notification Centre did not answer"));
    }
    if (osascript.exitStatus() != QProcess::NormalExit || osascript.exitCode() != 0) {
        // The trimmed standard error becomes the message; when it is empty, a fixed text stands
        // in.
        const QString why = QString::fromUtf8(osascript.readAllStandardError()).trimmed();
        return fail(why.isEmpty() ? QStringLiteral("osascript failed") : why);
    }
    return {};
}
#else
Status show(const QString &title, const QString &body)
{
    // A connection of our own per call: the shared session bus object belongs to the main thread,
    // and this runs on the worker pool.
    static std::atomic<int> counter{0};
    // The counter gives each call its own connection name, such as tolvan-notify-0 and then
    // tolvan-notify-1, so concurrent calls never share or close each other's connection.
    const QString name = QStringLiteral("tolvan-notify-%1").arg(counter.fetch_add(1));
    Status result;
    {
        // The address is read at each call, so a bus started after the application is found.
        const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        // With no address in the environment, Qt's own session-bus lookup is used.
        QDBusConnection bus = address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                                                : QDBusConnection::connectToBus(address, name);
        if (!bus.isConnected()) {
            const QString why = bus.lastError().message();
            result = fail(why.isEmpty() ? QStringLiteral("no D-Bus session bus") : why);
        } else {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
            const QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
                                    {QStringLiteral("desktop-entry"), QString::fromLatin1(AppConfig::bundleIdentifier)}};
            // Notify takes its arguments in this order: application name, replaces_id 0 (a new
            // notification), no icon, summary, body, no actions, hints, and expire timeout -1 (the
            // server's default).
            call << QString::fromLatin1(AppConfig::productName) << uint(0) << QString() << title << body
                 << QStringList() << hints << int(-1);
            // Waits at most 10 s. A timeout, like a refusal, comes back as an error reply.
            const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
            if (reply.type() == QDBusMessage::ErrorMessage)
                result = fail(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
        }
    }
    // The inner block has already closed, so the QDBusConnection copy is gone before the named
    // connection is released here.
    QDBusConnection::disconnectFromBus(name);
    return result;
}

#endif

} // namespace tolvan::host::notifier
