// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings.h"

#include "fileio.h"

#include <QFileInfo>

#include <cstdio>

namespace tolvan::host {

using namespace jsondecode;

namespace {

// Reads `key` from the object and requires a JSON boolean; a missing key or a value of another
// type makes TOLVAN_TRY return that error at once.
Result<bool> boolField(const JsonNode &o, const QString &key)
{
    TOLVAN_TRY(n, field(o, key));
    return boolean(*n);
}

} // namespace

Result<NotificationSettings> decodeNotificationSettings(const JsonNode &node)
{
    // The object check comes first, so a non-object node fails with an error naming the struct
    // before any key is looked up.
    if (auto s = expectObject(node, QStringLiteral("struct NotificationSettings")); !s)
        return Error{s.error()};
    NotificationSettings out;
    // Keys are decoded in this order and the first failure returns its error; `out` is filled only
    // after every key succeeded, so a half-decoded record is never returned.
    TOLVAN_TRY(enabled, boolField(node, QStringLiteral("enabled")));
    TOLVAN_TRY(soundEnabled, boolField(node, QStringLiteral("soundEnabled")));
    TOLVAN_TRY(volumeNode, field(node, QStringLiteral("soundVolume")));
    // The volume must be an integer from 0 to 255. For example, 80 passes and 300 fails. The
    // decoder accepts values up to 255 even though the UI stays within 0..100.
    TOLVAN_TRY(volume, integerInRange(*volumeNode, 0, 255, QStringLiteral("u8")));
    TOLVAN_TRY(desktopAlerts, boolField(node, QStringLiteral("desktopAlerts")));
    out.enabled = enabled;
    out.soundEnabled = soundEnabled;
    out.soundVolume = int(volume);
    out.desktopAlerts = desktopAlerts;
    return out;
}

Result<StartupSettings> decodeStartupSettings(const JsonNode &node)
{
    if (auto s = expectObject(node, QStringLiteral("struct StartupSettings")); !s)
        return Error{s.error()};
    TOLVAN_TRY(autoLaunch, boolField(node, QStringLiteral("autoLaunch")));
    TOLVAN_TRY(startMinimized, boolField(node, QStringLiteral("startMinimized")));
    return StartupSettings{autoLaunch, startMinimized};
}

Result<FileSettings> decodeFileSettings(const JsonNode &node)
{
    if (auto s = expectObject(node, QStringLiteral("struct FileSettings")); !s)
        return Error{s.error()};
    TOLVAN_TRY(locationNode, field(node, QStringLiteral("downloadLocation")));
    TOLVAN_TRY(location, string(*locationNode));
    TOLVAN_TRY(listNode, field(node, QStringLiteral("autoAcceptFrom")));
    TOLVAN_TRY(list, stringList(*listNode));
    return FileSettings{location, list};
}

Result<AppSettings> decodeAppSettings(const JsonNode &node)
{
    if (auto s = expectObject(node, QStringLiteral("struct AppSettings")); !s)
        return Error{s.error()};
    // Each group must be present and decode strictly; a missing or malformed group fails the whole
    // record.
    TOLVAN_TRY(n, field(node, QStringLiteral("notifications")));
    TOLVAN_TRY(notifications, decodeNotificationSettings(*n));
    TOLVAN_TRY(s, field(node, QStringLiteral("startup")));
    TOLVAN_TRY(startup, decodeStartupSettings(*s));
    TOLVAN_TRY(f, field(node, QStringLiteral("files")));
    TOLVAN_TRY(files, decodeFileSettings(*f));
    // Unlike the groups, these two keys go through optionalString, which matches `encode`, since
    // `encode` leaves them out when they are unset.
    TOLVAN_TRY(serviceUrl, optionalString(node, QStringLiteral("serviceUrl")));
    TOLVAN_TRY(serviceCaFile, optionalString(node, QStringLiteral("serviceCaFile")));
    return AppSettings{notifications, startup, files, serviceUrl, serviceCaFile};
}

// Keys are written in declaration order, and the volume is written as a plain integer, which
// decodeNotificationSettings reads back within 0..255.
JsonNode encode(const NotificationSettings &s)
{
    return JsonNode::object({{QStringLiteral("enabled"), s.enabled},
                             {QStringLiteral("soundEnabled"), s.soundEnabled},
                             {QStringLiteral("soundVolume"), s.soundVolume},
                             {QStringLiteral("desktopAlerts"), s.desktopAlerts}});
}

JsonNode encode(const StartupSettings &s)
{
    return JsonNode::object({{QStringLiteral("autoLaunch"), s.autoLaunch},
                             {QStringLiteral("startMinimized"), s.startMinimized}});
}

JsonNode encode(const FileSettings &s)
{
    QList<JsonNode> list;
    // Each id becomes one JSON string, kept in list order with duplicates included.
    for (const QString &id : s.autoAcceptFrom)
        list.append(id);
    return JsonNode::object({{QStringLiteral("downloadLocation"), s.downloadLocation},
                             {QStringLiteral("autoAcceptFrom"), JsonNode::array(list)}});
}

JsonNode encode(const AppSettings &s)
{
    QList<JsonNode::Member> members{{QStringLiteral("notifications"), encode(s.notifications)},
                                    {QStringLiteral("startup"), encode(s.startup)},
                                    {QStringLiteral("files"), encode(s.files)}};
    // The optional keys are appended only when they are set, so a profile without them gets no
    // such key in its file.
    if (s.serviceUrl)
        members.append({QStringLiteral("serviceUrl"), JsonNode::optionalString(s.serviceUrl)});
    if (s.serviceCaFile)
        members.append(
            {QStringLiteral("serviceCaFile"), JsonNode::optionalString(s.serviceCaFile)});
    return JsonNode::object(members);
}

// The file is read, then parsed, then decoded, and each stage's error text gets its own prefix.
// The method is static and touches no member state, so it needs no lock.
Result<AppSettings> SettingsManager::load(const QString &filePath)
{
    auto text = fileio::readAll(filePath);
    if (!text)
        return fail(QStringLiteral("Failed to read settings file: ") + text.error());
    auto node = JsonNode::parse(text.value());
    if (!node)
        return fail(QStringLiteral("Failed to parse settings: ") + node.error());
    auto settings = decodeAppSettings(node.value());
    if (!settings)
        return fail(QStringLiteral("Failed to parse settings: ") + settings.error());
    return settings;
}

SettingsManager::SettingsManager(QString filePath) : m_filePath(std::move(filePath))
{
    // A missing file keeps the default record silently and writes nothing; the file first appears
    // on the next save.
    if (!fileio::exists(m_filePath))
        return;
    auto loaded = load(m_filePath);
    if (loaded) {
        m_settings = loaded.value();
    } else {
        std::fprintf(stderr, "Failed to load settings from disk: %s\n", qUtf8Printable(loaded.error()));
        std::fflush(stderr);
    }
}

AppSettings SettingsManager::settings() const
{
    // The record is returned as a copy taken under the lock, so callers get a consistent snapshot
    // even while another thread updates it.
    QMutexLocker lock(&m_mutex);
    return m_settings;
}

Status SettingsManager::saveToDisk() const
{
    QMutexLocker lock(&m_mutex);
    return saveLocked();
}

// The caller must already hold m_mutex; saveToDisk, the update methods and reset all lock before
// calling this.
Status SettingsManager::saveLocked() const
{
    // Serialising an in-memory record of plain values cannot fail.
    const QByteArray text = encode(m_settings).toPrettyText();
    // An empty directory part skips the creation step; otherwise missing parent directories are
    // created before the write.
    const QString dir = QFileInfo(m_filePath).path();
    if (!dir.isEmpty()) {
        if (auto made = fileio::createDirectories(dir); !made)
            return fail(QStringLiteral("Failed to create storage directory: ") + made.error());
    }
    if (auto written = fileio::writeAtomically(m_filePath, text); !written)
        return fail(QStringLiteral("Failed to write settings file: ") + written.error());
    return {};
}

Status SettingsManager::updateNotifications(const NotificationSettings &s)
{
    QMutexLocker lock(&m_mutex);
    // The lock covers both the assignment and the save, so no other change can land between them.
    m_settings.notifications = s;
    return saveLocked();
}

Status SettingsManager::updateStartup(const StartupSettings &s)
{
    QMutexLocker lock(&m_mutex);
    m_settings.startup = s;
    return saveLocked();
}

Status SettingsManager::updateFiles(const FileSettings &s)
{
    QMutexLocker lock(&m_mutex);
    m_settings.files = s;
    return saveLocked();
}

Status SettingsManager::reset()
{
    QMutexLocker lock(&m_mutex);
    // The two service fields are copied out before the defaults overwrite the record, because
    // assigning AppSettings{} would otherwise clear them.
    const auto serviceUrl = m_settings.serviceUrl;
    const auto serviceCaFile = m_settings.serviceCaFile;
    m_settings = AppSettings{};
    m_settings.serviceUrl = serviceUrl;
    m_settings.serviceCaFile = serviceCaFile;
    return saveLocked();
}

} // namespace tolvan::host
