// SPDX-License-Identifier: GPL-3.0-or-later
#include "pagecontext.h"

#include "hostapp.h"

// The host's QML module (Tolvan.Host) lives in this library without a plugin. Naming its
// registration here links it, and the module registration beside it, into every program that
// makes pages, so `import Tolvan.Host` works wherever a PageContext exists.
void qml_register_types_Tolvan_Host();

namespace tolvan::host {

extern void (*const hostModuleRegistration)();
void (*const hostModuleRegistration)() = &qml_register_types_Tolvan_Host;

PageContext::PageContext(HostApp *host, QString label, QString page, QVariantMap query,
                         QObject *parent)
    : QObject(parent), m_host(host), m_label(std::move(label)), m_page(std::move(page)),
      m_query(std::move(query))
{
    m_services = new PageServices(host, this);
}

HostCalls &PageContext::calls() const
{
    return m_host ? m_host->calls() : HostCalls::gone();
}

WindowEvents *PageContext::windowEvents() const
{
    return m_host ? &m_host->windowEvents() : nullptr;
}

void PageContext::setCore(QObject *core)
{
    if (m_core == core)
        return;
    m_core = core;
    emit coreChanged();
}

void PageContext::setWindow(WindowHandle *window)
{
    if (m_window == window)
        return;
    m_window = window;
    emit windowChanged();
}

} // namespace tolvan::host
