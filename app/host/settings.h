// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "jsonnode.h"
#include "result.h"

#include <optional>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace tolvan::host {

struct NotificationSettings
{
    bool enabled = true;
    bool soundEnabled = true;
    int soundVolume = 80; // 0..255; the UI keeps it within 0..100
    bool desktopAlerts = true;
    bool operator==(const NotificationSettings &) const = default;
};

struct StartupSettings
{
    bool autoLaunch = false;
    bool startMinimized = false;
    bool operator==(const StartupSettings &) const = default;
};

struct FileSettings
{
    QString downloadLocation;
    QStringList autoAcceptFrom;
    bool operator==(const FileSettings &) const = default;
};

struct AppSettings
{
    NotificationSettings notifications;
    StartupSettings startup;
    FileSettings files;
    /// The service this profile talks to when neither --service nor TOLVAN_SERVICE_URL names one;
    /// written only when set (edited by hand; no window changes it).
    std::optional<QString> serviceUrl;
    /// Certificates (PEM) of a certificate authority to trust for that service beside the system's,
    /// when neither --ca-file names one; written only when set.
    std::optional<QString> serviceCaFile;
    bool operator==(const AppSettings &) const = default;
};

// Strict decoding (every key present with a value of its type; unknown keys ignored) and encoding
// in declaration order.
Result<NotificationSettings> decodeNotificationSettings(const JsonNode &node);
Result<StartupSettings> decodeStartupSettings(const JsonNode &node);
Result<FileSettings> decodeFileSettings(const JsonNode &node);
Result<AppSettings> decodeAppSettings(const JsonNode &node);
JsonNode encode(const NotificationSettings &s);
JsonNode encode(const StartupSettings &s);
JsonNode encode(const FileSettings &s);
JsonNode encode(const AppSettings &s);

/// Owns the settings record and its file. Loads the file once at creation (a missing file keeps
/// the defaults silently; an unreadable or malformed one keeps them and reports on stderr), and
/// writes the whole record after every change. The record is guarded by one lock, held during the
/// whole save so a write never interleaves with another change.
class SettingsManager
{
public:
    explicit SettingsManager(QString filePath);

    const QString &filePath() const { return m_filePath; }
    AppSettings settings() const;

    Status saveToDisk() const;

    // Each replaces one group (or the whole record) and saves. On a failed save the new values
    // stay in memory and the save's error text is returned.
    Status updateNotifications(const NotificationSettings &s);
    Status updateStartup(const StartupSettings &s);
    Status updateFiles(const FileSettings &s);
    /// Restores the defaults of the three groups; the profile's service stays.
    Status reset();

    /// The load step on its own, for tests: the record or the load error text.
    static Result<AppSettings> load(const QString &filePath);

private:
    Status saveLocked() const;

    QString m_filePath;
    mutable QMutex m_mutex;
    AppSettings m_settings;
};

} // namespace tolvan::host
