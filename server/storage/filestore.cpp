#include "filestore.h"

#include <QDir>
#include <QRegularExpression>
#include <QUuid>

namespace tolvan::server {

namespace {

constexpr QFileDevice::Permissions kFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kDirMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QString subdirectory(FileStore::Kind kind)
{
    switch (kind) {
    case FileStore::Kind::Transfer:
        return QStringLiteral("transfers");
    case FileStore::Kind::VoiceClip:
        return QStringLiteral("voice-clips");
    case FileStore::Kind::Picture:
        return QStringLiteral("pictures");
    }
    return QStringLiteral("other");
}

// Row ids are UUIDs made by the service; nothing else ever becomes part of a path.
bool isRowId(const QString &id)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern.match(id).hasMatch();
}

bool makeDirectory(const QString &path)
{
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, kDirMode);
}

} // namespace

FileStore::FileStore(const QString &dataDir)
    : m_root(QDir(dataDir).filePath(QStringLiteral("files")))
{
}

std::optional<QString> FileStore::prepare()
{
    for (const QString &path :
         {m_root, incomingDirectory(), QDir(m_root).filePath(subdirectory(Kind::Transfer)),
          QDir(m_root).filePath(subdirectory(Kind::VoiceClip)),
          QDir(m_root).filePath(subdirectory(Kind::Picture))}) {
        if (!makeDirectory(path))
            return QStringLiteral("Failed to create the file directory %1").arg(path);
    }
    QDir incoming(incomingDirectory());
    for (const QString &name : incoming.entryList(QDir::Files | QDir::Hidden | QDir::System))
        incoming.remove(name);
    return std::nullopt;
}

QString FileStore::incomingDirectory() const
{
    return QDir(m_root).filePath(QStringLiteral("incoming"));
}

QString FileStore::pathOf(Kind kind, const QString &id) const
{
    if (!isRowId(id))
        return {};
    return QDir(m_root).filePath(subdirectory(kind) + u'/' + id);
}

bool FileStore::adopt(const QString &incomingPath, Kind kind, const QString &id)
{
    const QString target = pathOf(kind, id);
    if (target.isEmpty()) {
        QFile::remove(incomingPath);
        return false;
    }
    QFile::remove(target);
    if (!QFile::rename(incomingPath, target) || !QFile::setPermissions(target, kFileMode)) {
        QFile::remove(incomingPath);
        QFile::remove(target);
        return false;
    }
    return true;
}

bool FileStore::write(Kind kind, const QString &id, const QByteArray &data)
{
    if (pathOf(kind, id).isEmpty())
        return false;
    const QString staging =
        QDir(incomingDirectory())
            .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp"));
    QFile file(staging);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kFileMode))
        return false;
    const bool written = file.write(data) == data.size() && file.flush();
    file.close();
    if (!written) {
        file.remove();
        return false;
    }
    return adopt(staging, kind, id);
}

std::unique_ptr<QFile> FileStore::open(Kind kind, const QString &id) const
{
    const QString path = pathOf(kind, id);
    if (path.isEmpty())
        return nullptr;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return nullptr;
    return file;
}

void FileStore::remove(Kind kind, const QString &id)
{
    const QString path = pathOf(kind, id);
    if (!path.isEmpty())
        QFile::remove(path);
}

} // namespace tolvan::server
