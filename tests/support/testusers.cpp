// SPDX-License-Identifier: GPL-3.0-or-later
#include "testusers.h"
#include "apiclient.h"

#include "contacts.h"
#include "currentuserwatch.h"
#include "session.h"
#include "tokenstorage.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tolvan::testsupport {

namespace {
// One password for every user, so signIn() needs only an address that signUp() produced.
const QString kPassword = QStringLiteral("secret123");

// Without a host no page is made, and the UserWindow's core is built with a null page.
std::unique_ptr<host::PageContext> pageOn(host::HostApp *host, const QString &label, const QString &pageName,
                                          const QVariantMap &query)
{
    if (!host)
        return nullptr;
    return std::make_unique<host::PageContext>(host, label, pageName, query);
}
} // namespace

// page is declared before core, so page.get() is already set when core is built; events stays null
// when there is no page.
UserWindow::UserWindow(host::HostApp *host, const client::ClientConfig &config,
                       const QString &label, const QString &pageName, const QVariantMap &query)
    : page(pageOn(host, label, pageName, query)),
      core(page.get(), config, std::make_shared<client::MemoryTokenStorage>()),
      events(page ? page->windowEvents() : nullptr)
{
    // The page can be told about the core only after the core exists.
    if (page)
        page->setCore(&core);
}

UserWindow::~UserWindow() = default;

bool UserWindow::signUp(const QString &username, const QString &displayName)
{
    // Set before the request and kept even if it fails; befriend() and windowOf() look users up by
    // this address.
    email = username + QStringLiteral("@example.com");
    const auto user = await(core.session()->registerUser(username, email, kPassword, displayName));
    if (!user) {
        qWarning() << "sign-up failed:" << user.error();
        return false;
    }
    userId = client::CurrentUserWatch::idOf(user.value());
    // Registration counts as successful only if the returned user carries an id.
    return !userId.isEmpty();
}

bool UserWindow::signIn(const QString &address)
{
    email = address;
    // Unlike signUp(), an empty id still counts as success here.
    const auto user = await(core.session()->signIn(address, kPassword, QStringLiteral("online")));
    if (!user) {
        qWarning() << "sign-in failed:" << user.error();
        return false;
    }
    userId = client::CurrentUserWatch::idOf(user.value());
    return true;
}

TestUsers::TestUsers(Windows windows)
{
    // With WithoutHost, m_host stays null, so every window this object makes has no page and no
    // events.
    if (windows == Windows::OnHost)
        m_host = std::make_unique<host::HostApp>();
}

TestUsers::~TestUsers() = default;

bool TestUsers::start()
{
    if (!m_home.isValid()) {
        m_error = QStringLiteral("No temporary home directory: %1").arg(m_home.errorString());
        return false;
    }
    // Each variable points to a subdirectory named after it in lower case, for example
    // XDG_CACHE_HOME to <tmp>/xdg_cache_home and HOME to <tmp>/home. This is set before the server
    // starts, so the child inherits it. The directories themselves are not created here.
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, (m_home.path() + QLatin1Char('/') + QString::fromLatin1(name).toLower()).toLocal8Bit());
    // Reads the key now so that config() gets it from the cache and start() can report a failure.
    if (!m_server.start() || m_server.anonKey().isEmpty()) {
        m_error = m_server.errorString();
        return false;
    }
    return true;
}

QString TestUsers::errorString() const { return m_error; }

client::ClientConfig TestUsers::config()
{
    // The same base URL fills both service slots.
    return client::ClientConfig{m_server.baseUrl(), m_server.baseUrl(), m_server.anonKey(), 10};
}

std::unique_ptr<UserWindow> TestUsers::signUp(const QString &displayName)
{
    // Usernames run user1, user2, … within this object, and each object has its own fresh server.
    const QString username = QStringLiteral("user%1").arg(++m_count);
    // The window's label is the username.
    auto window = signedOut(username);
    if (!window->signUp(username, displayName))
        return nullptr;
    return window;
}

std::unique_ptr<UserWindow> TestUsers::windowOf(const UserWindow &user, const QString &label, const QVariantMap &query)
{
    // The label also names the page, so "call" shows "call.html".
    auto window = signedOut(label, label + QStringLiteral(".html"), query);
    if (!window->signIn(user.email))
        return nullptr;
    return window;
}

std::unique_ptr<UserWindow> TestUsers::signedOut(const QString &label, const QString &pageName, const QVariantMap &query)
{
    return std::make_unique<UserWindow>(m_host.get(), config(), label, pageName, query);
}

QString befriend(UserWindow &a, UserWindow &b)
{
    // One Contacts per side, each on its own user's core and events.
    client::Contacts ca(&a.core, a.events), cb(&b.core, b.events);
    if (!await(ca.sendRequest(b.email)))
        return {};
    const auto pending = await(cb.getPendingRequests());
    // Accepts the last entry of b's pending list. That entry is a's request only if nothing else
    // is pending for b.
    if (!pending || pending->isEmpty() ||
        !await(cb.acceptRequest(pending->last().toObject().value(QLatin1String("id")).toString())))
        return {};
    const auto contacts = await(ca.getContacts(QStringLiteral("accepted")));
    if (!contacts)
        return {};
    // Finds the accepted relationship whose contactUser has b's address; the id returned belongs
    // to the relationship, not to b.
    for (const QJsonValue &contact : contacts.value())
        if (contact.toObject().value(QLatin1String("contactUser")).toObject().value(QLatin1String("email")).toString() ==
            b.email)
            return contact.toObject().value(QLatin1String("id")).toString();
    return {};
}

QString openConversation(UserWindow &a, UserWindow &b)
{
    if (befriend(a, b).isEmpty())
        return {};
    // Posted as a, with b's userId as the only listed participant.
    const auto reply = await(a.core.api()->apiPost(
        QStringLiteral("/api/conversations"),
        QJsonObject{{QStringLiteral("type"), QStringLiteral("one_on_one")},
                    {QStringLiteral("participantIds"), QJsonArray{b.userId}}}));
    // A failed or malformed reply has no such fields and yields an empty string, the same as a
    // failure above.
    return reply.dataObject()
        .value(QLatin1String("conversation"))
        .toObject()
        .value(QLatin1String("id"))
        .toString();
}

} // namespace tolvan::testsupport
