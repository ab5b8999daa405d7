/*
 * Connects one page to the host's application event bus: emitEvent sends a named JSON payload
 * through the host, and events the host delivers are passed to this object's listeners for that
 * name, then re-emitted as eventReceived. listen returns a function that ends the listening; ids
 * come from an increasing counter, so delivery follows the order of listening. AppEventListener
 * wraps this for QML: once its component is complete and it has events, a non-empty name and is
 * enabled, it listens and emits received with the payload as a variant, listening anew whenever
 * any of these changes.
 */
#include "appevents.h"

#include "featureslog.h"
#include "hostapp.h"
#include "pagecontext.h"

namespace tolvan::client {

AppEvents::AppEvents(host::PageContext *page, QObject *parent) : QObject(parent), m_page(page)
{
    // Queued: events arrive on this window's loop after the sender's turn, never inside emitEvent.
    if (m_page && m_page->host())
        connect(&m_page->host()->appEvents(), &host::HostEvents::eventSent, this,
                &AppEvents::deliver, Qt::QueuedConnection);
}

bool AppEvents::emitEvent(const QString &name, const QJsonValue &payload)
{
    // Without a page or a host nothing is sent and the result is false.
    if (!m_page || !m_page->host()) {
        qCWarning(lcUi).noquote() << "Failed to emit application event" << name << "- no host";
        return false;
    }
    const Status sent = m_page->host()->appEvents().send(name, payload);
    if (!sent)
        qCWarning(lcUi).noquote()
            << QStringLiteral("Failed to emit application event %1:").arg(name) << sent.error();
    return sent.ok();
}

bool AppEvents::send(const QString &name, const QVariant &payload)
{
    // An invalid QVariant, meaning no payload, is sent as an undefined JSON value instead of being
    // converted.
    return emitEvent(name, payload.isValid() ? QJsonValue::fromVariant(payload)
                                             : QJsonValue(QJsonValue::Undefined));
}

AppEvents::Unlisten AppEvents::listen(const QString &name, Handler handler)
{
    const quint64 id = m_nextId++;
    m_listeners.insert(id, Listener{name, std::move(handler)});
    // Guarded, so calling it after the AppEvents is gone does nothing; a second call finds the id
    // already removed.
    return [self = QPointer<AppEvents>(this), id] {
        if (self)
            self->m_listeners.remove(id);
    };
}

int AppEvents::listenerCount(const QString &name) const
{
    return int(std::count_if(m_listeners.cbegin(), m_listeners.cend(),
                             [&name](const Listener &l) { return l.name == name; }));
}

void AppEvents::deliver(const QString &name, const QJsonValue &payload)
{
    // The ids are collected first because handlers may change m_listeners while they run.
    QList<quint64> ids;
    for (auto it = m_listeners.cbegin(); it != m_listeners.cend(); ++it)
        if (it->name == name)
            ids.append(it.key());
    if (ids.isEmpty())
        return;
    std::sort(ids.begin(), ids.end()); // in the order they started listening
    QPointer<AppEvents> self(this);
    for (quint64 id : std::as_const(ids)) {
        // A handler may end any listening, its own included, or destroy this object.
        if (!self)
            return;
        const auto it = m_listeners.constFind(id);
        if (it == m_listeners.constEnd())
            continue;
        // The handler is copied before the call, so it survives its own removal during that call.
        const Handler handler = it->handler;
        handler(payload);
    }
    if (self)
        emit eventReceived(name, payload);
}

// --- AppEventListener ---

AppEventListener::AppEventListener(QObject *parent) : QObject(parent) {}

AppEventListener::~AppEventListener()
{
    // Ends the listening, so the AppEvents keeps no handler for a destroyed listener.
    if (m_unlisten)
        m_unlisten();
}

void AppEventListener::setEvents(AppEvents *events)
{
    if (m_events == events)
        return;
    m_events = events;
    resubscribe();
    emit eventsChanged();
}

void AppEventListener::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    resubscribe();
    emit nameChanged();
}

void AppEventListener::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    resubscribe();
    emit enabledChanged();
}

void AppEventListener::componentComplete()
{
    m_complete = true;
    resubscribe();
}

void AppEventListener::resubscribe()
{
    // The old listening always ends first, so a change of events, name or enabled never leaves two
    // at once.
    if (m_unlisten) {
        m_unlisten();
        m_unlisten = nullptr;
    }
    // Before componentComplete QML may still be setting the properties one by one, so listening
    // waits until all of them are in.
    if (!m_complete || !m_events || m_name.isEmpty() || !m_enabled)
        return;
    m_unlisten = m_events->listen(
        m_name, [self = QPointer<AppEventListener>(this)](const QJsonValue &payload) {
            if (self)
                emit self->received(payload.toVariant());
        });
}

} // namespace tolvan::client
