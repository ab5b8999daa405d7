// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <QWindow>

namespace tolvan::windows {

/// Watches the application for a mouse press outside one window (a menu in a window of its own)
/// and for the application losing focus, so that the menu can close as an in-window popup would.
class OutsidePressWatcher : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
public:
    explicit OutsidePressWatcher(QObject *parent = nullptr);
    ~OutsidePressWatcher() override;

    QWindow *window() const { return m_window; }
    void setWindow(QWindow *window);
    bool active() const { return m_active; }
    void setActive(bool active);

signals:
    void windowChanged();
    void activeChanged();
    /// A press landed in another window of the application, or the application lost focus.
    void pressedOutside();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWindow> m_window;
    bool m_active = false;
};

} // namespace tolvan::windows
