// SPDX-License-Identifier: GPL-3.0-or-later
#include "keyvaluestore.h"

#include "fileio.h"
#include "jsonnode.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QMutexLocker>


namespace tolvan::host {

// Category for the warning logged when an unparsable file is moved aside.
Q_LOGGING_CATEGORY(lcStore, "tolvan.host.store")

namespace {

/// The open stores of the process by absolute file path. Entries are weak: a store nobody holds
/// any more is closed, and the next `open` reads its file again.
struct Registry
{
    // Guards only the map; each store's data has its own mutex.
    QMutex mutex;
    QHash<QString, std::weak_ptr<KeyValueStore>> stores;
};

Registry &registry()
{
    // Process-wide. Entries are never erased: an expired weak pointer stays until the same path is
    // opened again and overwritten.
    static Registry instance;
    return instance;
}

Result<QJsonObject> parseStoreFile(const QByteArray &bytes)
{
    // An empty or whitespace-only file reads as an empty store, not as an error.
    if (bytes.trimmed().isEmpty())
        return QJsonObject{};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return fail(QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset));
    if (!doc.isObject())
        return fail(QStringLiteral("the file does not hold a JSON object"));
    return doc.object();
}

} // namespace

KeyValueStore::KeyValueStore(QString fileName, QString path, bool ownerOnly)
    : m_fileName(std::move(fileName)), m_path(std::move(path)), m_ownerOnly(ownerOnly)
{
}

KeyValueStore::~KeyValueStore() = default;

Status KeyValueStore::validateFileName(const QString &fileName)
{
    // E.g. "prefs.json" passes; "", ".", "..", "a/b" and "a\b" are refused.
    if (fileName.isEmpty())
        return fail(QStringLiteral("Invalid store file name: the name is empty"));
    if (fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return fail(QStringLiteral("Invalid store file name '%1': not a file name").arg(fileName));
    if (fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\')))
        return fail(QStringLiteral("Invalid store file name '%1': it must not name a directory").arg(fileName));
    if (fileName.contains(QChar(0)))
        return fail(QStringLiteral("Invalid store file name: it holds a NUL character"));
    return {};
}

Result<std::shared_ptr<KeyValueStore>> KeyValueStore::open(const QString &directory, const QString &fileName,
                                                           bool ownerOnly)
{
    if (auto valid = validateFileName(fileName); !valid)
        return Error{valid.error()};
    if (directory.isEmpty())
        return fail(QStringLiteral("Invalid store directory: the path is empty"));
    // cleanPath makes the registry key canonical, so "/d/./x.json" and "/d/x.json" share one
    // store; symlinks are not resolved.
    const QString path = QDir::cleanPath(QDir(directory).absoluteFilePath(fileName));

    Registry &reg = registry();
    // Held through the file read below, so two threads opening the same path get one store.
    QMutexLocker lock(&reg.mutex);
    if (auto existing = reg.stores.value(path).lock()) {
        // Owner-only is only ever tightened: opening an owner-only store with `ownerOnly` false
        // leaves it owner-only.
        if (ownerOnly && !existing->ownerOnly()) {
            {
                QMutexLocker storeLock(&existing->m_mutex);
                existing->m_ownerOnly = true;
            }
            // Tighten the file that exists already.
            if (fileio::exists(path))
                (void)fileio::setMode(path, 0600);
        }
        return existing;
    }

    std::shared_ptr<KeyValueStore> store(new KeyValueStore(fileName, path, ownerOnly));
    if (fileio::exists(path)) {
        auto bytes = fileio::readAll(path);
        if (!bytes)
            return fail(QStringLiteral("Failed to read store file '%1': %2").arg(path, bytes.error()));
        auto data = parseStoreFile(bytes.value());
        if (data) {
            store->m_data = data.value();
        } else {
            // Keep the unreadable file for a human to look at rather than overwriting it.
            const QString aside = path + QStringLiteral(".unreadable");
            QFile::remove(aside);
            QFile::rename(path, aside);
            qCWarning(lcStore).noquote() << "Store file" << path << "could not be parsed (" << data.error()
                                         << "); moved aside to" << aside;
        }
        if (ownerOnly)
            (void)fileio::setMode(path, 0600);
    }
    // Registered only after the file has been handled, while the registry lock is still held.
    reg.stores.insert(path, store);
    return store;
}

bool KeyValueStore::ownerOnly() const
{
    QMutexLocker lock(&m_mutex);
    return m_ownerOnly;
}

QJsonValue KeyValueStore::get(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    // A missing key gives Undefined, which differs from a stored JSON null.
    return m_data.contains(key) ? m_data.value(key) : QJsonValue(QJsonValue::Undefined);
}

bool KeyValueStore::has(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_data.contains(key);
}

Status KeyValueStore::set(const QString &key, const QJsonValue &value)
{
    // Setting Undefined means removal; whether the key existed is dropped.
    if (value.isUndefined()) {
        auto removed = remove(key);
        if (!removed)
            return Error{removed.error()};
        return {};
    }
    Status saved;
    {
        QMutexLocker lock(&m_mutex);
        // An equal value is neither written nor announced.
        if (m_data.contains(key) && m_data.value(key) == value)
            return {};
        m_data.insert(key, value);
        // Saved under the lock so file and memory change together; the signal is sent after the
        // lock is released, so slots may call back into the store without deadlocking on the
        // non-recursive mutex.
        saved = saveLocked();
    }
    emit changed(key, value);
    // The new value stays in memory and is announced even when saving failed; only the returned
    // status tells.
    return saved;
}

Result<bool> KeyValueStore::remove(const QString &key)
{
    Status saved;
    {
        QMutexLocker lock(&m_mutex);
        // A missing key gives false, with no write and no signal.
        if (!m_data.contains(key))
            return false;
        m_data.remove(key);
        saved = saveLocked();
    }
    emit changed(key, QJsonValue(QJsonValue::Undefined));
    if (!saved)
        return Error{saved.error()};
    return true;
}

Status KeyValueStore::clear()
{
    QJsonObject before;
    Status saved;
    {
        QMutexLocker lock(&m_mutex);
        // The file is rewritten even if the store was empty; `announce` signals only keys that
        // existed.
        before = m_data;
        m_data = QJsonObject{};
        saved = saveLocked();
    }
    announce(before, QJsonObject{});
    return saved;
}

Status KeyValueStore::reset()
{
    // A store has no defaults beyond the empty object.
    return clear();
}

QStringList KeyValueStore::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_data.keys();
}

QJsonArray KeyValueStore::values() const
{
    QMutexLocker lock(&m_mutex);
    QJsonArray out;
    for (auto it = m_data.begin(); it != m_data.end(); ++it)
        out.append(it.value());
    return out;
}

QJsonArray KeyValueStore::entries() const
{
    QMutexLocker lock(&m_mutex);
    QJsonArray out;
    for (auto it = m_data.begin(); it != m_data.end(); ++it)
        out.append(QJsonArray{it.key(), it.value()});
    return out;
}

int KeyValueStore::length() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_data.size());
}

QJsonObject KeyValueStore::toObject() const
{
    QMutexLocker lock(&m_mutex);
    return m_data;
}

Status KeyValueStore::reload()
{
    QJsonObject before;
    QJsonObject after;
    {
        QMutexLocker lock(&m_mutex);
        // A missing file reloads as an empty store. On a read or parse error the in-memory data is
        // left unchanged, and unlike `open` the file is not moved aside.
        if (fileio::exists(m_path)) {
            auto bytes = fileio::readAll(m_path);
            if (!bytes)
                return fail(QStringLiteral("Failed to read store file '%1': %2").arg(m_path, bytes.error()));
            auto data = parseStoreFile(bytes.value());
            if (!data)
                return fail(QStringLiteral("Failed to parse store file '%1': %2").arg(m_path, data.error()));
            after = data.value();
        }
        before = m_data;
        m_data = after;
    }
    announce(before, after);
    return {};
}

Status KeyValueStore::save()
{
    QMutexLocker lock(&m_mutex);
    return saveLocked();
}

// Caller must hold `m_mutex`. The parent directories are created on every save, and the pretty
// JSON ends with a newline.
Status KeyValueStore::saveLocked() const
{
    const QString dir = QFileInfo(m_path).absolutePath();
    if (auto made = fileio::createDirectories(dir); !made)
        return fail(QStringLiteral("Failed to create storage directory: %1").arg(made.error()));
    const QByteArray bytes = JsonNode::fromJson(m_data).toPrettyText() + '\n';
    auto written = fileio::writeAtomically(m_path, bytes,
                                           m_ownerOnly ? fileio::Mode::OwnerOnly : fileio::Mode::Default);
    if (!written)
        return fail(QStringLiteral("Failed to write store file '%1': %2").arg(m_path, written.error()));
    return {};
}

// E.g. before {a:1, b:2} and after {b:3, c:4} emit changed(a, Undefined), then changed(b, 3) and
// changed(c, 4); removals come first, and unchanged keys emit nothing.
void KeyValueStore::announce(const QJsonObject &before, const QJsonObject &after)
{
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it.key()))
            emit changed(it.key(), QJsonValue(QJsonValue::Undefined));
    }
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (!before.contains(it.key()) || before.value(it.key()) != it.value())
            emit changed(it.key(), it.value());
    }
}

} // namespace tolvan::host
