// SPDX-License-Identifier: GPL-3.0-or-later
#include "winkstore.h"

namespace tolvan::chat {

void WinkStore::addWink(const Wink &wink)
{
    // A new wink waits only while another is shown; otherwise it becomes current at once.
    if (m_current) {
        m_queue.append(wink);
        return;
    }
    m_current = wink;
    emit currentWinkChanged();
}

void WinkStore::removeCurrentWink()
{
    // With a queue, the next wink replaces the current one directly, with no empty state in
    // between, and the signal fires once. When both are empty, nothing is emitted.
    if (!m_queue.isEmpty())
        m_current = m_queue.takeFirst();
    else if (m_current)
        m_current.reset();
    else
        return;
    emit currentWinkChanged();
}

void WinkStore::processQueue()
{
    // Does nothing while a wink is shown or when the queue is empty.
    if (m_current || m_queue.isEmpty())
        return;
    m_current = m_queue.takeFirst();
    emit currentWinkChanged();
}

} // namespace tolvan::chat
