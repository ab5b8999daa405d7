// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"

#include <optional>
#include <QString>

namespace tolvan::host::serviceaddress {

/// The address the application was built to use (http://127.0.0.1:54321 unless the build chose
/// another).
QString buildDefault();

/// An http or https address with a host and no user name, query or fragment, without trailing
/// slashes; anything else is refused with a text naming the problem.
Result<QString> normalise(const QString &text);

struct Choice
{
    QString url;
    QString origin; // "--service", "TOLVAN_SERVICE_URL", "settings" or "default"
};

/// The first of: the command-line option, the environment, the profile's setting, the build
/// default. An empty option or environment value counts as not given. A bad option or environment
/// value is an error (the user asked for that service); a bad setting is reported in `warning` and
/// passed over.
Result<Choice> choose(const std::optional<QString> &option,
                      const std::optional<QString> &environment,
                      const std::optional<QString> &setting, QString *warning = nullptr);

/// The address every client core of this process talks to: the build default until the start-up
/// sets the chosen one.
QString current();
void setCurrent(const QString &url);
/// Whether `url` is the build default (the sign-in screen names any other).
bool isBuildDefault(const QString &url);

/// Adds the certificates (PEM) in `file` to the authorities that every connection of this
/// process trusts, beside the system's. Fails, naming the file, when it cannot be read or holds
/// no certificate.
Status trustAuthorities(const QString &file);

} // namespace tolvan::host::serviceaddress
