// SPDX-License-Identifier: GPL-3.0-or-later
// libsecret first: its GLib headers use names that Qt defines as macros.
#include <libsecret/secret.h>

#include "secretstore.h"

namespace tolvan::host {

namespace {

const SecretSchema *keySchema()
{
    // One string attribute, "account", identifies each secret; the entry with a null name ends the
    // attribute list. The schema is static, so the returned pointer stays valid.
    static const SecretSchema schema = {"com.halvern.tolvan-messenger.key",
                                        SECRET_SCHEMA_NONE,
                                        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Takes ownership of the error and frees it; a null error or message yields "unknown error".
QString messageOf(GError *error)
{
    const QString text = error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    g_clear_error(&error);
    return text;
}

class FreedesktopSecretService final : public SecretStore
{
public:
    QString name() const override { return QStringLiteral("the Secret Service"); }

    Result<std::optional<QByteArray>> load(const QString &account) override
    {
        GError *error = nullptr;
        // Looks the secret up by its account attribute; the trailing nullptr ends the attribute
        // list. The temporary UTF-8 buffer lives until the call returns.
        gchar *text = secret_password_lookup_sync(keySchema(), nullptr, &error, "account", account.toUtf8().constData(),
                                                  nullptr);
        if (error)
            return fail(messageOf(error));
        // No error and no text means nothing is stored under this account.
        if (!text)
            return std::optional<QByteArray>();
        // Copied before the secret's buffer is freed.
        const QByteArray encoded(text);
        secret_password_free(text);
        // The password API stores text, so secrets are kept as base64; raw bytes containing NUL
        // would be cut short.
        return std::optional(QByteArray::fromBase64(encoded));
    }

    Status store(const QString &account, const QByteArray &secret) override
    {
        GError *error = nullptr;
        // The label is how the item appears in keyring managers.
        const QByteArray label = "Tolvan Messenger remembered password key (" + account.toUtf8() + ")";
        const gboolean ok = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                       secret.toBase64().constData(), nullptr, &error, "account",
                                                       account.toUtf8().constData(), nullptr);
        if (!ok || error)
            return fail(messageOf(error));
        return {};
    }
};

} // namespace

std::shared_ptr<SecretStore> desktopSecretStore(QString *why)
{
    if (qEnvironmentVariable("TOLVAN_SECRET_STORE") == QLatin1String("file")) {
        if (why)
            *why = QStringLiteral("TOLVAN_SECRET_STORE is \"file\"");
        return nullptr;
    }
    // An unset or empty bus address means no session bus, so no Secret Service can be reached.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        if (why)
            *why = QStringLiteral("no D-Bus session bus");
        return nullptr;
    }
    // Connecting starts the service through D-Bus activation when one is installed.
    GError *error = nullptr;
    ::SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    // Connecting once here lets the caller learn up front that the service is unavailable.
    if (!service || error) {
        if (why)
            *why = QStringLiteral("no Secret Service: ") + messageOf(error);
        if (service)
            g_object_unref(service);
        return nullptr;
    }
    // The connection is only a check; the store's methods use the synchronous password calls,
    // which make their own connection.
    g_object_unref(service);
    return std::make_shared<FreedesktopSecretService>();
}

} // namespace tolvan::host
