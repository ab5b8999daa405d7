// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowhandle.h"

#include "windowmanager.h"

#include <QCoreApplication>

namespace tolvan::host {

// Holds its manager and window through guarded pointers, so every method below checks them and
// turns into a no-op or an empty answer once the window or manager is gone.
WindowHandle::WindowHandle(WindowManager *manager, HostWindow *window, QString label,
                           QObject *parent)
    : QObject(parent), m_manager(manager), m_window(window), m_label(std::move(label))
{
}

QString WindowHandle::title() const
{
    return m_window ? m_window->title() : QString();
}

bool WindowHandle::isMaximized() const
{
    // Only the maximised flag counts, so a window that is both maximised and minimised still reads
    // as maximised.
    return m_window && m_window->windowStates().testFlag(Qt::WindowMaximized);
}

bool WindowHandle::isFocused() const
{
    return m_window && m_window->isActive();
}

void WindowHandle::close()
{
    if (m_window)
        m_window->close();
}

void WindowHandle::quitApplication()
{
    // Without a manager the event loop still ends with status 0, but no window state is saved on
    // the way.
    if (m_manager)
        m_manager->quitApplication();
    else
        QCoreApplication::exit(0);
}

void WindowHandle::minimize()
{
    if (m_window)
        m_window->showMinimized();
}

void WindowHandle::maximize()
{
    if (m_window)
        m_window->showMaximized();
}

void WindowHandle::unmaximize()
{
    // Skips showNormal when not maximised, so a minimised or full-screen window is left as it is.
    if (m_window && isMaximized())
        m_window->showNormal();
}

void WindowHandle::toggleMaximize()
{
    // Reads the state at call time; a maximise still pending on the platform is seen as not
    // maximised.
    if (isMaximized())
        unmaximize();
    else
        maximize();
}

void WindowHandle::setFocus()
{
    // Raises unconditionally, unlike the manager's bringToFront, which skips raising on headless
    // platforms.
    if (m_window) {
        m_window->raise();
        m_window->requestActivate();
    }
}

QPoint WindowHandle::outerPosition() const
{
    if (!m_window)
        return {};
    // Frame position is in logical pixels; with a ratio of 2, a frame at (150, 51) answers (300,
    // 102).
    return m_window->framePosition() * m_window->devicePixelRatio();
}

void WindowHandle::setOuterPosition(const QPoint &physical)
{
    if (!m_window)
        return;
    const qreal ratio = m_window->devicePixelRatio();
    // Inverse of outerPosition: at ratio 2, physical (300, 101) becomes (150, 51), since
    // qRound(50.5) rounds up.
    m_window->setFramePosition(QPoint(qRound(physical.x() / ratio), qRound(physical.y() / ratio)));
}

bool WindowHandle::startSystemMove()
{
    // False with no window, or when the platform cannot start a system move.
    return m_window && m_window->startSystemMove();
}

void WindowHandle::moveToTopRight()
{
    if (m_window)
        WindowManager::moveToCorner(m_window, ScreenCorner::TopRight);
}

void WindowHandle::moveToBottomRight()
{
    if (m_window)
        WindowManager::moveToCorner(m_window, ScreenCorner::BottomRight);
}

// Chosen at compile time, so the corner never depends on runtime settings.
void WindowHandle::moveToNotificationCorner()
{
#ifdef Q_OS_MACOS
    moveToTopRight();
#else
    moveToBottomRight();
#endif
}

QString WindowHandle::createWindow(const QString &label, const QString &pageAddress,
                                   const QVariantMap &options)
{
    if (!m_manager)
        return QStringLiteral("No window service");
    // The page's map is converted with its defaults, so keys it leaves out keep the defaults of
    // WindowOptions.
    const Status created =
        m_manager->createWindow(label, pageAddress, WindowOptions::fromVariantMap(options));
    return created ? QString() : created.error();
}

} // namespace tolvan::host
