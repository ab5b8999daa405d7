// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPoint>
#include <QTimer>

#include <functional>

namespace tolvan::chat {

/// Shakes a window: reads its outer position (physical pixels), then on each of 10 ticks 50 ms
/// apart moves it by independent whole-pixel offsets in [-10, 10) from that position, and on the
/// 11th tick puts it back exactly where it stood. The position accessors, the offsets and the
/// ticking are replaceable so the moves can be checked without a window.
class WindowShaker : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMoves = 10;
    static constexpr int kIntervalMs = 50;
    static constexpr int kReach = 10;

    using Read = std::function<QPoint()>;
    using Move = std::function<void(const QPoint &)>;
    /// One offset in [-kReach, kReach).
    using Offset = std::function<int()>;

    WindowShaker(Read read, Move move, QObject *parent = nullptr);

    void setOffsetSource(Offset offset) { m_offset = std::move(offset); }
    /// Ticks come from the caller only (tests): `start` then no longer starts the timer.
    void setManualTicks(bool manual) { m_manual = manual; }

    /// Starts a shake; ignored while one runs (the window would not find its way back otherwise).
    void start();
    bool running() const { return m_tick >= 0; }
    QPoint origin() const { return m_origin; }

    /// One timer tick.
    void tick();

signals:
    void finished();

private:
    Read m_read;
    Move m_move;
    Offset m_offset;
    QTimer m_timer;
    QPoint m_origin;
    int m_tick = -1;
    bool m_manual = false;
};

} // namespace tolvan::chat
