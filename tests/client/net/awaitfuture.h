// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>

// Spins the event loop until the future is finished (or the deadline passes) and takes its result.
template <class T>
T awaitFuture(QFuture<T> future, int timeoutMs = 10'000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!future.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    Q_ASSERT_X(future.isFinished(), "awaitFuture", "future did not finish in time");
    return future.takeResult();
}
