// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "jsonnode.h"
#include "result.h"
#include "secretstore.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <optional>
#include <utility>

namespace tolvan::host {

/// The remembered sign-in: e-mail address, encrypted password and the sign-in screen's choices.
struct AuthPreferences
{
    bool rememberMe = false;
    bool rememberPassword = false;
    bool signInAutomatically = true;
    std::optional<QString> rememberedEmail;
    std::optional<QString> encryptedPassword;
    bool operator==(const AuthPreferences &) const = default;
};

/// Three flags required; the two texts may be missing or null; unknown keys ignored.
Result<AuthPreferences> decodeAuthPreferences(const JsonNode &node);
JsonNode encode(const AuthPreferences &p);

namespace passwordcrypto {
constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;
/// AES-256-GCM under a fresh random nonce: Base64 of nonce ‖ ciphertext ‖ tag.
Result<QString> encrypt(const QByteArray &key, const QString &password);
/// The inverse of encrypt, with the error texts the remembered-credentials command answers.
Result<QString> decrypt(const QByteArray &key, const QString &encoded);
} // namespace passwordcrypto

/// Owns "auth_preferences.json" and the remembered password's key. The password is never kept in
/// plain text: it is encrypted with AES-256-GCM under a 32-byte key that is read on every use.
///
/// With a secret store (the desktop's) the key lives there, under the data directory's path, and
/// not in the profile: a key file found beside the record is moved into the store, and a record
/// whose key the store lacks (a profile copied from another machine) cannot be decrypted; that
/// fails with "Failed to decrypt the remembered password: …" and changes nothing. Without one the
/// key lies in ".encryption_key" beside the record. Both files are owner-only (0600) from their
/// first byte.
class AuthPreferencesManager
{
public:
    explicit AuthPreferencesManager(QString filePath, std::shared_ptr<SecretStore> secrets = nullptr);

    const QString &filePath() const { return m_filePath; }
    const QString &keyPath() const { return m_keyPath; }
    /// The name of the key in the secret store: the data directory's absolute path.
    QString secretAccount() const;
    bool usesSecretStore() const { return m_secrets != nullptr; }

    AuthPreferences preferences() const;
    Status saveToDisk() const;
    Result<QByteArray> getOrCreateEncryptionKey() const;

    /// Replaces the record from `prefs` (its encryptedPassword ignored), encrypting `password` when
    /// given and rememberPassword is on; otherwise any stored password is dropped.
    Status save(const AuthPreferences &prefs, const std::optional<QString> &password);
    Status clear();
    /// [e-mail address, password]; any failure answers the error instead of the pair.
    Result<std::pair<std::optional<QString>, std::optional<QString>>> rememberedCredentials() const;

    static Result<AuthPreferences> load(const QString &filePath);

private:
    Status saveLocked() const;
    Result<QByteArray> readKeyFile() const;
    /// The key from the secret store (moving a key file into it first); none when neither holds one.
    Result<std::optional<QByteArray>> storedKey() const;

    QString m_filePath;
    QString m_keyPath;
    std::shared_ptr<SecretStore> m_secrets;
    mutable QMutex m_mutex;
    AuthPreferences m_prefs;
};

} // namespace tolvan::host
