#pragma once

#include <array>
#include <optional>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tolvan::server {

/// Every setting of the service. The table in serviceconfig.cpp gives each its section and key
/// in the configuration file, its environment variable, its kind and its default.
enum class Setting {
    Listen,
    DataDir,
    Database,
    TlsCert,
    TlsKey,
    InsecureListen,
    TrustedProxies,
    JwtExpirySeconds,
    NudgeIntervalMs,
    MediaDir,
    TestHooks,
    HttpIdleTimeoutMs,
    HttpHeaderTimeoutMs,
    HttpBodyTimeoutMs,
    HttpWriteTimeoutMs,
    HttpMaxConnectionsPerAddress,
    HttpMaxConnections,
    RealtimeIdleTimeoutMs,
    RealtimeOfflineDelayMs,
    RealtimeMaxQueueBytes,
    IceServers,
    CallRingTimeoutMs,
    TurnSecret,
    TurnUrls,
    TurnTtlSeconds,
    AiBaseUrl,
    AiApiKey,
    AiModel,
    AiWebSearch,
    AiLocalPieceMs,
    NewsUrl,
    NewsApiKey,
    NewsFeeds,
    FileOfferTtlMs,
    ClusterHeartbeatMs,
    ClusterDeadAfterMs,
    Count
};

/// What values a setting takes; checked when the value is read, whatever its source.
enum class SettingKind {
    Text,
    Secret,          // shown masked
    Flag,            // true/false, yes/no, on/off, 1/0
    Positive,        // a whole number > 0
    NonNegative,     // a whole number >= 0
    ListenAddress,   // address:port, [v6]:port
    WebAddress,      // an http(s) URL
    DatabaseUrl,     // postgres://user:password@host:port/db (the password is masked)
    AddressList,     // IP addresses, comma-separated
    TurnUrlList,     // turn:/turns: URIs, comma-separated
    JsonArray,       // a JSON array of objects (ICE servers)
    WebSearchChoice, // "" or "plugin"
};

struct SettingInfo
{
    Setting setting;
    const char *section;
    const char *key;
    const char *environment;
    SettingKind kind;
    const char *defaultValue; // "" when unset by default
    bool fileKey = true;      // false: only the environment sets it (test hooks)
};

/// The service's settings, one place for all of them: the built-in defaults, then the
/// configuration file (INI, read with QSettings), then the environment (TOLVAN_*), then the
/// command line, each overriding the one before. Every value is checked as it is set, so a bad
/// value is a start-up error naming where it came from, never a silent fallback.
class ServiceConfig
{
public:
    enum class Source { Default, File, Environment, CommandLine };

    static const std::array<SettingInfo, size_t(Setting::Count)> &table();
    static const SettingInfo &info(Setting setting);
    /// The default configuration file: $CONFIGURATION_DIRECTORY/tolvan-server.conf under a systemd
    /// unit with ConfigurationDirectory= (/etc/tolvan-server for the system unit), else
    /// $XDG_CONFIG_HOME/tolvan-server/tolvan-server.conf.
    static QString defaultFilePath(const QProcessEnvironment &env);
    static QString defaultDataDir();

    ServiceConfig();
    /// The defaults with the environment applied (what the service uses without a file).
    static std::optional<QString> fromEnvironment(ServiceConfig *config,
                                                  const QProcessEnvironment &env);

    /// Reads an INI file. An unreadable file, an unknown section or key, or a bad value is an
    /// error naming the file, its line and the key.
    std::optional<QString> readFile(const QString &path);
    std::optional<QString> readEnvironment(const QProcessEnvironment &env);
    std::optional<QString> setFromCommandLine(Setting setting, const QString &value,
                                              const QString &option);

    QString text(Setting setting) const { return m_values[size_t(setting)].value; }
    int number(Setting setting) const;
    bool flag(Setting setting) const;
    QStringList list(Setting setting) const;
    Source source(Setting setting) const { return m_values[size_t(setting)].source; }
    QString filePath() const { return m_filePath; }

    /// The effective settings in INI form, secrets masked, each with where it came from.
    QString describe() const;
    /// A value as --check-config shows it (secrets masked).
    QString shown(Setting setting) const;

    /// Whether `value` is acceptable for `setting`; the reason when not.
    static std::optional<QString> check(Setting setting, const QString &value);

private:
    struct Value
    {
        QString value;
        Source source = Source::Default;
    };
    std::optional<QString> set(Setting setting, const QString &value, Source source,
                               const QString &where);
    std::array<Value, size_t(Setting::Count)> m_values;
    QString m_filePath;
};

} // namespace tolvan::server
