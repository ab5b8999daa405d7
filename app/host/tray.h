// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class QMenu;
class QSystemTrayIcon;
class QAction;

namespace tolvan::host {

class WindowManager;

/// The tray icon with its menu "Show Window" / "Quit". A left click, or "Show Window", brings the
/// main window back; "Quit" saves the window states and ends the event loop with status 0. Where
/// the desktop has no tray host, no icon is shown and the window manager minimises the main window
/// on close instead of hiding it.
class Tray : public QObject
{
    Q_OBJECT
public:
    explicit Tray(WindowManager *windows, QObject *parent = nullptr);
    ~Tray() override;

    bool isShown() const;
    QMenu *menu() const { return m_menu.get(); }
    QSystemTrayIcon *icon() const { return m_icon; }

    /// What the menu items do, by item id ("show", "quit"; anything else does nothing).
    void trigger(const QString &itemId);

private:
    QPointer<WindowManager> m_windows;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_icon = nullptr;
};

} // namespace tolvan::host
