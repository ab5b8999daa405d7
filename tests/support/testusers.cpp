#include "testusers.h"

#include "contacts.h"
#include "currentuserwatch.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "session.h"
#include "tokenstorage.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tolvan::testsupport {

namespace {
const QString kPassword = QStringLiteral("secret123");

std::unique_ptr<host::PageContext> pageOn(host::HostApp *host, const QString &label, const QString &pageName,
                                          const QVariantMap &query)
{
    if (!host)
        return nullptr;
    return std::make_unique<host::PageContext>(host, label, pageName, query);
}
} // namespace

void isolateHome(const QTemporaryDir &dir)
{
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, (dir.path() + QLatin1Char('/') + QString::fromLatin1(name).toLower()).toLocal8Bit());
}

client::ClientConfig clientConfig(ServerProcess &server)
{
    return client::ClientConfig{server.baseUrl(), server.baseUrl(), server.anonKey(), 10};
}

UserWindow::UserWindow(host::HostApp *host, ServerProcess &server, const QString &label, const QString &pageName,
                       const QVariantMap &query)
    : page(pageOn(host, label, pageName, query)),
      core(page.get(), clientConfig(server), std::make_shared<client::MemoryTokenStorage>()),
      events(page.get())
{
    if (page)
        page->setCore(&core);
}

UserWindow::~UserWindow() = default;

bool UserWindow::signUp(const QString &username, const QString &displayName)
{
    email = username + QStringLiteral("@example.com");
    const auto user = await(core.session()->registerUser(username, email, kPassword, displayName));
    if (!user) {
        qWarning() << "sign-up failed:" << user.error();
        return false;
    }
    userId = client::CurrentUserWatch::idOf(user.value());
    return !userId.isEmpty();
}

bool UserWindow::signIn(const QString &address)
{
    email = address;
    const auto user = await(core.session()->signIn(address, kPassword, QStringLiteral("online")));
    if (!user) {
        qWarning() << "sign-in failed:" << user.error();
        return false;
    }
    userId = client::CurrentUserWatch::idOf(user.value());
    return true;
}

TestUsers::TestUsers(ServerProcess &server, host::HostApp *host) : m_server(server), m_host(host) {}

bool TestUsers::startServer() { return m_server.start() && !m_server.anonKey().isEmpty(); }

std::unique_ptr<UserWindow> TestUsers::signUp(const QString &displayName)
{
    const QString username = QStringLiteral("user%1").arg(++m_count);
    auto window = std::make_unique<UserWindow>(m_host, m_server, username);
    if (!window->signUp(username, displayName))
        return nullptr;
    return window;
}

std::unique_ptr<UserWindow> TestUsers::windowOf(const UserWindow &user, const QString &label, const QVariantMap &query)
{
    auto window = std::make_unique<UserWindow>(m_host, m_server, label, label + QStringLiteral(".html"), query);
    if (!window->signIn(user.email))
        return nullptr;
    return window;
}

QString befriend(UserWindow &a, UserWindow &b)
{
    client::Contacts ca(&a.core, &a.events), cb(&b.core, &b.events);
    if (!await(ca.sendRequest(b.email)))
        return {};
    const auto pending = await(cb.getPendingRequests());
    if (!pending || pending->isEmpty() ||
        !await(cb.acceptRequest(pending->last().toObject().value(QLatin1String("id")).toString())))
        return {};
    const auto contacts = await(ca.getContacts(QStringLiteral("accepted")));
    if (!contacts)
        return {};
    for (const QJsonValue &contact : contacts.value())
        if (contact.toObject().value(QLatin1String("contactUser")).toObject().value(QLatin1String("email")).toString() ==
            b.email)
            return contact.toObject().value(QLatin1String("id")).toString();
    return {};
}

} // namespace tolvan::testsupport
