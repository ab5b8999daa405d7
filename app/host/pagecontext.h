// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hostcalls.h"
#include "hostcommands.h"
#include "pageservices.h"
#include "windowhandle.h"

#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

namespace tolvan::host {

class HostApp;
class WindowEvents;

/// What one window's page knows of its host: its label, its page name and decoded query, the
/// host's typed calls (the host events are the host's `events()`). Each window has its own context;
/// `core` is the process's one client core, the same for every window.
class PageContext : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString page READ page CONSTANT)
    Q_PROPERTY(QVariantMap query READ query CONSTANT)
    Q_PROPERTY(QObject *core READ core NOTIFY coreChanged)
    Q_PROPERTY(tolvan::host::WindowHandle *window READ window NOTIFY windowChanged)
    Q_PROPERTY(tolvan::host::PageServices *services READ services CONSTANT)
public:
    PageContext(HostApp *host, QString label, QString page, QVariantMap query, QObject *parent = nullptr);

    QString label() const { return m_label; }
    QString page() const { return m_page; }
    QVariantMap query() const { return m_query; }
    QString queryValue(const QString &key) const { return m_query.value(key).toString(); }

    HostApp *host() const { return m_host; }
    /// The host's notices between windows; null without a host.
    WindowEvents *windowEvents() const;

    /// The host's operations (see HostCalls); once the host is gone, each fails with "The host is
    /// gone".
    HostCalls &calls() const;

    QObject *core() const { return m_core; }
    void setCore(QObject *core);

    /// The operations on this page's own window; null for a page without a window (tests).
    WindowHandle *window() const { return m_window; }
    void setWindow(WindowHandle *window);

    /// The desktop services a page uses directly (folder picker, opener, recorder, …).
    PageServices *services() const { return m_services; }

signals:
    void coreChanged();
    void windowChanged();

private:
    QPointer<HostApp> m_host;
    QString m_label;
    QString m_page;
    QVariantMap m_query;
    QPointer<QObject> m_core;
    QPointer<WindowHandle> m_window;
    PageServices *m_services = nullptr;
};

} // namespace tolvan::host
