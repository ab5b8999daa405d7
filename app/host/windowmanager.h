// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "pagerouter.h"
#include "windowservice.h"
#include "windowstate.h"

#include <functional>
#include <optional>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>

class QQmlEngine;
class QQuickItem;

namespace tolvan::host {

class CommandRegistry;
class HostApp;
class PageContext;
class WindowHandle;

/// A top-level window showing one page. It owns its page root, page context and window handle and
/// tears them down root first, so the page never sees its context vanish under it.
class HostWindow : public QQuickWindow
{
    Q_OBJECT
public:
    explicit HostWindow(QString label);
    ~HostWindow() override;

    QString label() const { return m_label; }
    PageContext *pageContext() const { return m_context; }
    WindowHandle *handle() const { return m_handle; }
    QQuickItem *root() const { return m_root; }

    /// Decides a close request: answer false to keep the window open.
    std::function<bool()> closeFilter;

private:
    friend class WindowManager;
    void closeEvent(QCloseEvent *event) override;

    QString m_label;
    PageContext *m_context = nullptr;
    WindowHandle *m_handle = nullptr;
    QQuickItem *m_root = nullptr;
};

/// Owns every top-level window of the application. Windows are opened from a page address; the
/// router gives the page's QML root, which is created in the one shared QML engine with its own
/// PageContext. Labels are unique: opening a label that is open fails and leaves that window alone.
///
/// The remembered state of each label (size, position, maximised, visible, decorations, full
/// screen) is applied when a window opens, kept up to date while it lives, and saved by
/// `saveStates` (at exit). The main window ("main") is never closed while the process runs: a close
/// request hides it. Without a tray to bring it back from, it minimises while another window of
/// the application is open, and otherwise quits the application, so there is always a way out.
class WindowManager : public QObject, public WindowService
{
    Q_OBJECT
public:
    WindowManager(HostApp *host, QQmlEngine *engine, QString stateFile,
                  PageRouter *router = &PageRouter::global(), QObject *parent = nullptr);
    ~WindowManager() override;

    Status createWindow(const QString &label, const QString &pageAddress,
                        const WindowOptions &options) override;
    bool hasWindow(const QString &label) const override;
    bool isWindowFocused(const QString &label) const override;
    QStringList windowLabels() const override { return labels(); }
    void closeWindow(const QString &label) override;

    HostWindow *window(const QString &label) const;
    QStringList labels() const;

    /// Labels a window can be created under: ASCII letters, digits, "-", "/", ":" and "_".
    static Status validateLabel(const QString &label);

    /// Opens "main" with the main window's properties (400 × 800, "Tolvan Messenger", index.html).
    /// `inTray`: it starts away in the tray (minimised where there is no tray) instead of shown.
    Status openMainWindow(bool inTray = false);
    /// Puts the main window away: hidden in the tray, or minimised where there is no tray.
    void sendMainWindowToTray();
    /// Shows "main" and gives it the focus (tray "Show Window" and left click). Nothing without it.
    void showMainWindow();
    /// `open_chat_window`: focuses the window of that contact if open, else opens it.
    Status openChatWindow(const QString &userId, const std::optional<QString> &contactName) override;
    /// The page address and title of a contact's chat window.
    static QString chatWindowAddress(const QString &userId,
                                     const std::optional<QString> &contactName);

    /// Registers the `open_chat_window` command on the registry: an adapter over openChatWindow.
    void registerCommands(CommandRegistry &registry);

    /// Whether a tray can bring back a hidden main window; without one, closing minimises it.
    void setTrayAvailable(bool available) { m_trayAvailable = available; }
    bool trayAvailable() const { return m_trayAvailable; }

    /// Captures every open window's state and writes the state file.
    Status saveStates();
    /// Saves the window states and ends the event loop with status 0 (tray "Quit", "Exit").
    void quitApplication();
    WindowStateStore &states() { return m_states; }

    /// Moves a window into a corner of its screen's available area.
    static void moveToCorner(QWindow *window, ScreenCorner corner);

signals:
    void windowOpened(const QString &label);
    void windowClosed(const QString &label);

private:
    void track(HostWindow *window);
    void captureState(HostWindow *window);
    bool onCloseRequest(HostWindow *window);

    QPointer<HostApp> m_host;
    QQmlEngine *m_engine;
    PageRouter *m_router;
    WindowStateStore m_states;
    QHash<QString, QPointer<HostWindow>> m_windows;
    bool m_trayAvailable = true;
};

} // namespace tolvan::host
