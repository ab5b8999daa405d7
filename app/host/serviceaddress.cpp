// SPDX-License-Identifier: GPL-3.0-or-later
#include "serviceaddress.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

namespace tolvan::host::serviceaddress {

namespace {
// A function-local static is initialised with the build default on first use; returning a
// reference lets setCurrent overwrite it.
QString &processAddress()
{
    static QString address = buildDefault();
    return address;
}
} // namespace

QString buildDefault()
{
    return QStringLiteral(TOLVAN_DEFAULT_SERVICE_URL);
}

Result<QString> normalise(const QString &text)
{
    // Surrounding spaces are ignored; StrictMode rejects addresses with characters that are not
    // allowed.
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (trimmed.isEmpty() || !url.isValid())
        return fail(QStringLiteral("'%1' is not an address").arg(text));
    if (url.scheme() != u"http" && url.scheme() != u"https")
        return fail(QStringLiteral("'%1' is not an http:// or https:// address").arg(text));
    if (url.host().isEmpty())
        return fail(QStringLiteral("'%1' names no host").arg(text));
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return fail(QStringLiteral("'%1' carries a user name, query or fragment").arg(text));
    QString out = url.toString(QUrl::FullyEncoded);
    while (out.endsWith(u'/'))
        out.chop(1);
    return out;
}

Result<Choice> choose(const std::optional<QString> &option,
                      const std::optional<QString> &environment,
                      const std::optional<QString> &setting, QString *warning)
{
    // Order of precedence: option, then environment, then setting, then default; an empty value
    // counts as absent.
    if (option && !option->isEmpty()) {
        TOLVAN_TRY(url, normalise(*option));
        return Choice{url, QStringLiteral("--service")};
    }
    if (environment && !environment->isEmpty()) {
        auto url = normalise(*environment);
        if (!url)
            return fail(QStringLiteral("TOLVAN_SERVICE_URL: ") + url.error());
        return Choice{*url, QStringLiteral("TOLVAN_SERVICE_URL")};
    }
    // A bad setting only fills `warning`, and the choice falls through to the build default.
    if (setting && !setting->isEmpty()) {
        if (auto url = normalise(*setting))
            return Choice{*url, QStringLiteral("settings")};
        else if (warning)
            *warning =
                QStringLiteral("Ignoring the service address in the settings: ") + url.error();
    }
    return Choice{buildDefault(), QStringLiteral("default")};
}

QString current()
{
    return processAddress();
}

void setCurrent(const QString &url)
{
    processAddress() = url;
}

bool isBuildDefault(const QString &url)
{
    // The comparison is made on the normalised form; an address that cannot be normalised is never
    // the default.
    const auto normal = normalise(url);
    return normal && *normal == buildDefault();
}

Status trustAuthorities(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return fail(
            QStringLiteral("cannot read the certificate file '%1': %2").arg(file, in.errorString()));
    // Every PEM certificate in the file is taken, so one file can hold several authorities.
    const QList<QSslCertificate> authorities = QSslCertificate::fromData(in.readAll(), QSsl::Pem);
    if (authorities.isEmpty())
        return fail(QStringLiteral("'%1' holds no PEM certificate").arg(file));
    // Adds to the process-wide default configuration rather than replacing it, so the system's
    // authorities remain and only connections configured after this call see the addition.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return {};
}

} // namespace tolvan::host::serviceaddress
