// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "auth_preferences.h"
#include "hoststate.h"
#include "result.h"
#include "settings.h"

#include <optional>
#include <QFuture>
#include <QPointer>
#include <QString>

namespace tolvan::host {

class HostApp;

/// The host's operations as this process's own pages call them: typed, without the command
/// names and JSON of the host command contract, but on the same threads as those commands (the
/// store's and the chat window's on the main thread in arrival order, the sound and start-at-login
/// entry on the worker pool). Every future finishes with the operation's result or its error;
/// continuations attached with `.then(context, …)` run on the context's thread. Each operation is
/// the one its named command adapts, so both answer alike.
///
/// One per host (`HostApp::calls()`, reached from a page as `page->calls()`). A test may install
/// its own subclass to stand in for some of them, as it stands in for the window service.
class HostCalls
{
public:
    /// Without a host every call fails with "The host is gone".
    explicit HostCalls(HostApp *host);
    virtual ~HostCalls();

    /// `get_profile`: the profile name, none for the default profile.
    virtual QFuture<Result<std::optional<QString>>> profile();

    /// `get_settings` and the `update_*_settings` / `reset_settings` commands.
    virtual QFuture<Result<AppSettings>> settings();
    virtual QFuture<Status> updateNotificationSettings(const NotificationSettings &settings);
    virtual QFuture<Status> updateStartupSettings(const StartupSettings &settings);
    virtual QFuture<Status> updateFileSettings(const FileSettings &settings);
    virtual QFuture<Status> resetSettings();

    /// The remembered sign-in commands.
    virtual QFuture<Result<AuthPreferences>> authPreferences();
    virtual QFuture<Status> saveAuthPreferences(const AuthPreferences &preferences,
                                                const std::optional<QString> &password);
    virtual QFuture<Status> clearAuthPreferences();
    virtual QFuture<Result<RememberedCredentials>> rememberedCredentials();

    /// `play_sound`: `volume` from 0 to 1.
    virtual QFuture<Status> playSound(const QString &soundType, double volume);
    /// `set_auto_launch`.
    virtual QFuture<Status> setAutoLaunch(bool enabled);
    /// `open_chat_window`: focuses that contact's chat window if open, else opens it.
    virtual QFuture<Status> openChatWindow(const QString &userId, const std::optional<QString> &contactName);

    /// Calls for a page whose host is gone: every one fails with "The host is gone".
    static HostCalls &gone();

protected:
    HostApp *host() const { return m_host; }

private:
    QPointer<HostApp> m_host;
};

} // namespace tolvan::host
