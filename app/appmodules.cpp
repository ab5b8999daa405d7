// SPDX-License-Identifier: GPL-3.0-or-later
#include "appmodules.h"

#include "assetfonts.h"
#include "chatpages.h"
#include "clientcore.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "pagerouter.h"
#include "session.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "qmlplugins.h"

namespace tolvan::app {

namespace {

void registerPages()
{
    auto &router = host::PageRouter::global();
    router.registerPage(QStringLiteral("index.html"),
                        host::PageRouter::moduleFile("Contacts", "MainPage.qml"));
}

/// When the session ends, the windows that belong to it (chats, toasts, dialogs) close; the main
/// window stays and shows the sign-in screen.
void closeWindowsAtSignOut(host::HostApp *host, client::ClientCore *core)
{
    client::Session *session = core->session();
    auto wasSignedIn = std::make_shared<bool>(session->isAuthenticated());
    QObject::connect(session, &client::Session::authStateChanged, core,
                     [host, session, wasSignedIn] {
                         const bool signedIn = session->isAuthenticated();
                         const bool ended = *wasSignedIn && !signedIn && !session->isAuthLoading();
                         *wasSignedIn = signedIn;
                         if (!ended || !host || !host->windows())
                             return;
                         for (const QString &label : host->windows()->windowLabels())
                             if (label != QLatin1String("main"))
                                 host->windows()->closeWindow(label);
                     });
}

/// Starts the core once `window` has shown its first frame, so the first thing the user sees is
/// the window with the Initializing screen, whatever the session turns out to be; at once without
/// a window, and in any case after a second (a window that is never drawn must not hold it up).
void startAfterFirstFrame(client::ClientCore *core, QQuickWindow *window)
{
    if (!window) {
        core->start();
        return;
    }
    QPointer<client::ClientCore> guard(core);
    auto drawn = std::make_shared<QMetaObject::Connection>();
    *drawn = QObject::connect(
        window, &QQuickWindow::frameSwapped, core,
        [guard, drawn] {
            QObject::disconnect(*drawn);
            if (guard)
                guard->start();
        },
        Qt::QueuedConnection);
    QTimer::singleShot(1000, core, [guard] {
        if (guard)
            guard->start();
    });
}

} // namespace

client::ClientCore *processCore(host::HostApp &host)
{
    return host.pageCoreFactory()
               ? qobject_cast<client::ClientCore *>(host.pageCoreFactory()(nullptr, nullptr))
               : nullptr;
}

void installModules(const std::optional<client::ClientConfig> &config)
{
    host::HostApp::addStartupHook([config](host::HostApp &host) {
        // Once per process, however many hosts (tests start several): the style cannot change
        // once QML has been loaded.
        static const bool styled = [] {
            assets::registerFonts();
            QQuickStyle::setStyle(QStringLiteral("Basic"));
            QApplication::setWindowIcon(QIcon(QStringLiteral(":/app-icon.png")));
            registerPages();
            chat::registerChatPages();
            return true;
        }();
        Q_UNUSED(styled)
        // One client core for the process, made with the first window and kept by the host; every
        // window gets it, and its input counts as the user's activity.
        auto core = std::make_shared<QPointer<client::ClientCore>>();
        host.setPageCoreFactory([config, core, hostPtr = QPointer<host::HostApp>(&host)](
                                    host::PageContext *, QWindow *window) -> QObject * {
            if (!*core && hostPtr) {
                // The core's own bridge to the host's commands and events; it goes with the core.
                auto *bridge = new host::PageContext(hostPtr, QStringLiteral("client-core"),
                                                     QString(), {});
                *core = new client::ClientCore(
                    bridge, config.value_or(client::ClientConfig::builtIn()), nullptr, hostPtr);
                bridge->setParent(*core);
                closeWindowsAtSignOut(hostPtr, *core);
                startAfterFirstFrame(*core, qobject_cast<QQuickWindow *>(window));
            }
            if (*core && window)
                (*core)->attachWindow(window);
            return core->data();
        });
    });
}

} // namespace tolvan::app
