// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace tolvan::host {

/// A place for small secrets (the remembered password's key) outside the profile's files, so a
/// copy of the profile does not carry them.
class SecretStore
{
public:
    virtual ~SecretStore() = default;
    /// How the store is named in messages ("the Secret Service").
    virtual QString name() const = 0;
    /// The secret kept under `account`; none when there is none.
    virtual Result<std::optional<QByteArray>> load(const QString &account) = 0;
    virtual Status store(const QString &account, const QByteArray &secret) = 0;
};

/// The desktop's secret store: the freedesktop Secret Service (libsecret) on Linux, the Keychain
/// on macOS. None, with the reason in `why`, when the desktop offers none (no session bus, no
/// Secret Service) or TOLVAN_SECRET_STORE is "file".
std::shared_ptr<SecretStore> desktopSecretStore(QString *why);

} // namespace tolvan::host
