// SPDX-License-Identifier: GPL-3.0-or-later
#include "keyvaluetokenstorage.h"

#include "hostapp.h"
#include "keyvaluestore.h"
#include "netlog.h"
#include "pagecontext.h"

namespace tolvan::client {

// The page is held weakly, so each use below checks it before reaching the host.
KeyValueTokenStorage::KeyValueTokenStorage(host::PageContext *page, QObject *parent)
    : QObject(parent), m_page(page)
{
}

KeyValueTokenStorage::~KeyValueTokenStorage() = default;

// A failed profile answer gives "sb-auth-token.json". An answer with no profile or an empty one
// gives "sb-auth.json". A profile "work" gives "sb-work-auth.json".
QString KeyValueTokenStorage::fileNameFor(const Result<std::optional<QString>> &profile)
{
    if (!profile)
        return QStringLiteral("sb-auth-token.json");
    const QString name = profile->value_or(QString());
    return name.isEmpty() ? QStringLiteral("sb-auth.json") : QStringLiteral("sb-%1-auth.json").arg(name);
}

QFuture<KeyValueTokenStorage::StorePtr> KeyValueTokenStorage::store()
{
    // Once a store is open it is reused. If opening failed, m_store stays null, and the next call
    // tries again.
    if (m_store)
        return readyFuture(m_store);
    Deferred<StorePtr> waiter;
    m_waiting.append(waiter);
    // Callers that arrive while the profile question is still open only queue their waiter. Only
    // the first caller starts the opening.
    if (m_opening)
        return waiter.future();
    m_opening = true;
    auto open = [this](const QString &fileName) {
        m_fileName = fileName;
        // Without a page or host the directory is left empty.
        const QString dir = m_page && m_page->host() ? m_page->host()->state().appDataDir : QString();
        auto opened = host::KeyValueStore::open(dir, fileName, /*ownerOnly=*/true);
        if (opened)
            m_store = opened.value();
        else
            qCWarning(lcNet).noquote() << "Failed to open token store:" << opened.error();
        m_opening = false;
        // The queue is swapped out before resolving. A waiter that calls store() again then lands
        // in a fresh list rather than the one being walked. Every waiter, including on failure,
        // gets the same m_store.
        const auto waiting = std::exchange(m_waiting, {});
        for (const auto &w : waiting)
            w.resolve(m_store);
    };
    // Without a page the host cannot be asked. The failure branch of fileNameFor is taken, and the
    // store is opened before the future is returned.
    if (!m_page) {
        open(fileNameFor(fail(QStringLiteral("no host"))));
        return waiter.future();
    }
    m_page->calls().profile().then(this, [open](const Result<std::optional<QString>> &profile) {
        open(fileNameFor(profile));
    });
    return waiter.future();
}

QFuture<std::optional<QString>> KeyValueTokenStorage::getItem(const QString &key)
{
    Deferred<std::optional<QString>> result;
    store().then(this, [result, key](const StorePtr &store) {
        // A missing store, a missing key and a non-string value all read as nullopt.
        const QJsonValue value = store ? store->get(key) : QJsonValue();
        result.resolve(value.isString() ? std::optional<QString>(value.toString()) : std::nullopt);
    });
    return result.future();
}

QFuture<bool> KeyValueTokenStorage::setItem(const QString &key, const QString &value)
{
    Deferred<bool> result;
    store().then(this, [result, key, value](const StorePtr &store) {
        // A missing store counts as a failed save, so it is logged and resolved false like any
        // store error.
        const Status saved = store ? store->set(key, value) : Status(fail(QStringLiteral("no token store")));
        if (!saved)
            qCWarning(lcNet).noquote() << "Failed to save session:" << saved.error();
        result.resolve(saved.ok());
    });
    return result.future();
}

QFuture<bool> KeyValueTokenStorage::removeItem(const QString &key)
{
    Deferred<bool> result;
    store().then(this, [result, key](const StorePtr &store) {
        if (!store) {
            qCWarning(lcNet).noquote() << "Failed to remove session:" << "no token store";
            result.resolve(false);
            return;
        }
        const auto removed = store->remove(key);
        if (!removed)
            qCWarning(lcNet).noquote() << "Failed to remove session:" << removed.error();
        result.resolve(removed.ok());
    });
    return result.future();
}

QString KeyValueTokenStorage::scope() const
{
    // The scope is the host object's address in hex, for example "host:1a2b", so pages of one host
    // share it.
    if (m_page && m_page->host())
        return QStringLiteral("host:%1").arg(quintptr(m_page->host()), 0, 16);
    return TokenStorage::scope();
}

} // namespace tolvan::client
