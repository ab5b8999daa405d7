// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <memory>

namespace tolvan::host {

/// A small persistent map from key to JSON value, kept as one JSON object in one file of a
/// directory (the application data directory). Pages keep their session tokens ("sb-auth.json") and
/// their chosen AI model ("ai-settings.json") in such stores.
///
/// Stores are shared: `open` hands every caller in the process the same instance for the same file,
/// so two windows see each other's changes at once and hear them through `changed`. Every change is
/// written through to the file (whole, atomically, indented by two spaces, the directory created
/// first); a failed write is reported and the change stays in memory, so `save` can retry it.
/// A store opened owner-only writes its file with mode 0600 from the first byte.
///
/// File names are plain names inside the directory: an empty name, ".", "..", or a name holding a
/// directory separator is refused, so no caller can make the store read or write elsewhere.
///
/// Thread-safe; `changed` is emitted on the thread that made the change.
class KeyValueStore : public QObject
{
    Q_OBJECT
public:
    ~KeyValueStore() override;

    /// The shared store for `directory`/`fileName`, loaded from its file on first use (a missing
    /// file is an empty store). `ownerOnly` makes the file private to the user; once any caller has
    /// asked for it, the shared instance keeps it. A file that holds no JSON object is moved aside to
    /// "<name>.unreadable" (never silently overwritten) and the store starts empty.
    static Result<std::shared_ptr<KeyValueStore>> open(const QString &directory, const QString &fileName,
                                                       bool ownerOnly = false);

    /// Checks a store file name; the error says why it was refused.
    static Status validateFileName(const QString &fileName);

    QString fileName() const { return m_fileName; }
    QString path() const { return m_path; }
    bool ownerOnly() const;

    /// The value under `key`; undefined (QJsonValue::Undefined) when there is none.
    QJsonValue get(const QString &key) const;
    bool has(const QString &key) const;
    /// Sets a value and saves. Setting an undefined value removes the key.
    Status set(const QString &key, const QJsonValue &value);
    /// Removes a key and saves; answers whether it was there (false also on a failed save).
    Result<bool> remove(const QString &key);
    /// Removes every key and saves.
    Status clear();
    /// Back to the initial state of a new store (empty) and saves.
    Status reset();

    QStringList keys() const;
    QJsonArray values() const;
    /// [[key, value], …] in key order.
    QJsonArray entries() const;
    int length() const;
    QJsonObject toObject() const;

    /// Reads the file again, replacing what is in memory; keys that changed are announced. A file
    /// that cannot be read or parsed leaves the store unchanged and answers the error.
    Status reload();
    /// Writes the whole store to its file.
    Status save();

signals:
    /// A key got a new value, or was removed (value undefined).
    void changed(const QString &key, const QJsonValue &value);

private:
    KeyValueStore(QString fileName, QString path, bool ownerOnly);
    Status saveLocked() const;
    void announce(const QJsonObject &before, const QJsonObject &after);

    const QString m_fileName;
    const QString m_path;
    bool m_ownerOnly;
    mutable QMutex m_mutex;
    QJsonObject m_data;
};

} // namespace tolvan::host
