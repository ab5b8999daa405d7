// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QString>

class QObject;

namespace tolvan::client {

class ClientCore;

/// Pictures kept by the service (uploaded display pictures) are served only to signed-in users,
/// so views cannot load them by their plain address. They go through the image provider
/// "service" instead, which asks the service with the session's bearer token; the token goes only
/// to the service's own address.
namespace servicepictures {

/// The name the provider is installed under: views load "image://service/<path>".
inline constexpr char kProviderId[] = "service";

/// The address a view loads for a picture at `path` on the service ("/api/users/…").
QString viewAddress(const QString &path);

/// Installs the provider on the QML engine of `qmlObject` (once per engine) and lets it fetch
/// with `core`'s session; nothing when the object has no engine. Safe to call repeatedly.
void install(QObject *qmlObject, ClientCore *core);

} // namespace servicepictures
} // namespace tolvan::client
