// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowshaker.h"

#include <QRandomGenerator>

namespace tolvan::chat {

WindowShaker::WindowShaker(Read read, Move move, QObject *parent)
    : QObject(parent), m_read(std::move(read)), m_move(std::move(move))
{
    // The default offset comes from the global generator; `bounded(-kReach, kReach)` excludes its
    // upper end, so offsets run from -10 to 9.
    m_offset = [] { return int(QRandomGenerator::global()->bounded(-kReach, kReach)); };
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &WindowShaker::tick);
}

void WindowShaker::start()
{
    if (running() || !m_read || !m_move)
        return;
    // The origin is read once per shake, so every move is taken from where the window stood at the
    // start, never from the previous jittered spot.
    m_origin = m_read();
    m_tick = 0;
    if (!m_manual)
        m_timer.start();
}

void WindowShaker::tick()
{
    if (!running())
        return;
    // Ticks 1 to kMoves jitter the window; the next tick stops the timer and restores the origin.
    if (++m_tick <= kMoves) {
        const int dx = m_offset();
        const int dy = m_offset();
        m_move(m_origin + QPoint(dx, dy));
        return;
    }
    m_timer.stop();
    m_tick = -1;
    m_move(m_origin);
    emit finished();
}

} // namespace tolvan::chat
