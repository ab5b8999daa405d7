#include "notifier.h"

#include "appconfig.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QVariantMap>

#include <atomic>

namespace tolvan::host::notifier {

QString permissionState()
{
    return QStringLiteral("Granted");
}

Status show(const QString &title, const QString &body)
{
    // A connection of our own per call: the shared session bus object belongs to the main thread,
    // and this runs on the worker pool.
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("tolvan-notify-%1").arg(counter.fetch_add(1));
    Status result;
    {
        // The address is read at each call, so a bus started after the application is found.
        const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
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
            call << QString::fromLatin1(AppConfig::productName) << uint(0) << QString() << title << body
                 << QStringList() << hints << int(-1);
            const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
            if (reply.type() == QDBusMessage::ErrorMessage)
                result = fail(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return result;
}

} // namespace tolvan::host::notifier
