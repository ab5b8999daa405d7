// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray.h"

#include "windowmanager.h"

#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace tolvan::host {

Q_DECLARE_LOGGING_CATEGORY(lcWindows)

namespace {

/// The application's window icon, or a plain drawn badge when none is installed.
QIcon trayIcon()
{
    // The badge is drawn only when the application has no window icon.
    QIcon icon = QApplication::windowIcon();
    if (!icon.isNull())
        return icon;
    // The badge is a 64x64 transparent pixmap holding a circle inset by 6 pixels (52 across), with
    // a bold letter centred in the same rectangle.
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x1f, 0x4e, 0x9c), 3));
    p.setBrush(QColor(0x5a, 0x9b, 0xe6));
    p.drawEllipse(QRectF(6, 6, 52, 52));
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(34);
    p.setFont(font);
    p.drawText(QRectF(6, 6, 52, 52), Qt::AlignCenter, QStringLiteral("T"));
    p.end();
    return QIcon(pixmap);
}

} // namespace

Tray::Tray(WindowManager *windows, QObject *parent) : QObject(parent), m_windows(windows)
{
    // The menu is held by a unique_ptr rather than a QObject parent; the icon only borrows it, and
    // it lives as long as the Tray.
    m_menu = std::make_unique<QMenu>();
    QAction *show = m_menu->addAction(QStringLiteral("Show Window"));
    show->setObjectName(QStringLiteral("show"));
    QAction *quit = m_menu->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("quit"));
    // Both menu actions go through `trigger`, so menu clicks and direct calls follow the same
    // path.
    connect(show, &QAction::triggered, this, [this] { trigger(QStringLiteral("show")); });
    connect(quit, &QAction::triggered, this, [this] { trigger(QStringLiteral("quit")); });

    // The window manager learns whether a tray exists before any early return, because its close
    // behaviour depends on that.
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    if (m_windows)
        m_windows->setTrayAvailable(available);
    if (!available) {
        qCInfo(lcWindows) << "No system tray on this desktop; closing the main window minimises it";
        return;
    }
    // The icon is parented to the Tray, so it is deleted along with it.
    m_icon = new QSystemTrayIcon(trayIcon(), this);
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Only a plain activation (Trigger) shows the window; other activation reasons are
                // ignored here.
                if (reason == QSystemTrayIcon::Trigger)
                    trigger(QStringLiteral("show"));
            });
    m_icon->show();
}

Tray::~Tray() = default;

bool Tray::isShown() const
{
    // This is false when no tray was available, because m_icon was never created.
    return m_icon && m_icon->isVisible();
}

void Tray::trigger(const QString &itemId)
{
    if (itemId == QLatin1String("show")) {
        if (m_windows)
            m_windows->showMainWindow();
    } else if (itemId == QLatin1String("quit")) {
        // m_windows is a QPointer, so it becomes null once the WindowManager is destroyed. "quit"
        // then ends the event loop directly with status 0.
        if (m_windows)
            m_windows->quitApplication();
        else
            QCoreApplication::exit(0);
    }
}

} // namespace tolvan::host
