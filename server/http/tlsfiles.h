#pragma once

#include <optional>
#include <QSslConfiguration>
#include <QString>

namespace tolvan::server {

/// The service's TLS from a certificate file (PEM: the certificate, then its chain) and a key
/// file (PEM, unencrypted). Everything that would otherwise fail only at a client's handshake is
/// checked here, each error naming its file: a key file others may read or write (its mode must
/// be owner-only), an unreadable file, no certificate or key in it, a certificate that has
/// expired or is not yet valid, a key that is not the certificate's. The configuration allows
/// TLS 1.2 and later only and offers HTTP/1.1 by ALPN.
struct TlsFiles
{
    QString certificate;
    QString key;

    /// The configuration, or the reason it cannot be made.
    std::optional<QString> load(QSslConfiguration *configuration) const;
};

} // namespace tolvan::server
