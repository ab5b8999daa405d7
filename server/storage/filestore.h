#pragma once

#include <memory>
#include <optional>
#include <QFile>
#include <QString>

namespace tolvan::server {

/// Uploaded files in the data dir: `files/transfers`, `files/voice-clips` and `files/pictures`,
/// each file named by the id of its row (never by a name a client gave), mode 0600 in
/// directories of mode 0700. Uploads arrive in `files/incoming` and are moved into place once
/// they are checked; whatever is left there from an earlier run is removed at start.
class FileStore
{
public:
    enum class Kind
    {
        Transfer,
        VoiceClip,
        Picture,
    };

    explicit FileStore(const QString &dataDir);

    /// Creates the directories and empties `incoming`. Returns an error text on failure.
    std::optional<QString> prepare();

    /// Where multipart uploads are written while they arrive.
    QString incomingDirectory() const;
    /// Moves a checked upload into place as the file of row `id`; false when that fails (the
    /// upload is then removed).
    bool adopt(const QString &incomingPath, Kind kind, const QString &id);
    /// Writes `data` as the file of row `id`.
    bool write(Kind kind, const QString &id, const QByteArray &data);
    /// Opens the file of row `id` for reading, or nothing when it is missing.
    std::unique_ptr<QFile> open(Kind kind, const QString &id) const;
    void remove(Kind kind, const QString &id);
    /// The file's path (for tests and diagnostics); empty for an id that is not a row id.
    QString pathOf(Kind kind, const QString &id) const;

private:
    QString m_root;
};

} // namespace tolvan::server
