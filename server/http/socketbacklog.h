#pragma once

#include <QtGlobal>

class QWebSocket;

namespace tolvan::server {

/// Bytes a WebSocket that HttpServerAdapter accepted has been given and not yet sent. Over TLS,
/// QWebSocket::bytesToWrite() counts only what is still to be encrypted, not the encrypted bytes
/// waiting for the network, so a consumer that stops reading would go unnoticed without this.
qint64 unsentBytes(const QWebSocket &socket);

} // namespace tolvan::server
