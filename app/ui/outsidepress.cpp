// SPDX-License-Identifier: GPL-3.0-or-later
#include "outsidepress.h"

#include <QGuiApplication>
#include <QMouseEvent>

namespace tolvan::windows {

OutsidePressWatcher::OutsidePressWatcher(QObject *parent) : QObject(parent)
{
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                // While active, the application ceasing to be the active one (another program
                // getting focus, for example) also counts as a press outside.
                if (m_active && state != Qt::ApplicationActive)
                    emit pressedOutside();
            });
}

OutsidePressWatcher::~OutsidePressWatcher()
{
    setActive(false);
}

void OutsidePressWatcher::setWindow(QWindow *window)
{
    if (m_window == window)
        return;
    m_window = window;
    emit windowChanged();
}

void OutsidePressWatcher::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    // The filter sits on the application only while active; the destructor's setActive(false)
    // removes it.
    if (active)
        qGuiApp->installEventFilter(this);
    else
        qGuiApp->removeEventFilter(this);
    emit activeChanged();
}

bool OutsidePressWatcher::eventFilter(QObject *watched, QEvent *event)
{
    // Presses reach the application once per window before its items see them.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::TouchBegin) {
        // Only presses delivered to a window count; with no watched window set, nothing is
        // emitted.
        auto *target = qobject_cast<QWindow *>(watched);
        if (target && m_window && target != m_window)
            emit pressedOutside();
    }
    // The event is never consumed, so the other window still handles the press.
    return QObject::eventFilter(watched, event);
}

} // namespace tolvan::windows
