// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"
#include "tokenstorage.h"

#include <QObject>
#include <QPointer>

#include <memory>

#include "hostapp.h"
#include "pagecontext.h"

namespace tolvan::host {
class KeyValueStore;
}

namespace tolvan::client {

/// The window's token store: a key-value store file of the host in the application data
/// directory, written owner-only since it holds tokens. Its name follows the profile, asked once
/// from the host with `get_profile`: "sb-<profile>-auth.json", "sb-auth.json" without a profile,
/// "sb-auth-token.json" when the host cannot tell. The file is opened on first use and kept open;
/// all windows of a profile share it.
class KeyValueTokenStorage : public QObject, public TokenStorage
{
    Q_OBJECT
public:
    explicit KeyValueTokenStorage(host::PageContext *page, QObject *parent = nullptr);
    ~KeyValueTokenStorage() override;

    QFuture<std::optional<QString>> getItem(const QString &key) override;
    QFuture<bool> setItem(const QString &key, const QString &value) override;
    QFuture<bool> removeItem(const QString &key) override;
    /// The host's: every window of a process belongs to the host's one profile.
    QString scope() const override;

    /// The file name for the host's answer to the profile question (or its failure).
    static QString fileNameFor(const Result<std::optional<QString>> &profile);
    /// The chosen file name, once the store was opened.
    QString fileName() const { return m_fileName; }

private:
    using StorePtr = std::shared_ptr<host::KeyValueStore>;
    QFuture<StorePtr> store();

    QPointer<host::PageContext> m_page;
    QString m_fileName;
    StorePtr m_store;
    bool m_opening = false;
    QList<Deferred<StorePtr>> m_waiting;
};

} // namespace tolvan::client
