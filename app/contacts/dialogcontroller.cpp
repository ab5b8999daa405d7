// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogcontroller.h"

#include "clientcore.h"
#include "dialogpages.h"
#include "pagecontext.h"
#include "pagerouter.h"
#include "windowevents.h"
#include "windowhandle.h"

#include <QCoreApplication>

namespace tolvan::windows {

// Warnings from setPage and start are logged under this category, so they can be filtered apart
// from other UI logging.
Q_LOGGING_CATEGORY(lcDialogs, "tolvan.ui.dialogs")

DialogController::DialogController(QObject *parent) : QObject(parent) {}

DialogController::~DialogController() = default;

QObject *DialogController::page() const { return m_page; }

// An object that is not a PageContext casts to null, so passing it clears the page. Setting the
// page it already has does nothing and emits nothing.
void DialogController::setPage(QObject *page)
{
    auto *context = qobject_cast<host::PageContext *>(page);
    if (context == m_page)
        return;
    // Once started, m_core came from the current page. Letting the page change now would pair the
    // dialog with one page's core and another page's query and window, so the change is refused.
    if (m_started) {
        qCWarning(lcDialogs) << "A dialog's page cannot change once it has started";
        return;
    }
    m_page = context;
    emit pageChanged();
    // m_complete is false only between classBegin and componentComplete. A page set from QML
    // during construction therefore waits for componentComplete, while a page set from C++ starts
    // the dialog at once.
    if (m_complete)
        start();
}

// A null core, or a dialog that has already started, is ignored. Unlike start, the page is taken
// from the core without any check, so the dialog starts even with a null page; events and
// queryValue then return null or empty.
void DialogController::attach(client::ClientCore *core)
{
    if (m_started || !core)
        return;
    m_core = core;
    m_page = core->page();
    m_started = true;
    started();
}

void DialogController::componentComplete()
{
    m_complete = true;
    start();
}

void DialogController::start()
{
    // Both setPage and componentComplete call this. The m_started guard keeps started() from
    // running twice when both reach it.
    if (m_started || !m_page)
        return;
    // The process's one client core comes with the page; a dialog never makes one of its own.
    auto *core = qobject_cast<client::ClientCore *>(m_page->core());
    if (!core) {
        qCWarning(lcDialogs).noquote() << "A dialog's page has no client core:" << m_page->label();
        return;
    }
    // m_started is set before started() runs, so a setPage call made from inside started() is
    // refused instead of re-entering start.
    m_started = true;
    m_core = core;
    started();
}

host::WindowEvents *DialogController::events() const
{
    return m_page ? m_page->windowEvents() : nullptr;
}

void DialogController::close()
{
    // closeRequested is emitted even when there is no page or window to close.
    emit closeRequested();
    if (m_page && m_page->window())
        m_page->window()->close();
}

QString DialogController::queryValue(const QString &key) const
{
    return m_page ? m_page->queryValue(key) : QString();
}

bool DialogController::hasQueryValue(const QString &key) const
{
    // queryValue returns empty both for a missing key and for an empty value; this method tells
    // those two cases apart.
    return m_page && m_page->query().contains(key);
}

// --- WizardDialog ---

QString WizardDialog::nextText() const
{
    // Busy takes priority over the step, so the button reads "Loading..." on either page while a
    // request runs.
    if (m_busy)
        return QStringLiteral("Loading...");
    return m_step == 0 ? QStringLiteral("Next") : QStringLiteral("Finish");
}

void WizardDialog::back()
{
    // backEnabled holds only on step 1 and when not busy, so back can only return from the outcome
    // page to the input page.
    if (backEnabled())
        setStep(0);
}

void WizardDialog::next()
{
    if (!nextEnabled())
        return;
    // On step 0, next only calls runAction and never changes the step itself; moving to step 1 is
    // left to the subclass.
    if (m_step == 0)
        runAction();
    else
        close();
}

void WizardDialog::cancel()
{
    if (cancelEnabled())
        close();
}

void WizardDialog::setStep(int step)
{
    // Every state setter emits the shared stateChanged, so all derived properties (backEnabled,
    // nextText and the rest) are re-read on any change. An equal value emits nothing.
    if (m_step == step)
        return;
    m_step = step;
    emit stateChanged();
}

void WizardDialog::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit stateChanged();
}

} // namespace tolvan::windows

// Linked in with the dialog types, so the application's router knows the dialog pages as soon as the
// application object exists.
static void registerDialogPagesAtStart()
{
    tolvan::windows::registerDialogPages(tolvan::host::PageRouter::global());
}
// Q_COREAPP_STARTUP_FUNCTION runs the function while the QCoreApplication object is being
// constructed, so the global router knows the dialog pages before any window is routed.
Q_COREAPP_STARTUP_FUNCTION(registerDialogPagesAtStart)
