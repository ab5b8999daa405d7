// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Signed-in users of a real tolvan-server (ServerProcess), each on a window of its own with its
// own client core, for tests that drive the client against the service.

#include "clientconfig.h"
#include "clientcore.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "serverprocess.h"
#include "windowevents.h"

#include <memory>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QTemporaryDir>
#include <QVariantMap>

namespace tolvan::testsupport {

/// Spins the event loop until `future` finishes and takes its result; a future that never
/// finishes ends the test run.
template <class T>
T await(QFuture<T> future, int timeoutMs = 15'000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!future.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!future.isFinished())
        qFatal("a future did not finish in time");
    return future.takeResult();
}

/// One window of one user: its page (on `host`, so the notices between windows reach every window
/// of the test; none without a host), its client core and the host's notices (null without a host).
/// Signed out until signUp() or signIn().
struct UserWindow
{
    std::unique_ptr<host::PageContext> page;
    client::ClientCore core;
    host::WindowEvents *events = nullptr;
    QString userId;
    QString email;

    UserWindow(host::HostApp *host, const client::ClientConfig &config, const QString &label,
               const QString &pageName = QStringLiteral("index.html"), const QVariantMap &query = {});
    ~UserWindow();

    /// Registers `username` (address <username>@example.com) and signs in.
    bool signUp(const QString &username, const QString &displayName);
    /// Signs in as an existing user made by signUp().
    bool signIn(const QString &address);
};

/// A server of its own and fresh users of it: each sign-up gets a username of its own, so tests
/// of one run never meet each other's contacts. The windows share one host, so application
/// events sent by one reach all (or have no host at all, a client core on its own).
///
///     TestUsers users;
///     QVERIFY2(users.start(), qPrintable(users.errorString()));
///     auto ann = users.signUp("Ann"), bob = users.signUp("Bob");
class TestUsers
{
public:
    enum class Windows { OnHost, WithoutHost };
    explicit TestUsers(Windows windows = Windows::OnHost);
    ~TestUsers();
    TestUsers(const TestUsers &) = delete;
    TestUsers &operator=(const TestUsers &) = delete;

    /// Points HOME and the XDG directories into a temporary directory (nothing of the test lands
    /// in the real ones), starts the server and reads its anonymous key. False, with
    /// errorString(), when any of it fails.
    bool start();
    QString errorString() const;

    ServerProcess &server() { return m_server; }
    /// The host of every window; null for Windows::WithoutHost.
    host::HostApp *host() const { return m_host.get(); }
    /// Both services of the server, for a client core made by hand.
    client::ClientConfig config();

    /// A new user with that display name, signed in on a window labelled with its username; null
    /// (with a warning saying why) when the service refuses.
    std::unique_ptr<UserWindow> signUp(const QString &displayName);
    /// Another window of `user`'s, signed in as them, showing the page `<label>.html` (as dialog
    /// and other secondary windows are named) with `query`; null when signing in fails.
    std::unique_ptr<UserWindow> windowOf(const UserWindow &user, const QString &label, const QVariantMap &query = {});
    /// A window nobody signed in to.
    std::unique_ptr<UserWindow> signedOut(const QString &label, const QString &pageName = QStringLiteral("index.html"),
                                          const QVariantMap &query = {});

private:
    QTemporaryDir m_home;
    ServerProcess m_server;
    std::unique_ptr<host::HostApp> m_host;
    QString m_error;
    int m_count = 0;
};

/// Makes `a` and `b` contacts of each other (a asks, b accepts); answers a's relationship id for
/// b, empty on failure.
QString befriend(UserWindow &a, UserWindow &b);

/// Befriends `a` and `b` and opens their one-on-one conversation as `a`; answers its id, empty
/// on failure.
QString openConversation(UserWindow &a, UserWindow &b);

} // namespace tolvan::testsupport
