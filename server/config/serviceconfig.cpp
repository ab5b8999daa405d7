#include "serviceconfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

namespace tolvan::server {

namespace {

using K = SettingKind;
using S = Setting;

// The one table of settings. The key is the environment variable's name without TOLVAN_ and
// its area, in lower case.
constexpr std::array<SettingInfo, size_t(Setting::Count)> kTable{{
    {S::Listen, "service", "listen", "TOLVAN_LISTEN", K::ListenAddress, "127.0.0.1:54321"},
    {S::DataDir, "service", "data_dir", "TOLVAN_DATA_DIR", K::Text, ""},
    {S::Database, "service", "database", "TOLVAN_DATABASE", K::DatabaseUrl, ""},
    {S::TlsCert, "service", "tls_cert", "TOLVAN_TLS_CERT", K::Text, ""},
    {S::TlsKey, "service", "tls_key", "TOLVAN_TLS_KEY", K::Text, ""},
    {S::InsecureListen, "service", "insecure_listen", "TOLVAN_INSECURE_LISTEN", K::Flag, "false"},
    {S::TrustedProxies, "service", "trusted_proxies", "TOLVAN_TRUSTED_PROXIES", K::AddressList, ""},
    {S::JwtExpirySeconds, "service", "jwt_expiry_seconds", "TOLVAN_JWT_EXPIRY_SECONDS", K::Positive,
     "3600"},
    {S::NudgeIntervalMs, "service", "nudge_interval_ms", "TOLVAN_NUDGE_INTERVAL_MS", K::Positive,
     "2000"},
    {S::MediaDir, "service", "media_dir", "TOLVAN_MEDIA_DIR", K::Text, ""},
    {S::TestHooks, "service", "test_hooks", "TOLVAN_TEST_HOOKS", K::Flag, "false", false},
    {S::HttpIdleTimeoutMs, "http", "idle_timeout_ms", "TOLVAN_HTTP_IDLE_TIMEOUT_MS", K::Positive,
     "60000"},
    {S::HttpHeaderTimeoutMs, "http", "header_timeout_ms", "TOLVAN_HTTP_HEADER_TIMEOUT_MS",
     K::Positive, "20000"},
    {S::HttpBodyTimeoutMs, "http", "body_timeout_ms", "TOLVAN_HTTP_BODY_TIMEOUT_MS", K::Positive,
     "30000"},
    {S::HttpWriteTimeoutMs, "http", "write_timeout_ms", "TOLVAN_HTTP_WRITE_TIMEOUT_MS", K::Positive,
     "60000"},
    {S::HttpMaxConnectionsPerAddress, "http", "max_connections_per_address",
     "TOLVAN_HTTP_MAX_CONNECTIONS_PER_ADDRESS", K::Positive, "256"},
    {S::HttpMaxConnections, "http", "max_connections", "TOLVAN_HTTP_MAX_CONNECTIONS",
     K::NonNegative, "0"},
    {S::RealtimeIdleTimeoutMs, "realtime", "idle_timeout_ms", "TOLVAN_REALTIME_IDLE_TIMEOUT_MS",
     K::Positive, "60000"},
    {S::RealtimeOfflineDelayMs, "realtime", "offline_delay_ms", "TOLVAN_REALTIME_OFFLINE_DELAY_MS",
     K::Positive, "30000"},
    {S::RealtimeMaxQueueBytes, "realtime", "max_queue_bytes", "TOLVAN_REALTIME_MAX_QUEUE_BYTES",
     K::Positive, "8388608"},
    {S::IceServers, "calls", "ice_servers", "TOLVAN_ICE_SERVERS", K::JsonArray, ""},
    {S::CallRingTimeoutMs, "calls", "ring_timeout_ms", "TOLVAN_CALL_RING_TIMEOUT_MS", K::Positive,
     "45000"},
    {S::TurnSecret, "calls", "turn_secret", "TOLVAN_TURN_SECRET", K::Secret, ""},
    {S::TurnUrls, "calls", "turn_urls", "TOLVAN_TURN_URLS", K::TurnUrlList, ""},
    {S::TurnTtlSeconds, "calls", "turn_ttl_seconds", "TOLVAN_TURN_TTL_SECONDS", K::Positive,
     "86400"},
    {S::AiBaseUrl, "ai", "base_url", "TOLVAN_AI_BASE_URL", K::WebAddress, ""},
    {S::AiApiKey, "ai", "api_key", "TOLVAN_AI_API_KEY", K::Secret, ""},
    {S::AiModel, "ai", "model", "TOLVAN_AI_MODEL", K::Text, "gpt-4o-mini"},
    {S::AiWebSearch, "ai", "web_search", "TOLVAN_AI_WEB_SEARCH", K::WebSearchChoice, ""},
    {S::AiLocalPieceMs, "ai", "local_piece_ms", "TOLVAN_AI_LOCAL_PIECE_MS", K::NonNegative, "40"},
    {S::NewsUrl, "news", "url", "TOLVAN_NEWS_URL", K::WebAddress, ""},
    {S::NewsApiKey, "news", "api_key", "TOLVAN_NEWS_API_KEY", K::Secret, ""},
    {S::NewsFeeds, "news", "feeds", "TOLVAN_NEWS_FEEDS", K::Text, ""},
    {S::FileOfferTtlMs, "files", "offer_ttl_ms", "TOLVAN_FILE_OFFER_TTL_MS", K::Positive,
     "86400000"},
    {S::ClusterHeartbeatMs, "cluster", "heartbeat_ms", "TOLVAN_CLUSTER_HEARTBEAT_MS", K::Positive,
     "2000"},
    {S::ClusterDeadAfterMs, "cluster", "dead_after_ms", "TOLVAN_CLUSTER_DEAD_AFTER_MS", K::Positive,
     "10000"},
}};

constexpr bool tableInOrder()
{
    for (size_t i = 0; i < kTable.size(); ++i)
        if (size_t(kTable[i].setting) != i)
            return false;
    return true;
}
static_assert(tableInOrder(), "the settings table follows the order of enum Setting");

const QStringList &sections()
{
    static const QStringList list{"service", "http", "realtime", "calls",
                                  "ai",      "news", "files",    "cluster"};
    return list;
}

std::optional<bool> parseFlag(const QString &value)
{
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("on") ||
        v == QLatin1String("1"))
        return true;
    if (v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("off") ||
        v == QLatin1String("0") || v.isEmpty())
        return false;
    return std::nullopt;
}

QString sourceName(ServiceConfig::Source source)
{
    switch (source) {
    case ServiceConfig::Source::Default:
        return QStringLiteral("default");
    case ServiceConfig::Source::File:
        return QStringLiteral("file");
    case ServiceConfig::Source::Environment:
        return QStringLiteral("environment");
    case ServiceConfig::Source::CommandLine:
        return QStringLiteral("command line");
    }
    return {};
}

/// The line of `key` in `section` of an INI file, for error messages only (QSettings, which
/// reads the file, does not keep line numbers). 0 when it cannot be told.
int lineOf(const QString &path, const QString &section, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    QString current = QStringLiteral("General");
    int number = 0;
    while (!file.atEnd()) {
        ++number;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            current = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && current.compare(section, Qt::CaseInsensitive) == 0 &&
            line.left(eq).trimmed() == key)
            return number;
    }
    return 0;
}

/// A value QSettings read: it splits unquoted commas into a list, which is put back together.
QString iniText(const QVariant &value)
{
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

} // namespace

const std::array<SettingInfo, size_t(Setting::Count)> &ServiceConfig::table()
{
    return kTable;
}

const SettingInfo &ServiceConfig::info(Setting setting)
{
    return kTable[size_t(setting)];
}

QString ServiceConfig::defaultFilePath(const QProcessEnvironment &env)
{
    // systemd may give several directories, separated by colons; the first is the unit's own.
    const QString unitDir =
        env.value(QStringLiteral("CONFIGURATION_DIRECTORY")).section(u':', 0, 0);
    if (!unitDir.isEmpty())
        return QDir(unitDir).filePath(QStringLiteral("tolvan-server.conf"));
    QString base = env.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir(env.value(QStringLiteral("HOME"), QDir::homePath()))
                   .filePath(QStringLiteral(".config"));
    return QDir(base).filePath(QStringLiteral("tolvan-server/tolvan-server.conf"));
}

QString ServiceConfig::defaultDataDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("tolvan-server"));
}

ServiceConfig::ServiceConfig()
{
    for (const SettingInfo &entry : kTable)
        m_values[size_t(entry.setting)].value = QString::fromLatin1(entry.defaultValue);
    m_values[size_t(Setting::DataDir)].value = defaultDataDir();
}

std::optional<QString> ServiceConfig::fromEnvironment(ServiceConfig *config,
                                                      const QProcessEnvironment &env)
{
    *config = ServiceConfig();
    return config->readEnvironment(env);
}

std::optional<QString> ServiceConfig::check(Setting setting, const QString &raw)
{
    const QString value = raw.trimmed();
    const SettingInfo &entry = info(setting);
    if (value.isEmpty())
        return entry.kind == K::Positive || entry.kind == K::NonNegative ||
                       entry.kind == K::ListenAddress
                   ? std::optional<QString>(QStringLiteral("a value is needed"))
                   : std::nullopt;
    switch (entry.kind) {
    case K::Text:
    case K::Secret:
        return std::nullopt;
    case K::Flag:
        if (!parseFlag(value))
            return QStringLiteral("expected true or false, got \"%1\"").arg(value);
        return std::nullopt;
    case K::Positive:
    case K::NonNegative: {
        bool ok = false;
        const int number = value.toInt(&ok);
        if (!ok || number < (entry.kind == K::Positive ? 1 : 0))
            return QStringLiteral("expected a whole number %1, got \"%2\"")
                .arg(entry.kind == K::Positive ? QStringLiteral("above 0")
                                               : QStringLiteral("of 0 or more"),
                     value);
        return std::nullopt;
    }
    case K::ListenAddress: {
        const qsizetype colon = value.lastIndexOf(u':');
        bool portOk = false;
        const uint port = colon > 0 ? value.mid(colon + 1).toUInt(&portOk) : 0;
        QString host = colon > 0 ? value.left(colon) : QString();
        if (host.startsWith(u'[') && host.endsWith(u']'))
            host = host.mid(1, host.size() - 2);
        if (!portOk || port > 65535 || QHostAddress(host).isNull())
            return QStringLiteral("expected address:port, got \"%1\"").arg(value);
        return std::nullopt;
    }
    case K::WebAddress: {
        const QUrl url(value, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
            return QStringLiteral("expected an http:// or https:// address");
        return std::nullopt;
    }
    case K::DatabaseUrl: {
        const QUrl url(value, QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != QLatin1String("postgres") &&
                               url.scheme() != QLatin1String("postgresql")))
            return QStringLiteral("expected postgres://user:password@host:port/database");
        return std::nullopt;
    }
    case K::AddressList:
        for (const QString &item : value.split(u',', Qt::SkipEmptyParts))
            if (QHostAddress(item.trimmed()).isNull())
                return QStringLiteral("\"%1\" is not an IP address").arg(item.trimmed());
        return std::nullopt;
    case K::TurnUrlList:
        for (const QString &item : value.split(u',', Qt::SkipEmptyParts)) {
            const QString url = item.trimmed();
            if (!url.startsWith(QLatin1String("turn:")) && !url.startsWith(QLatin1String("turns:")))
                return QStringLiteral("\"%1\" is not a turn: or turns: address").arg(url);
        }
        return std::nullopt;
    case K::JsonArray: {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(value.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isArray())
            return QStringLiteral("expected a JSON array of {\"urls\": …} objects");
        for (const QJsonValue &item : doc.array())
            if (!item.isObject())
                return QStringLiteral("expected a JSON array of {\"urls\": …} objects");
        return std::nullopt;
    }
    case K::WebSearchChoice:
        if (value != QLatin1String("plugin"))
            return QStringLiteral("expected \"plugin\" or nothing, got \"%1\"").arg(value);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> ServiceConfig::set(Setting setting, const QString &value, Source source,
                                          const QString &where)
{
    if (auto problem = check(setting, value))
        return QStringLiteral("%1: %2").arg(where, *problem);
    m_values[size_t(setting)] = {value.trimmed(), source};
    return std::nullopt;
}

std::optional<QString> ServiceConfig::readFile(const QString &path)
{
    m_filePath = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot read the configuration file %1: %2")
            .arg(path, file.errorString());
    if (QFileInfo(path).isDir())
        return QStringLiteral("Cannot read the configuration file %1: it is a directory").arg(path);
    file.close();

    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return QStringLiteral("Cannot read the configuration file %1: it is not in INI form")
            .arg(path);
    const auto where = [&](const QString &section, const QString &key) {
        const int line = lineOf(path, section, key);
        return line > 0 ? QStringLiteral("%1:%2: [%3] %4").arg(path).arg(line).arg(section, key)
                        : QStringLiteral("%1: [%2] %3").arg(path, section, key);
    };
    if (const QStringList loose = ini.childKeys(); !loose.isEmpty())
        return QStringLiteral("%1: \"%2\" is outside a section (start with [service])")
            .arg(where(QStringLiteral("General"), loose.first()), loose.first());
    const QStringList groups = ini.childGroups();
    for (const QString &section : groups) {
        if (!sections().contains(section))
            return QStringLiteral("%1: unknown section [%2] (known: %3)")
                .arg(path, section, sections().join(QStringLiteral(", ")));
        ini.beginGroup(section);
        if (const QStringList nested = ini.childGroups(); !nested.isEmpty()) {
            const QString key = nested.first() + u'/' + ini.childKeys().value(0);
            ini.endGroup();
            return QStringLiteral("%1: unknown key").arg(where(section, key));
        }
        const QStringList keys = ini.childKeys();
        for (const QString &key : keys) {
            const SettingInfo *found = nullptr;
            for (const SettingInfo &entry : kTable)
                if (entry.fileKey && section == QLatin1String(entry.section) &&
                    key == QLatin1String(entry.key))
                    found = &entry;
            if (!found) {
                ini.endGroup();
                return QStringLiteral("%1: unknown key").arg(where(section, key));
            }
            if (auto error = set(found->setting, iniText(ini.value(key)), Source::File,
                                 where(section, key))) {
                ini.endGroup();
                return error;
            }
        }
        ini.endGroup();
    }
    return std::nullopt;
}

std::optional<QString> ServiceConfig::readEnvironment(const QProcessEnvironment &env)
{
    for (const SettingInfo &entry : kTable) {
        // An empty variable counts as unset, as shells and unit files commonly write it.
        const QString name = QString::fromLatin1(entry.environment);
        if (env.value(name).isEmpty())
            continue;
        if (auto error = set(entry.setting, env.value(name), Source::Environment,
                             QStringLiteral("environment variable %1").arg(name)))
            return error;
    }
    return std::nullopt;
}

std::optional<QString> ServiceConfig::setFromCommandLine(Setting setting, const QString &value,
                                                         const QString &option)
{
    return set(setting, value, Source::CommandLine, QStringLiteral("--%1").arg(option));
}

int ServiceConfig::number(Setting setting) const
{
    return text(setting).toInt();
}

bool ServiceConfig::flag(Setting setting) const
{
    return parseFlag(text(setting)).value_or(false);
}

QStringList ServiceConfig::list(Setting setting) const
{
    QStringList items;
    for (const QString &item : text(setting).split(u',', Qt::SkipEmptyParts))
        if (!item.trimmed().isEmpty())
            items.append(item.trimmed());
    return items;
}

QString ServiceConfig::shown(Setting setting) const
{
    const QString value = text(setting);
    switch (info(setting).kind) {
    case K::Secret:
        return value.isEmpty() ? QString() : QStringLiteral("********");
    case K::DatabaseUrl: {
        QUrl url(value);
        if (!url.password().isEmpty())
            url.setPassword(QStringLiteral("********"));
        return url.toString();
    }
    default:
        return value;
    }
}

QString ServiceConfig::describe() const
{
    QString out;
    QTextStream stream(&out);
    stream << "# Effective settings of tolvan-server (secrets masked)\n";
    stream << "# Configuration file: "
           << (m_filePath.isEmpty() ? QStringLiteral("none") : m_filePath) << "\n";
    QString section;
    for (const SettingInfo &entry : kTable) {
        if (!entry.fileKey)
            continue;
        if (section != QLatin1String(entry.section)) {
            section = QString::fromLatin1(entry.section);
            stream << "\n[" << section << "]\n";
        }
        stream << entry.key << " = " << shown(entry.setting) << "  ; "
               << sourceName(source(entry.setting)) << "\n";
    }
    return out;
}

} // namespace tolvan::server
