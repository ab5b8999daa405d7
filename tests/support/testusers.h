#pragma once

// Signed-in users of a real tolvan-server (ServerProcess), each on a window of its own with its
// own client core, for tests that drive the client against the service.

#include "appevents.h"
#include "clientconfig.h"
#include "clientcore.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "serverprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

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

/// Points HOME and the XDG directories into `dir`, so nothing of the test lands in the real ones.
void isolateHome(const QTemporaryDir &dir);

/// A client configuration for both services of `server`.
client::ClientConfig clientConfig(ServerProcess &server);

/// One window of one user: its page (on `host`, so application events reach every window of the
/// test; none without a host), its client core against the server and its application events.
/// Signed out until signUp() or signIn().
struct UserWindow
{
    std::unique_ptr<host::PageContext> page;
    client::ClientCore core;
    client::AppEvents events;
    QString userId;
    QString email;

    UserWindow(host::HostApp *host, ServerProcess &server, const QString &label,
               const QString &pageName = QStringLiteral("index.html"), const QVariantMap &query = {});
    ~UserWindow();

    /// Registers `username` (address <username>@example.com) and signs in.
    bool signUp(const QString &username, const QString &displayName);
    /// Signs in as an existing user of this fixture.
    bool signIn(const QString &address);
};

/// Fresh users of one server: each sign-up gets a username of its own, so tests of one run never
/// meet each other's contacts.
class TestUsers
{
public:
    /// `host` null: the windows have no page (a client core on its own).
    TestUsers(ServerProcess &server, host::HostApp *host = nullptr);

    /// Starts the server and reads its anonymous key; false, with the server's errorString(), when
    /// either fails.
    bool startServer();

    /// A new user with that display name, signed in on a window labelled with its username; null
    /// (with a warning saying why) when the service refuses.
    std::unique_ptr<UserWindow> signUp(const QString &displayName);
    /// Another window of `user`'s, signed in as them, showing the page `<label>.html` (as dialog
    /// and other secondary windows are named) with `query`; null when signing in fails.
    std::unique_ptr<UserWindow> windowOf(const UserWindow &user, const QString &label, const QVariantMap &query = {});

private:
    ServerProcess &m_server;
    host::HostApp *m_host;
    int m_count = 0;
};

/// Makes `a` and `b` contacts of each other (a asks, b accepts); answers a's relationship id for
/// b, empty on failure.
QString befriend(UserWindow &a, UserWindow &b);

} // namespace tolvan::testsupport
