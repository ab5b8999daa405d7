#include "tlsfiles.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <QDateTime>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <sys/stat.h>

namespace tolvan::server {

namespace {

struct BioFree
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct KeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct X509Free
{
    void operator()(X509 *cert) const { X509_free(cert); }
};

// Refuses a key protected by a passphrase instead of asking for one on the terminal.
int noPassphrase(char *, int, int, void *)
{
    return 0;
}

std::optional<QString> readFile(const QString &what, const QString &path, QByteArray *data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot read the TLS %1 file %2: %3")
            .arg(what, path, file.errorString());
    *data = file.read(1 << 20);
    return std::nullopt;
}

} // namespace

std::optional<QString> TlsFiles::load(QSslConfiguration *configuration) const
{
    if (certificate.isEmpty() || key.isEmpty())
        return QStringLiteral("TLS needs both a certificate file and a key file (--tls-cert and "
                              "--tls-key, or tls_cert and tls_key in [service])");

    // The key first: a key others can read is refused before anything is done with it.
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(key).constData(), &info) != 0)
        return QStringLiteral("Cannot read the TLS key file %1: %2")
            .arg(key, QString::fromLocal8Bit(strerror(errno)));
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("The TLS key file %1 is not a regular file").arg(key);
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("The TLS key file %1 may be read or written by others (mode %2); "
                              "make it owner-only (chmod 600 %1)")
            .arg(key)
            .arg(info.st_mode & 0777, 4, 8, QLatin1Char('0'));
    QByteArray keyPem;
    if (auto error = readFile(QStringLiteral("key"), key, &keyPem))
        return error;
    QByteArray certPem;
    if (auto error = readFile(QStringLiteral("certificate"), certificate, &certPem))
        return error;

    const QList<QSslCertificate> chain = QSslCertificate::fromData(certPem, QSsl::Pem);
    if (chain.isEmpty() || chain.first().isNull())
        return QStringLiteral("The TLS certificate file %1 holds no PEM certificate")
            .arg(certificate);
    const QSslCertificate &leaf = chain.first();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (leaf.expiryDate() < now)
        return QStringLiteral("The TLS certificate in %1 expired on %2")
            .arg(certificate, leaf.expiryDate().toString(Qt::ISODate));
    if (leaf.effectiveDate() > now)
        return QStringLiteral("The TLS certificate in %1 is not valid before %2")
            .arg(certificate, leaf.effectiveDate().toString(Qt::ISODate));

    std::unique_ptr<BIO, BioFree> keyBio(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())));
    std::unique_ptr<EVP_PKEY, KeyFree> privateKey(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, noPassphrase, nullptr));
    if (!privateKey)
        return QStringLiteral("The TLS key file %1 holds no unencrypted PEM private key").arg(key);
    std::unique_ptr<BIO, BioFree> certBio(
        BIO_new_mem_buf(certPem.constData(), int(certPem.size())));
    std::unique_ptr<X509, X509Free> x509(
        PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    if (!x509 || EVP_PKEY_eq(X509_get0_pubkey(x509.get()), privateKey.get()) != 1)
        return QStringLiteral("The TLS key in %1 does not belong to the certificate in %2")
            .arg(key, certificate);

    QSsl::KeyAlgorithm algorithm = QSsl::Opaque;
    switch (EVP_PKEY_get_base_id(privateKey.get())) {
    case EVP_PKEY_RSA:
        algorithm = QSsl::Rsa;
        break;
    case EVP_PKEY_EC:
        algorithm = QSsl::Ec;
        break;
    case EVP_PKEY_DSA:
        algorithm = QSsl::Dsa;
        break;
    default:
        return QStringLiteral("The TLS key in %1 is of a kind not supported here; use an RSA or "
                              "EC (ECDSA) key")
            .arg(key);
    }
    const QSslKey sslKey(keyPem, algorithm, QSsl::Pem, QSsl::PrivateKey);
    if (sslKey.isNull())
        return QStringLiteral("The TLS key file %1 cannot be used").arg(key);

    QSslConfiguration result = QSslConfiguration::defaultConfiguration();
    result.setLocalCertificateChain(chain);
    result.setPrivateKey(sslKey);
    result.setProtocol(QSsl::TlsV1_2OrLater);
    result.setPeerVerifyMode(QSslSocket::VerifyNone);
    result.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
    *configuration = result;
    return std::nullopt;
}

} // namespace tolvan::server
