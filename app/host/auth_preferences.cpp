// SPDX-License-Identifier: GPL-3.0-or-later
#include "auth_preferences.h"

#include "fileio.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <memory>

namespace tolvan::host {

using namespace jsondecode;

Result<AuthPreferences> decodeAuthPreferences(const JsonNode &node)
{
    // A non-object is rejected with an error naming the struct before any field is looked at.
    if (auto s = expectObject(node, QStringLiteral("struct AuthPreferences")); !s)
        return Error{s.error()};
    AuthPreferences p;
    // The three booleans are read with field and boolean, the two strings with optionalString; p
    // is filled only after all five decoded, so a failure returns no partial record.
    TOLVAN_TRY(rememberMe, field(node, QStringLiteral("rememberMe")));
    TOLVAN_TRY(rememberMeValue, boolean(*rememberMe));
    TOLVAN_TRY(rememberPassword, field(node, QStringLiteral("rememberPassword")));
    TOLVAN_TRY(rememberPasswordValue, boolean(*rememberPassword));
    TOLVAN_TRY(signIn, field(node, QStringLiteral("signInAutomatically")));
    TOLVAN_TRY(signInValue, boolean(*signIn));
    TOLVAN_TRY(email, optionalString(node, QStringLiteral("rememberedEmail")));
    TOLVAN_TRY(encrypted, optionalString(node, QStringLiteral("encryptedPassword")));
    p.rememberMe = rememberMeValue;
    p.rememberPassword = rememberPasswordValue;
    p.signInAutomatically = signInValue;
    p.rememberedEmail = email;
    p.encryptedPassword = encrypted;
    return p;
}

JsonNode encode(const AuthPreferences &p)
{
    // Uses the same five keys that decodeAuthPreferences reads.
    return JsonNode::object({{QStringLiteral("rememberMe"), p.rememberMe},
                             {QStringLiteral("rememberPassword"), p.rememberPassword},
                             {QStringLiteral("signInAutomatically"), p.signInAutomatically},
                             {QStringLiteral("rememberedEmail"), JsonNode::optionalString(p.rememberedEmail)},
                             {QStringLiteral("encryptedPassword"), JsonNode::optionalString(p.encryptedPassword)}});
}

namespace passwordcrypto {

namespace {

// Frees the context on every return path of encrypt and decrypt, each early failure included.
struct CipherCtxDeleter
{
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

QString opensslError(const char *fallback)
{
    // ERR_get_error takes the oldest queued error; the rest of the queue is cleared so it cannot
    // appear in a later message. An empty queue gives the fallback text.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QString::fromLatin1(fallback);
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

} // namespace

Result<QString> encrypt(const QByteArray &key, const QString &password)
{
    // A wrong key length is refused before any randomness or cipher work.
    if (key.size() != KeySize)
        return fail(QStringLiteral("Encryption failed: invalid key length"));
    // A fresh random nonce on every call, so the same password encrypts to a different text each
    // time; it is kept in clear at the front of the result, where decrypt reads it.
    QByteArray nonce(NonceSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), NonceSize) != 1)
        return fail(QStringLiteral("Encryption failed: ") + opensslError("random generator failed"));
    const QByteArray plain = password.toUtf8();

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    QByteArray out = nonce;
    // Layout: nonce, then ciphertext (as long as the plaintext in GCM), then the tag. Example: a
    // 5-byte password gives NonceSize + 5 + TagSize bytes before Base64.
    out.resize(NonceSize + plain.size() + TagSize);
    auto *cipherOut = reinterpret_cast<unsigned char *>(out.data()) + NonceSize;
    int len = 0;
    // The cipher is chosen first and the nonce length set before key and nonce are loaded; Final
    // adds no bytes in GCM, and the tag is written right after the ciphertext.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr,
                              reinterpret_cast<const unsigned char *>(key.constData()),
                              reinterpret_cast<const unsigned char *>(nonce.constData())) != 1
        || EVP_EncryptUpdate(ctx.get(), cipherOut, &len,
                             reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), cipherOut + len, &len) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, cipherOut + plain.size()) != 1)
        return fail(QStringLiteral("Encryption failed: ") + opensslError("aead::Error"));
    // Base64 output is plain ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(out.toBase64());
}

Result<QString> decrypt(const QByteArray &key, const QString &encoded)
{
    const auto decoded = QByteArray::fromBase64Encoding(encoded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    bool validAlphabet = true;
    // Characters above 0x7f cannot be Base64, so they are refused here instead of being left to
    // whatever toLatin1 makes of them.
    for (const QChar c : encoded)
        if (c.unicode() > 0x7f)
            validAlphabet = false;
    if (!validAlphabet || decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return fail(QStringLiteral("Failed to decode encrypted password: Invalid Base64 input"));
    const QByteArray &bytes = decoded.decoded;
    // Order of checks: too short for a nonce gives the format error; a wrong key, or a nonce with
    // no room for a tag, gives the decryption error.
    if (bytes.size() < NonceSize)
        return fail(QStringLiteral("Invalid encrypted password format"));
    if (key.size() != KeySize || bytes.size() < NonceSize + TagSize)
        return fail(QStringLiteral("Decryption failed: aead::Error"));

    const qsizetype cipherLen = bytes.size() - NonceSize - TagSize;
    const auto *nonce = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *cipher = nonce + NonceSize;
    // A modifiable copy, as the tag control call takes a non-const pointer.
    QByteArray tag = bytes.right(TagSize);
    QByteArray plain(cipherLen, Qt::Uninitialized);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The tag is set before Final, which checks it: a changed text, a wrong key or a wrong nonce
    // all fail there.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
                              reinterpret_cast<const unsigned char *>(key.constData()), nonce) != 1
        || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &len, cipher,
                             int(cipherLen)) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + len, &len) != 1) {
        // Cleared so this failure's queued errors cannot show up in a later opensslError.
        ERR_clear_error();
        return fail(QStringLiteral("Decryption failed: aead::Error"));
    }
    // Stateless with an error check: bad UTF-8 is rejected instead of being replaced.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(plain);
    if (decoder.hasError())
        return fail(QStringLiteral("Invalid UTF-8 in decrypted password: invalid utf-8 sequence"));
    return text;
}

} // namespace passwordcrypto

AuthPreferencesManager::AuthPreferencesManager(QString filePath, std::shared_ptr<SecretStore> secrets)
    : m_filePath(std::move(filePath)), m_secrets(std::move(secrets))
{
    const QFileInfo info(m_filePath);
    // A bare file name gets an empty key path; otherwise the key file sits beside the preferences
    // file as .encryption_key.
    const bool hasDirectory = m_filePath.contains(u'/');
    m_keyPath = hasDirectory ? info.path() + QStringLiteral("/.encryption_key") : QString();
    // No file yet: the defaults stand. A file that cannot be read or decoded is reported on stderr
    // and the defaults stand too; construction itself reports no error.
    if (!fileio::exists(m_filePath))
        return;
    auto loaded = load(m_filePath);
    if (loaded) {
        m_prefs = loaded.value();
    } else {
        std::fprintf(stderr, "Failed to load auth preferences from disk: %s\n", qUtf8Printable(loaded.error()));
        std::fflush(stderr);
    }
}

Result<AuthPreferences> AuthPreferencesManager::load(const QString &filePath)
{
    // Each of the three stages puts its own context before the underlying error.
    auto text = fileio::readAll(filePath);
    if (!text)
        return fail(QStringLiteral("Failed to read auth preferences file: ") + text.error());
    auto node = JsonNode::parse(text.value());
    if (!node)
        return fail(QStringLiteral("Failed to parse auth preferences: ") + node.error());
    auto prefs = decodeAuthPreferences(node.value());
    if (!prefs)
        return fail(QStringLiteral("Failed to parse auth preferences: ") + prefs.error());
    return prefs;
}

AuthPreferences AuthPreferencesManager::preferences() const
{
    // A copy taken under the lock, so a caller never sees a record half replaced by save or clear.
    QMutexLocker lock(&m_mutex);
    return m_prefs;
}

Status AuthPreferencesManager::saveToDisk() const
{
    QMutexLocker lock(&m_mutex);
    return saveLocked();
}

// Callers hold m_mutex: saveToDisk, save and clear each lock it first.
Status AuthPreferencesManager::saveLocked() const
{
    const QByteArray text = encode(m_prefs).toPrettyText();
    // Directories are made only when the path names one; a bare name is written relative to the
    // working directory.
    if (m_filePath.contains(u'/')) {
        if (auto made = fileio::createDirectories(QFileInfo(m_filePath).path()); !made)
            return fail(QStringLiteral("Failed to create storage directory: ") + made.error());
    }
    if (auto written = fileio::writeAtomically(m_filePath, text, fileio::Mode::OwnerOnly); !written)
        return fail(QStringLiteral("Failed to write auth preferences file: ") + written.error());
    // 0600 gives read and write to the owner only.
    if (auto mode = fileio::setMode(m_filePath, 0600); !mode)
        return fail(QStringLiteral("Failed to set preferences file permissions: ") + mode.error());
    return {};
}

QString AuthPreferencesManager::secretAccount() const
{
    // The account is the absolute path of the folder holding the preferences file, so each profile
    // folder has its own key. Example: profiles/work/auth.json relative to /srv gives
    // /srv/profiles/work.
    return QFileInfo(QFileInfo(m_filePath).absolutePath()).absoluteFilePath();
}

Result<QByteArray> AuthPreferencesManager::readKeyFile() const
{
    auto bytes = fileio::readAll(m_keyPath);
    if (!bytes)
        return fail(QStringLiteral("Failed to read encryption key: ") + bytes.error());
    // A key file of any other size is refused rather than used.
    if (bytes->size() != passwordcrypto::KeySize)
        return fail(QStringLiteral("Invalid encryption key size"));
    return bytes;
}

Result<std::optional<QByteArray>> AuthPreferencesManager::storedKey() const
{
    // Called only with a secret store. The store is asked first; a held key of the wrong size is
    // an error and is not replaced.
    auto kept = m_secrets->load(secretAccount());
    if (!kept)
        return fail(QStringLiteral("Failed to read encryption key from %1: ").arg(m_secrets->name()) + kept.error());
    if (*kept) {
        if ((*kept)->size() != passwordcrypto::KeySize)
            return fail(QStringLiteral("Invalid encryption key size"));
        return kept;
    }
    // Neither in the store nor on disk: an empty optional, and the caller decides whether a key is
    // made.
    if (!fileio::exists(m_keyPath))
        return std::optional<QByteArray>();
    // A key file from before the secret store (or from a start without one) moves into the store
    // and leaves the profile; while it cannot be stored there it stays in use where it is.
    TOLVAN_TRY(key, readKeyFile());
    if (auto moved = m_secrets->store(secretAccount(), key); !moved) {
        std::fprintf(stderr, "Failed to move the encryption key to %s: %s\n", qUtf8Printable(m_secrets->name()),
                     qUtf8Printable(moved.error()));
        std::fflush(stderr);
        // The file stays and its key is used, so the password remains readable; the move is tried
        // again on a later call.
        return std::optional(key);
    }
    // A failed removal leaves a copy on disk, but the key is already in the store, so this is only
    // reported.
    if (!QFile::remove(m_keyPath)) {
        std::fprintf(stderr, "Failed to remove the encryption key file %s after moving it to %s\n",
                     qUtf8Printable(m_keyPath), qUtf8Printable(m_secrets->name()));
        std::fflush(stderr);
    }
    return std::optional(key);
}

Result<QByteArray> AuthPreferencesManager::getOrCreateEncryptionKey() const
{
    // With a secret store the key lives only there: the held one is used, or a fresh random one is
    // stored before it is answered, so no key is answered that was not kept.
    if (m_secrets) {
        TOLVAN_TRY(kept, storedKey());
        if (kept)
            return *kept;
        QByteArray key(passwordcrypto::KeySize, Qt::Uninitialized);
        if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), passwordcrypto::KeySize) != 1)
            return fail(QStringLiteral("Failed to write encryption key: random generator failed"));
        if (auto stored = m_secrets->store(secretAccount(), key); !stored)
            return fail(QStringLiteral("Failed to write encryption key to %1: ").arg(m_secrets->name()) + stored.error());
        return key;
    }
    // Without a store the key file is used, or a new one is written with the same directory and
    // 0600 handling as the preferences file.
    if (fileio::exists(m_keyPath))
        return readKeyFile();
    QByteArray key(passwordcrypto::KeySize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), passwordcrypto::KeySize) != 1)
        return fail(QStringLiteral("Failed to write encryption key: random generator failed"));
    const QString dir = QFileInfo(m_keyPath).path();
    if (m_keyPath.contains(u'/')) {
        if (auto made = fileio::createDirectories(dir); !made)
            return fail(QStringLiteral("Failed to create storage directory: ") + made.error());
    }
    if (auto written = fileio::writeAtomically(m_keyPath, key, fileio::Mode::OwnerOnly); !written)
        return fail(QStringLiteral("Failed to write encryption key: ") + written.error());
    if (auto mode = fileio::setMode(m_keyPath, 0600); !mode)
        return fail(QStringLiteral("Failed to set encryption key permissions: ") + mode.error());
    return key;
}

Status AuthPreferencesManager::save(const AuthPreferences &prefs, const std::optional<QString> &password)
{
    AuthPreferences next = prefs;
    // The caller's encrypted password is always dropped: without a new password, or with
    // rememberPassword off, the saved record holds none.
    next.encryptedPassword.reset();
    if (password && next.rememberPassword) {
        // Key lookup and encryption happen before the lock; a failure here returns with m_prefs
        // and the file unchanged.
        TOLVAN_TRY(key, getOrCreateEncryptionKey());
        TOLVAN_TRY(encrypted, passwordcrypto::encrypt(key, *password));
        next.encryptedPassword = encrypted;
    }
    QMutexLocker lock(&m_mutex);
    m_prefs = next;
    return saveLocked();
}

Status AuthPreferencesManager::clear()
{
    QMutexLocker lock(&m_mutex);
    // The defaults are written rather than the file removed; the key is left where it is.
    m_prefs = AuthPreferences{};
    return saveLocked();
}

Result<std::pair<std::optional<QString>, std::optional<QString>>> AuthPreferencesManager::rememberedCredentials() const
{
    QMutexLocker lock(&m_mutex);
    // No encrypted password: no key is looked up or made.
    if (!m_prefs.encryptedPassword)
        return std::pair{m_prefs.rememberedEmail, std::optional<QString>()};
    if (m_secrets) {
        // No key is made up for a password encrypted elsewhere: the record stays as it is, so a
        // profile brought back where its key lives still opens.
        TOLVAN_TRY(kept, storedKey());
        if (!kept)
            return fail(QStringLiteral("Failed to decrypt the remembered password: its key is not in %1 of this "
                                       "computer (was the profile copied from another one?)")
                            .arg(m_secrets->name()));
        // A key that differs from the one used to encrypt shows up here as the decryption error.
        auto password = passwordcrypto::decrypt(*kept, *m_prefs.encryptedPassword);
        if (!password)
            return fail(QStringLiteral("Failed to decrypt the remembered password: ") + password.error());
        return std::pair{m_prefs.rememberedEmail, std::optional<QString>(*password)};
    }
    // Without a store the key file is read, or made when absent; a record encrypted under another
    // key then fails in decrypt.
    TOLVAN_TRY(key, getOrCreateEncryptionKey());
    TOLVAN_TRY(password, passwordcrypto::decrypt(key, *m_prefs.encryptedPassword));
    return std::pair{m_prefs.rememberedEmail, std::optional<QString>(password)};
}

} // namespace tolvan::host
