#pragma once

#include <functional>
#include <QHash>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>
#include <QVariant>

namespace tolvan::host {
class PageContext;
}

namespace tolvan::client {

/// Application events between windows, seen from one window. `emitEvent` reaches every listener
/// of that name in every window, this one included, asynchronously; an event sent while nobody
/// listens is lost. `listen` returns the operation that ends the listening.
class AppEvents : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the window's client core")
public:
    using Handler = std::function<void(const QJsonValue &payload)>;
    using Unlisten = std::function<void()>;

    explicit AppEvents(host::PageContext *page, QObject *parent = nullptr);

    /// Sends to all windows; `payload` undefined means none. False when there is no host.
    bool emitEvent(const QString &name,
                   const QJsonValue &payload = QJsonValue(QJsonValue::Undefined));
    /// Calls `handler` for each later event of that name until the returned operation runs (safe
    /// to run more than once, or after this object is gone).
    Unlisten listen(const QString &name, Handler handler);
    int listenerCount(const QString &name) const;

    Q_INVOKABLE bool send(const QString &name, const QVariant &payload = {});

signals:
    /// Every event of a name that something in this window listens to (QML listeners use
    /// AppEventListener instead).
    void eventReceived(const QString &name, const QJsonValue &payload);

private:
    void deliver(const QString &name, const QJsonValue &payload);

    struct Listener
    {
        QString name;
        Handler handler;
    };
    QPointer<host::PageContext> m_page;
    QHash<quint64, Listener> m_listeners;
    quint64 m_nextId = 1;
};

/// QML listener for one event name: `AppEventListener { events: core.appEvents; name: "ADD_GROUP";
/// onReceived: (payload) => … }`. Listens while `events` and `name` are set and `enabled` is true.
class AppEventListener : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(tolvan::client::AppEvents *events READ events WRITE setEvents NOTIFY eventsChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
public:
    explicit AppEventListener(QObject *parent = nullptr);
    ~AppEventListener() override;

    AppEvents *events() const { return m_events; }
    void setEvents(AppEvents *events);
    QString name() const { return m_name; }
    void setName(const QString &name);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    void classBegin() override { m_complete = false; }
    void componentComplete() override;

signals:
    void received(const QVariant &payload);
    void eventsChanged();
    void nameChanged();
    void enabledChanged();

private:
    void resubscribe();

    QPointer<AppEvents> m_events;
    QString m_name;
    bool m_enabled = true;
    bool m_complete = true;
    AppEvents::Unlisten m_unlisten;
};

} // namespace tolvan::client
