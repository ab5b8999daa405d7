// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostcommands.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QLoggingCategory>

#include <cmath>

// Category used by HostEvents to trace each event at debug level.
Q_LOGGING_CATEGORY(lcHost, "tolvan.host")

namespace tolvan::host {

CommandRegistry::CommandRegistry(QObject *parent) : QObject(parent)
{
    // At least two workers even where Qt reports a single core.
    m_pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
}

void CommandRegistry::add(const QString &name, CommandThread thread, CommandHandler handler)
{
    // Insert replaces an earlier handler of the same name, which is how a real handler takes over
    // from a "not available yet" one.
    m_commands.insert(name, Entry{thread, std::move(handler)});
}

QStringList CommandRegistry::names() const
{
    // Sorted alphabetically, not in the order of `allCommandNames`.
    QStringList out = m_commands.keys();
    out.sort();
    return out;
}

CommandThread CommandRegistry::threadOf(const QString &name) const
{
    // For an unknown name, QHash::value returns a value-initialised Entry, whose thread is `Main`.
    return m_commands.value(name).thread;
}

QFuture<CommandResult> CommandRegistry::invoke(const QString &name, const QJsonObject &args)
{
    const auto it = m_commands.constFind(name);
    // An unknown name answers at once with a finished future; nothing is queued.
    if (it == m_commands.constEnd())
        return QtFuture::makeReadyFuture(CommandResult(fail(QStringLiteral("Command %1 not found").arg(name))));
    // The entry is copied so the queued job keeps this handler even if `add` replaces it before
    // the job runs.
    const Entry entry = it.value();
    return dispatch<CommandResult>(entry.thread, [handler = entry.handler, args] { return handler(args); });
}

CommandResult CommandRegistry::invokeAndWait(const QString &name, const QJsonObject &args)
{
    QFuture<CommandResult> future = invoke(name, args);
    QEventLoop loop;
    QFutureWatcher<CommandResult> watcher;
    // The watcher is connected before `setFuture`, and `isFinished` is checked, so a future that
    // is already done never leaves the loop waiting; when called from the registry's thread,
    // main-thread commands run inside `loop.exec()`.
    connect(&watcher, &QFutureWatcher<CommandResult>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
    return future.result();
}

void HostEvents::requestSound(const QString &soundFile, double volume)
{
    qCDebug(lcHost).noquote() << "play-sound" << soundFile << volume;
    emit soundRequested(soundFile, volume);
}

void HostEvents::changeNotificationSettings(const NotificationSettings &settings)
{
    qCDebug(lcHost).noquote() << "settings-changed notifications";
    emit notificationSettingsChanged(settings);
}

void HostEvents::changeStartupSettings(const StartupSettings &settings)
{
    qCDebug(lcHost).noquote() << "settings-changed startup";
    emit startupSettingsChanged(settings);
}

void HostEvents::changeFileSettings(const FileSettings &settings)
{
    qCDebug(lcHost).noquote() << "settings-changed files";
    emit fileSettingsChanged(settings);
}

void HostEvents::resetSettings(const AppSettings &settings)
{
    qCDebug(lcHost).noquote() << "settings-reset";
    emit settingsReset(settings);
}

Error CommandArgs::argError(const QString &key, const QString &reason) const
{
    // E.g. key `startup`, command `update_startup_settings`, reason "missing field" gives "invalid
    // args `startup` for command `update_startup_settings`: missing field".
    return fail(QStringLiteral("invalid args `%1` for command `%2`: %3").arg(key, m_command, reason));
}

Result<JsonNode> CommandArgs::node(const QString &key) const
{
    // The reason repeats the command name, so the full text reads "invalid args `k` for command
    // `c`: command c missing required key k".
    if (!m_args.contains(key))
        return argError(key, QStringLiteral("command %1 missing required key %2").arg(m_command, key));
    return JsonNode::fromJson(m_args.value(key));
}

Result<bool> CommandArgs::flag(const QString &key) const
{
    TOLVAN_TRY(n, node(key));
    if (n.kind() != JsonNode::Kind::Bool)
        return argError(key, QStringLiteral("invalid type: %1, expected a boolean").arg(n.describe()));
    return n.boolValue();
}

Result<QString> CommandArgs::text(const QString &key) const
{
    TOLVAN_TRY(n, node(key));
    if (n.kind() != JsonNode::Kind::String)
        return argError(key, QStringLiteral("invalid type: %1, expected a string").arg(n.describe()));
    return n.stringValue();
}

Result<std::optional<QString>> CommandArgs::optionalText(const QString &key) const
{
    // Unlike `text`, a missing key or a JSON null both decode to no value rather than an error.
    const QJsonValue v = m_args.value(key);
    if (v.isUndefined() || v.isNull())
        return std::optional<QString>();
    if (!v.isString())
        return argError(key, QStringLiteral("invalid type: %1, expected a string").arg(JsonNode::fromJson(v).describe()));
    return std::optional<QString>(v.toString());
}

Result<double> CommandArgs::number(const QString &key) const
{
    TOLVAN_TRY(n, node(key));
    // Integers and doubles are both accepted and returned as double.
    if (n.kind() != JsonNode::Kind::Integer && n.kind() != JsonNode::Kind::Double)
        return argError(key, QStringLiteral("invalid type: %1, expected a number").arg(n.describe()));
    return n.doubleValue();
}

Result<QByteArray> CommandArgs::bytes(const QString &key) const
{
    // E.g. `[0, 255, 3]` gives three bytes; `256`, `-1`, `1.5`, `"a"` or `true` as an item rejects
    // the whole array.
    if (!m_args.contains(key))
        return argError(key, QStringLiteral("command %1 missing required key %2").arg(m_command, key));
    const QJsonValue v = m_args.value(key);
    if (!v.isArray())
        return argError(key, QStringLiteral("invalid type: %1, expected a sequence").arg(JsonNode::fromJson(v).describe()));
    const QJsonArray a = v.toArray();
    QByteArray out;
    out.reserve(a.size());
    for (const QJsonValue &item : a) {
        // A non-number yields -1 here, so the range check rejects it as well as `isDouble`.
        const double d = item.toDouble(-1);
        if (!item.isDouble() || d < 0 || d > 255 || std::trunc(d) != d)
            return argError(key, QStringLiteral("invalid value: %1, expected u8").arg(JsonNode::fromJson(item).describe()));
        // Converted through quint8 so values 128 to 255 keep their bit pattern in the signed char.
        out.append(char(quint8(d)));
    }
    return out;
}

CommandResult notAvailableYet(const QString &command)
{
    return fail(QStringLiteral("%1 is not available yet").arg(command));
}

} // namespace tolvan::host
