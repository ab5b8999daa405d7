// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A main window's page against a stub service: the host with a window service that records what
// is opened and an `open_chat_window` that records its arguments, a client core with user u0
// signed in, and the stub's replies for the lists.

#include "clientconfig.h"
#include "clientcore.h"
#include "fixtures.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "querycache.h"
#include "session.h"
#include "stubhttpserver.h"
#include "tokenstorage.h"
#include "windowevents.h"
#include "windowlauncher.h"
#include "windowservice.h"

#include <memory>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace listtest {

inline StubReply ok(const QJsonObject &data)
{
    return StubReply::json(200, {{"success", true}, {"data", data}});
}
inline StubReply refused(int status, const QString &error)
{
    QJsonObject body{{"success", false}};
    if (!error.isEmpty())
        body["error"] = error;
    return StubReply::json(status, body);
}

/// Records the windows asked for; a label that is open is refused.
class FakeWindows : public tolvan::host::WindowService
{
public:
    struct Created
    {
        QString label;
        QString address;
    };
    QList<Created> created;
    QStringList open;
    /// The chat windows asked for: user id and contact name.
    QList<QPair<QString, QString>> chatsOpened;

    tolvan::Status createWindow(const QString &label, const QString &pageAddress,
                                const tolvan::host::WindowOptions &) override
    {
        if (open.contains(label))
            return tolvan::fail(
                QStringLiteral("a window with label '%1' already exists").arg(label));
        open.append(label);
        created.append({label, pageAddress});
        return {};
    }
    bool hasWindow(const QString &label) const override { return open.contains(label); }
    bool isWindowFocused(const QString &) const override { return false; }
    tolvan::Status openChatWindow(const QString &userId,
                                  const std::optional<QString> &contactName) override
    {
        chatsOpened.append({userId, contactName.value_or(QStringLiteral("<none>"))});
        return {};
    }
};

/// The service's lists, changeable by a test.
struct ServiceState
{
    QJsonArray accepted;
    QJsonArray blocked;
    QJsonArray requests;
    QJsonArray groups;
    QJsonArray memberships; // {groupId, contactId}
    QJsonArray bots;
    /// Replies to changes by "METHOD /path"; unlisted changes succeed.
    QHash<QString, StubReply> overrides;
};

struct PageFixture
{
    tolvan::host::HostApp host;
    FakeWindows windows;
    /// The chat windows asked for (see FakeWindows).
    const QList<QPair<QString, QString>> &chatsOpened = windows.chatsOpened;
    StubHttpServer stub;
    ServiceState service;
    std::unique_ptr<tolvan::host::PageContext> page;
    std::unique_ptr<tolvan::client::ClientCore> core;

    PageFixture()
    {
        host.setWindowService(&windows);
        stub.handler = [this](const StubRequest &r) { return reply(r); };
        page =
            std::make_unique<tolvan::host::PageContext>(&host, "main", "index.html", QVariantMap{});
        tolvan::client::ClientConfig config{stub.url(), stub.url(), QStringLiteral("anon"), 10};
        core = std::make_unique<tolvan::client::ClientCore>(
            page.get(), config, std::make_shared<tolvan::client::MemoryTokenStorage>());
        core->cache()->setQueryData(tolvan::client::Session::currentUserKey(),
                                    QJsonObject{{"id", "u0"},
                                                {"username", "me"},
                                                {"displayName", "Me"},
                                                {"presenceStatus", "busy"}});
    }

    StubReply reply(const StubRequest &r)
    {
        const QString call = QString::fromLatin1(r.method) + " " + r.path;
        if (service.overrides.contains(call))
            return service.overrides.value(call);
        if (r.method == "GET") {
            if (r.path == "/api/contacts?status=accepted")
                return ok({{"contacts", service.accepted}});
            if (r.path == "/api/contacts?status=blocked")
                return ok({{"contacts", service.blocked}});
            if (r.path == "/api/contacts/pending")
                return ok({{"requests", service.requests}});
            if (r.path == "/api/contact-groups")
                return ok({{"groups", service.groups}});
            if (r.path == "/api/contact-groups/memberships")
                return ok({{"memberships", service.memberships}});
            if (r.path == "/api/bots")
                return ok({{"bots", service.bots}});
            return refused(404, "Not found");
        }
        if (r.path == "/api/contact-groups/reorder")
            return ok({{"groups", service.groups}});
        if (r.path.startsWith("/api/contact-groups/"))
            return ok({{"group", QJsonObject{{"id", r.path.section('/', 3, 3)}}}});
        return ok({{"done", true}});
    }

    /// Requests of that method whose path starts with `prefix`.
    QList<StubRequest> sent(const QByteArray &method, const QString &prefix) const
    {
        QList<StubRequest> out;
        for (const StubRequest &r : stub.requests)
            if (r.method == method && r.path.startsWith(prefix))
                out.append(r);
        return out;
    }

    /// Another window of the application: a toast of `senderId` clicked there.
    void toastClicked(const QString &senderId)
    {
        tolvan::host::PageContext other(&host, "other", "other.html", {});
        other.windowEvents()->announceChatNotificationClicked(senderId);
        QTest::qWait(20);
    }
    /// Another window of the application: an alert dialog answering OK with `answer`.
    void answerConfirmation(const QString &answer)
    {
        tolvan::host::PageContext other(&host, "other", "other.html", {});
        other.windowEvents()->announceConfirmationAnswered(answer);
        QTest::qWait(20);
    }

    /// The alert dialog answering OK: announces the answer its query names, then closes.
    void pressOk()
    {
        const QVariantMap query =
            tolvan::client::WindowLauncher::decodeQuery(windows.created.last().address);
        answerConfirmation(query.value("event").toString());
        windows.open.removeAll("alert-dialog");
    }
    void pressCancel() { windows.open.removeAll("alert-dialog"); }
};

} // namespace listtest
