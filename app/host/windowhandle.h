// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QVariantMap>

namespace tolvan::host {

class HostWindow;
class WindowManager;

/// The window operations a page uses on its own window: its label, close, minimise, maximise and
/// restore, focus state, outer position in physical pixels, dragging, moving to a screen corner,
/// and opening further windows. One per window, reached from the page as `page.window`.
class WindowHandle : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(bool maximized READ isMaximized NOTIFY maximizedChanged)
    Q_PROPERTY(bool focused READ isFocused NOTIFY focusedChanged)
public:
    WindowHandle(WindowManager *manager, HostWindow *window, QString label,
                 QObject *parent = nullptr);

    QString label() const { return m_label; }
    QString title() const;
    bool isMaximized() const;
    bool isFocused() const;

    /// Asks the window to close, as its close button would (the main window hides instead).
    Q_INVOKABLE void close();
    Q_INVOKABLE void minimize();
    Q_INVOKABLE void maximize();
    Q_INVOKABLE void unmaximize();
    Q_INVOKABLE void toggleMaximize();
    Q_INVOKABLE void setFocus();
    /// Ends the application as the tray's "Quit" does (the main window's "Exit").
    Q_INVOKABLE void quitApplication();

    /// Top-left corner of the window's frame, in physical pixels of its screen.
    Q_INVOKABLE QPoint outerPosition() const;
    Q_INVOKABLE void setOuterPosition(const QPoint &physical);
    /// Starts dragging the window with the pointer; call from a press in the page's drag area.
    Q_INVOKABLE bool startSystemMove();
    /// Moves the window into the top-right or bottom-right corner of its screen's available area.
    Q_INVOKABLE void moveToTopRight();
    Q_INVOKABLE void moveToBottomRight();
    /// Where toasts go: top right on macOS, bottom right elsewhere.
    Q_INVOKABLE void moveToNotificationCorner();

    /// Opens a window (options: title, width, height, resizable, decorations, transparent, center,
    /// alwaysOnTop, skipTaskbar, focus). Answers an empty text on success, else the error.
    Q_INVOKABLE QString createWindow(const QString &label, const QString &pageAddress,
                                     const QVariantMap &options = {});

signals:
    void titleChanged();
    void maximizedChanged();
    /// The window gained or lost the focus.
    void focusedChanged(bool focused);

private:
    QPointer<WindowManager> m_manager;
    QPointer<HostWindow> m_window;
    QString m_label;
};

} // namespace tolvan::host
