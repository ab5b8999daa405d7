// SPDX-License-Identifier: GPL-3.0-or-later
// The macOS Keychain: one generic password per account under the application's service name,
// readable only on this device while the user is logged in (it does not travel in backups).
#include "secretstore.h"

#include "appconfig.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

namespace tolvan::host {

namespace {

// Deleter for Cf handles; it skips null, since Core Foundation create and copy calls can return
// null.
struct CfRelease
{
    void operator()(CFTypeRef ref) const
    {
        if (ref)
            CFRelease(ref);
    }
};
// Cf<CFStringRef> owns the object a CFStringRef points to and releases it when the handle goes out
// of scope.
template <class T>
using Cf = std::unique_ptr<std::remove_pointer_t<T>, CfRelease>;

QString statusText(OSStatus status)
{
    // SecCopyErrorMessageString can return null; the numeric status is the fallback.
    Cf<CFStringRef> text(SecCopyErrorMessageString(status, nullptr));
    return text ? QString::fromCFString(text.get()) : QStringLiteral("Keychain error %1").arg(status);
}

// The base query names one item by class, service (the bundle identifier) and account; load and
// store both start from it, so they address the same item.
Cf<CFMutableDictionaryRef> query(const QString &account)
{
    Cf<CFMutableDictionaryRef> q(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // Released on return; the dictionary keeps its own references through the kCFType callbacks.
    Cf<CFStringRef> service(QString::fromLatin1(AppConfig::bundleIdentifier).toCFString());
    Cf<CFStringRef> name(account.toCFString());
    CFDictionarySetValue(q.get(), kSecClass, kSecClassGenericPassword);
    CFDictionarySetValue(q.get(), kSecAttrService, service.get());
    CFDictionarySetValue(q.get(), kSecAttrAccount, name.get());
    return q;
}

class Keychain final : public SecretStore
{
public:
    QString name() const override { return QStringLiteral("the Keychain"); }

    Result<std::optional<QByteArray>> load(const QString &account) override
    {
        auto q = query(account);
        CFDictionarySetValue(q.get(), kSecReturnData, kCFBooleanTrue);
        CFDictionarySetValue(q.get(), kSecMatchLimit, kSecMatchLimitOne);
        CFTypeRef found = nullptr;
        const OSStatus status = SecItemCopyMatching(q.get(), &found);
        // Takes ownership of the returned data, so it is released on every path below.
        Cf<CFTypeRef> data(found);
        // A missing item is not an error: the answer is an empty optional.
        if (status == errSecItemNotFound)
            return std::optional<QByteArray>();
        if (status != errSecSuccess)
            return fail(statusText(status));
        return std::optional(QByteArray::fromCFData(static_cast<CFDataRef>(found)));
    }

    Status store(const QString &account, const QByteArray &secret) override
    {
        auto q = query(account);
        // Any existing item is deleted first, because SecItemAdd refuses to add a duplicate; the
        // result is ignored, since having nothing to delete is fine.
        SecItemDelete(q.get());
        Cf<CFDataRef> data(secret.toCFData());
        CFDictionarySetValue(q.get(), kSecValueData, data.get());
        // Readable only while the device is unlocked, and never migrated to another device.
        CFDictionarySetValue(q.get(), kSecAttrAccessible, kSecAttrAccessibleWhenUnlockedThisDeviceOnly);
        const OSStatus status = SecItemAdd(q.get(), nullptr);
        if (status != errSecSuccess)
            return fail(statusText(status));
        return {};
    }
};

} // namespace

std::shared_ptr<SecretStore> desktopSecretStore(QString *why)
{
    // Setting TOLVAN_SECRET_STORE to "file" opts out of the Keychain; the caller receives null
    // together with the reason.
    if (qEnvironmentVariable("TOLVAN_SECRET_STORE") == QLatin1String("file")) {
        if (why)
            *why = QStringLiteral("TOLVAN_SECRET_STORE is \"file\"");
        return nullptr;
    }
    return std::make_shared<Keychain>();
}

} // namespace tolvan::host
