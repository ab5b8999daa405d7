// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostcommands.h"

#include "autostart.h"
#include "hoststate.h"

#include <QDebug>
#include <QJsonArray>

namespace tolvan::host {

// Each of these names first gets a placeholder handler in registerStoreCommands. The commands that
// have real handlers are then added again after that loop.
QStringList allCommandNames()
{
    return {QStringLiteral("get_settings"),
            QStringLiteral("update_notification_settings"),
            QStringLiteral("update_startup_settings"),
            QStringLiteral("update_file_settings"),
            QStringLiteral("reset_settings"),
            QStringLiteral("get_auth_preferences"),
            QStringLiteral("save_auth_preferences"),
            QStringLiteral("clear_auth_preferences"),
            QStringLiteral("get_remembered_credentials"),
            QStringLiteral("get_profile"),
            QStringLiteral("open_chat_window"),
            QStringLiteral("play_sound"),
            QStringLiteral("show_notification"),
            QStringLiteral("request_notification_permission"),
            QStringLiteral("set_auto_launch"),
            QStringLiteral("save_file"),
            QStringLiteral("read_file_bytes"),
            QStringLiteral("open_file_dialog")};
}

std::optional<QString> HostStore::profile() const
{
    // This is empty when the application state holds no profile.
    return m_state.appState.profile;
}

AppSettings HostStore::settings() const
{
    // A copy taken under the SettingsManager's lock.
    return m_state.settings->settings();
}

Status HostStore::updateNotificationSettings(const NotificationSettings &settings)
{
    // The save happens first, and receivers are told only if it succeeded. A failed save still
    // leaves the new values in memory and returns the save's error.
    if (auto saved = m_state.settings->updateNotifications(settings); !saved)
        return saved;
    m_events.changeNotificationSettings(settings);
    return {};
}

Status HostStore::updateStartupSettings(const StartupSettings &settings)
{
    if (auto saved = m_state.settings->updateStartup(settings); !saved)
        return saved;
    m_events.changeStartupSettings(settings);
    return {};
}

Status HostStore::updateFileSettings(const FileSettings &settings)
{
    if (auto saved = m_state.settings->updateFiles(settings); !saved)
        return saved;
    m_events.changeFileSettings(settings);
    return {};
}

Status HostStore::resetSettings()
{
    // The autostart entry is removed right after the reset succeeds. A failure there is only
    // logged, and the reset is still reported as done.
    if (auto saved = m_state.settings->reset(); !saved)
        return saved;
    // The defaults do not start at login: the entry goes now, not when Options shows again.
    if (auto removed = autostart::disable(m_state.appState.profile); !removed)
        qWarning().noquote() << "Failed to disable auto-launch:" << removed.error();
    // The event carries the record as read back after the reset, including the kept service
    // address and certificate file.
    m_events.resetSettings(m_state.settings->settings());
    return {};
}

AuthPreferences HostStore::authPreferences() const
{
    return m_state.authPreferences->preferences();
}

Status HostStore::saveAuthPreferences(const AuthPreferences &preferences,
                                      const std::optional<QString> &password)
{
    return m_state.authPreferences->save(preferences, password);
}

Status HostStore::clearAuthPreferences()
{
    return m_state.authPreferences->clear();
}

Result<RememberedCredentials> HostStore::rememberedCredentials() const
{
    // The pair holds the email first and the password second.
    TOLVAN_TRY(pair, m_state.authPreferences->rememberedCredentials());
    return RememberedCredentials{pair.first, pair.second};
}

namespace {

QJsonValue optionalJson(const std::optional<QString> &s)
{
    // An absent value becomes JSON null, so the caller can tell "not set" apart from an empty
    // string.
    return s ? QJsonValue(*s) : QJsonValue(QJsonValue::Null);
}

CommandResult nullOr(const Status &done)
{
    // A success answers with JSON null; a failure carries the error text.
    if (!done)
        return Error{done.error()};
    return QJsonValue(QJsonValue::Null);
}

/// Decodes {key: group} strictly and hands the group to the store.
template <class Group>
CommandHandler groupUpdater(HostStore &store, const QString &command, const QString &key,
                            Result<Group> (*decoder)(const JsonNode &),
                            Status (HostStore::*update)(const Group &))
{
    // The store is captured by reference, so it must outlive every handler registered with it. The
    // command name labels decode errors. For example, update_startup_settings expects {"startup":
    // {"autoLaunch": true, "startMinimized": false}}.
    return [&store, command, key, decoder, update](const QJsonObject &args) -> CommandResult {
        TOLVAN_TRY(group, CommandArgs(command, args).decode<Group>(key, decoder));
        return nullOr((store.*update)(group));
    };
}

} // namespace

void registerStoreCommands(CommandRegistry &registry, HostStore &store)
{
    for (const QString &name : allCommandNames()) {
        // Six commands run on the worker thread and all the others run on the main thread; the
        // placeholders already use this split.
        const bool worker = name == u"play_sound" || name == u"show_notification" || name == u"set_auto_launch"
                            || name == u"save_file" || name == u"read_file_bytes" || name == u"open_file_dialog";
        registry.add(name, worker ? CommandThread::Worker : CommandThread::Main,
                     [name](const QJsonObject &) { return notAvailableYet(name); });
    }

    registry.add(QStringLiteral("get_profile"), CommandThread::Main, [&store](const QJsonObject &) -> CommandResult {
        // The answer is either the profile name as a string or null.
        return optionalJson(store.profile());
    });

    registry.add(QStringLiteral("get_settings"), CommandThread::Main, [&store](const QJsonObject &) -> CommandResult {
        // The answer is the same JSON shape that the settings file stores.
        return encode(store.settings()).toJson();
    });
    registry.add(QStringLiteral("update_notification_settings"), CommandThread::Main,
                 groupUpdater<NotificationSettings>(store, QStringLiteral("update_notification_settings"),
                                                    QStringLiteral("notifications"), &decodeNotificationSettings,
                                                    &HostStore::updateNotificationSettings));
    registry.add(QStringLiteral("update_startup_settings"), CommandThread::Main,
                 groupUpdater<StartupSettings>(store, QStringLiteral("update_startup_settings"),
                                               QStringLiteral("startup"), &decodeStartupSettings,
                                               &HostStore::updateStartupSettings));
    registry.add(QStringLiteral("update_file_settings"), CommandThread::Main,
                 groupUpdater<FileSettings>(store, QStringLiteral("update_file_settings"), QStringLiteral("files"),
                                            &decodeFileSettings, &HostStore::updateFileSettings));
    registry.add(QStringLiteral("reset_settings"), CommandThread::Main,
                 [&store](const QJsonObject &) -> CommandResult { return nullOr(store.resetSettings()); });

    registry.add(QStringLiteral("get_auth_preferences"), CommandThread::Main,
                 [&store](const QJsonObject &) -> CommandResult {
                     return encode(store.authPreferences()).toJson();
                 });
    registry.add(QStringLiteral("save_auth_preferences"), CommandThread::Main,
                 [&store](const QJsonObject &args) -> CommandResult {
                     const CommandArgs decoded(QStringLiteral("save_auth_preferences"), args);
                     // The preferences object is required and strictly decoded, while the password
                     // may be absent.
                     TOLVAN_TRY(prefs, decoded.decode<AuthPreferences>(QStringLiteral("preferences"), &decodeAuthPreferences));
                     TOLVAN_TRY(password, decoded.optionalText(QStringLiteral("password")));
                     return nullOr(store.saveAuthPreferences(prefs, password));
                 });
    registry.add(QStringLiteral("clear_auth_preferences"), CommandThread::Main,
                 [&store](const QJsonObject &) -> CommandResult { return nullOr(store.clearAuthPreferences()); });
    registry.add(QStringLiteral("get_remembered_credentials"), CommandThread::Main,
                 [&store](const QJsonObject &) -> CommandResult {
                     TOLVAN_TRY(pair, store.rememberedCredentials());
                     // The answer is a two-element array [email, password], with each entry null
                     // when absent.
                     return QJsonValue(QJsonArray{optionalJson(pair.email), optionalJson(pair.password)});
                 });
}

} // namespace tolvan::host
