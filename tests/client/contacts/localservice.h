#pragma once

// The local service as a child process on a free loopback port with a fresh data directory, and
// signed-in users of it, each with a window's client core.

#include "appevents.h"
#include "clientcore.h"
#include "contacts.h"
#include "currentuserwatch.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "session.h"
#include "tokenstorage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace testsupport {

template <class T>
T await(QFuture<T> future, int timeoutMs = 15'000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!future.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!future.isFinished())
        qFatal("a future did not finish in time");
    return future.takeResult();
}

/// Points HOME and the XDG directories into `dir`, so nothing of the test lands in the real ones.
inline void isolateHome(const QTemporaryDir &dir)
{
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, (dir.path() + QLatin1Char('/') + QString::fromLatin1(name).toLower()).toLocal8Bit());
}

class LocalService
{
public:
    QTemporaryDir dataDir;
    QProcess process;
    QString url;
    QString anonKey;

    bool start()
    {
        process.setProgram(QStringLiteral(TOLVAN_SERVER_BIN));
        process.setArguments({"--listen", "127.0.0.1:0", "--data-dir", dataDir.path()});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_LOGGING_RULES", "*.info=false;*.debug=false");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start();
        if (!process.waitForStarted(10'000))
            return false;
        static const QRegularExpression listening(QStringLiteral("Listening on (http://\\S+)"));
        QByteArray out;
        QRegularExpressionMatch match;
        (void)QTest::qWaitFor(
            [&] {
                out += process.readAllStandardOutput();
                match = listening.match(QString::fromUtf8(out));
                return match.hasMatch() || process.state() != QProcess::Running;
            },
            20'000);
        if (!match.hasMatch())
            return false;
        url = match.captured(1);
        QProcess key;
        key.start(QStringLiteral(TOLVAN_SERVER_BIN), {"print-anon-key", "--data-dir", dataDir.path()});
        if (!key.waitForFinished(10'000))
            return false;
        anonKey = QString::fromUtf8(key.readAllStandardOutput()).trimmed();
        return !anonKey.isEmpty();
    }

    tolvan::client::ClientConfig config() const { return tolvan::client::ClientConfig{url, url, anonKey, 10}; }

    ~LocalService()
    {
        if (process.state() == QProcess::Running) {
            process.terminate();
            if (!process.waitForFinished(5'000))
                process.kill();
        }
    }
};

/// One window of one user: its page (on the shared host, so application events reach every
/// window of the test), its client core and its application events.
struct UserWindow
{
    tolvan::host::PageContext page;
    tolvan::client::ClientCore core;
    tolvan::client::AppEvents events;
    QString userId;
    QString email;

    UserWindow(tolvan::host::HostApp *host, const LocalService &service, const QString &label,
               const QString &pageName = QStringLiteral("index.html"), const QVariantMap &query = {})
        : page(host, label, pageName, query),
          core(&page, service.config(), std::make_shared<tolvan::client::MemoryTokenStorage>()),
          events(&page)
    {
        page.setCore(&core);
    }

    /// Registers `username` (address <username>@example.com) and signs in.
    bool signUp(const QString &username, const QString &displayName)
    {
        email = username + QStringLiteral("@example.com");
        const auto user = await(core.session()->registerUser(username, email, QStringLiteral("secret123"), displayName));
        if (!user) {
            qWarning() << "sign-up failed:" << user.error();
            return false;
        }
        userId = tolvan::client::CurrentUserWatch::idOf(user.value());
        return !userId.isEmpty();
    }

    /// Signs in as an existing user.
    bool signIn(const QString &address)
    {
        email = address;
        const auto user = await(core.session()->signIn(address, QStringLiteral("secret123"), QStringLiteral("online")));
        if (!user)
            return false;
        userId = tolvan::client::CurrentUserWatch::idOf(user.value());
        return true;
    }
};

/// Makes `a` and `b` contacts of each other; answers a's relationship id for b (empty on failure).
inline QString befriend(UserWindow &a, UserWindow &b)
{
    using tolvan::client::Contacts;
    Contacts ca(&a.core, &a.events), cb(&b.core, &b.events);
    if (!await(ca.sendRequest(b.email)))
        return {};
    const auto pending = await(cb.getPendingRequests());
    if (!pending || pending->isEmpty() ||
        !await(cb.acceptRequest(pending->last().toObject().value(QLatin1String("id")).toString())))
        return {};
    const auto contacts = await(ca.getContacts(QStringLiteral("accepted")));
    for (const QJsonValue &contact : contacts.value())
        if (contact.toObject().value(QLatin1String("contactUser")).toObject().value(QLatin1String("email")).toString() == b.email)
            return contact.toObject().value(QLatin1String("id")).toString();
    return {};
}

} // namespace testsupport
