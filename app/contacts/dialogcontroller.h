// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clientcore.h"

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

namespace tolvan::host {
class PageContext;
class WindowEvents;
}

namespace tolvan::windows {

/// The dialog windows: add a contact, create a group, choose groups, remove a contact, confirm.
Q_DECLARE_LOGGING_CATEGORY(lcDialogs)

/// What every dialog page's controller shares: the window's page (its decoded query and its
/// window), the window's client core, the notices between windows, and closing the window.
///
/// A page root sets `page`; once the component is complete the controller takes the process's
/// client core, which the host gives every window's page, and calls `started()`; a page without
/// one leaves the dialog unstarted (with a warning), so no window ever makes a core of its own.
/// Tests hand a core over with `attach` instead.
class DialogController : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_INTERFACES(QQmlParserStatus)
    /// The window's PageContext.
    Q_PROPERTY(QObject *page READ page WRITE setPage NOTIFY pageChanged)
public:
    explicit DialogController(QObject *parent = nullptr);
    ~DialogController() override;

    QObject *page() const;
    void setPage(QObject *page);
    /// Uses `core` (and its page) as this dialog's window; not owned. Starts the dialog.
    void attach(client::ClientCore *core);

    client::ClientCore *core() const { return m_core; }
    /// The notices between windows; null without a host.
    host::WindowEvents *events() const;

    /// Closes the window (when there is one) and tells so with `closeRequested`.
    Q_INVOKABLE void close();

    void classBegin() override { m_complete = false; }
    void componentComplete() override;

signals:
    void pageChanged();
    void closeRequested();

protected:
    /// The core is known: load what the dialog shows.
    virtual void started() {}
    /// A decoded query value of the page, or empty.
    QString queryValue(const QString &key) const;
    /// Whether the page's query holds `key` at all.
    bool hasQueryValue(const QString &key) const;

private:
    void start();

    QPointer<host::PageContext> m_page;
    QPointer<client::ClientCore> m_core;
    bool m_complete = true;
    bool m_started = false;
};

/// The two-page form of the dialogs with an input: the input page, then the outcome page, and
/// the buttons "Back", "Next" (or "Finish" on the outcome page, "Loading..." while the request runs)
/// and "Cancel". "Back" works only on the outcome page; while a request runs no button works.
class WizardDialog : public DialogController
{
    Q_OBJECT
    QML_ANONYMOUS
    /// 0: the input page, 1: the outcome page.
    Q_PROPERTY(int step READ step NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool backEnabled READ backEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool nextEnabled READ nextEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString nextText READ nextText NOTIFY stateChanged)
    Q_PROPERTY(bool cancelEnabled READ cancelEnabled NOTIFY stateChanged)
public:
    using DialogController::DialogController;

    int step() const { return m_step; }
    bool busy() const { return m_busy; }
    bool backEnabled() const { return m_step == 1 && !m_busy; }
    bool nextEnabled() const { return !m_busy && inputReady(); }
    QString nextText() const;
    bool cancelEnabled() const { return !m_busy; }

    Q_INVOKABLE void back();
    /// "Next" runs the dialog's action; "Finish" closes the window.
    Q_INVOKABLE void next();
    Q_INVOKABLE void cancel();

signals:
    void stateChanged();

protected:
    /// Whether "Next"/"Finish" may be pressed (apart from a running request).
    virtual bool inputReady() const { return true; }
    virtual void runAction() {}
    void setStep(int step);
    void setBusy(bool busy);

private:
    int m_step = 0;
    bool m_busy = false;
};

} // namespace tolvan::windows
