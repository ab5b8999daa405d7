#include "hostcommands.h"
#include "hoststate.h"

#include <QJsonArray>

namespace tolvan::host {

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

namespace {

QJsonValue optionalJson(const std::optional<QString> &s)
{
    return s ? QJsonValue(*s) : QJsonValue(QJsonValue::Null);
}

/// Replaces one settings group, then tells every page: {group: new group}.
template <class Group>
CommandHandler groupUpdater(HostEvents &events, HostState &state, const QString &command,
                            const QString &key, Result<Group> (*decoder)(const JsonNode &),
                            Status (SettingsManager::*update)(const Group &),
                            void (HostEvents::*announce)(const Group &))
{
    return [&events, &state, command, key, decoder, update,
            announce](const QJsonObject &args) -> CommandResult {
        TOLVAN_TRY(group, CommandArgs(command, args).decode<Group>(key, decoder));
        if (auto saved = ((*state.settings).*update)(group); !saved)
            return Error{saved.error()};
        (events.*announce)(group);
        return QJsonValue(QJsonValue::Null);
    };
}

} // namespace

void registerStoreCommands(CommandRegistry &registry, HostEvents &events, HostState &state)
{
    const QJsonValue null(QJsonValue::Null);

    for (const QString &name : allCommandNames()) {
        const bool worker = name == u"play_sound" || name == u"show_notification" || name == u"set_auto_launch"
                            || name == u"save_file" || name == u"read_file_bytes" || name == u"open_file_dialog";
        registry.add(name, worker ? CommandThread::Worker : CommandThread::Main,
                     [name](const QJsonObject &) { return notAvailableYet(name); });
    }

    registry.add(QStringLiteral("get_profile"), CommandThread::Main, [&state](const QJsonObject &) -> CommandResult {
        return optionalJson(state.appState.profile);
    });

    registry.add(QStringLiteral("get_settings"), CommandThread::Main, [&state](const QJsonObject &) -> CommandResult {
        return encode(state.settings->settings()).toJson();
    });
    registry.add(QStringLiteral("update_notification_settings"), CommandThread::Main,
                 groupUpdater<NotificationSettings>(
                     events, state, QStringLiteral("update_notification_settings"),
                     QStringLiteral("notifications"), &decodeNotificationSettings,
                     &SettingsManager::updateNotifications,
                     &HostEvents::changeNotificationSettings));
    registry.add(QStringLiteral("update_startup_settings"), CommandThread::Main,
                 groupUpdater<StartupSettings>(
                     events, state, QStringLiteral("update_startup_settings"),
                     QStringLiteral("startup"), &decodeStartupSettings,
                     &SettingsManager::updateStartup, &HostEvents::changeStartupSettings));
    registry.add(QStringLiteral("update_file_settings"), CommandThread::Main,
                 groupUpdater<FileSettings>(events, state, QStringLiteral("update_file_settings"),
                                            QStringLiteral("files"), &decodeFileSettings,
                                            &SettingsManager::updateFiles,
                                            &HostEvents::changeFileSettings));
    registry.add(QStringLiteral("reset_settings"), CommandThread::Main,
                 [&events, &state, null](const QJsonObject &) -> CommandResult {
                     if (auto saved = state.settings->reset(); !saved)
                         return Error{saved.error()};
                     events.resetSettings(state.settings->settings());
                     return null;
                 });

    registry.add(QStringLiteral("get_auth_preferences"), CommandThread::Main,
                 [&state](const QJsonObject &) -> CommandResult {
                     return encode(state.authPreferences->preferences()).toJson();
                 });
    registry.add(QStringLiteral("save_auth_preferences"), CommandThread::Main,
                 [&state, null](const QJsonObject &args) -> CommandResult {
                     const CommandArgs decoded(QStringLiteral("save_auth_preferences"), args);
                     TOLVAN_TRY(prefs, decoded.decode<AuthPreferences>(QStringLiteral("preferences"), &decodeAuthPreferences));
                     TOLVAN_TRY(password, decoded.optionalText(QStringLiteral("password")));
                     if (auto saved = state.authPreferences->save(prefs, password); !saved)
                         return Error{saved.error()};
                     return null;
                 });
    registry.add(QStringLiteral("clear_auth_preferences"), CommandThread::Main,
                 [&state, null](const QJsonObject &) -> CommandResult {
                     if (auto saved = state.authPreferences->clear(); !saved)
                         return Error{saved.error()};
                     return null;
                 });
    registry.add(QStringLiteral("get_remembered_credentials"), CommandThread::Main,
                 [&state](const QJsonObject &) -> CommandResult {
                     TOLVAN_TRY(pair, state.authPreferences->rememberedCredentials());
                     return QJsonValue(QJsonArray{optionalJson(pair.first), optionalJson(pair.second)});
                 });
}

} // namespace tolvan::host
