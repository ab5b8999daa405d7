// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Asynchrony in the client core.
//
// Every asynchronous operation returns a QFuture<T> that finishes on the window's thread, and
// callers chain on it with `.then(context, …)`. Operations that can fail answer
// QFuture<Result<T>> or QFuture<Status>; futures never carry exceptions and are never cancelled by
// the callee. Each returned future belongs to its caller: attach at most one continuation (a Qt 6.4
// future runs only its last continuation and hands its result over to it). Where several waiters
// need one outcome, the callee keeps a list of Deferreds and resolves each.

#include "result.h"

#include <QFuture>
#include <QPromise>

#include <memory>

namespace tolvan::client {

/// The producing side of one future: shareable, resolvable once; later resolves are ignored.
/// A Deferred dropped unresolved cancels its future.
template <class T>
class Deferred
{
public:
    Deferred() : m_promise(std::make_shared<QPromise<T>>()) { m_promise->start(); }

    QFuture<T> future() const { return m_promise->future(); }
    bool isResolved() const { return m_promise->future().isFinished(); }

    void resolve(T value) const
    {
        if (isResolved())
            return;
        m_promise->addResult(std::move(value));
        m_promise->finish();
    }

private:
    std::shared_ptr<QPromise<T>> m_promise;
};

template <class T>
QFuture<T> readyFuture(T value)
{
    Deferred<T> d;
    d.resolve(std::move(value));
    return d.future();
}

} // namespace tolvan::client
