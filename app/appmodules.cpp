#include "appmodules.h"

#include "assetfonts.h"
#include "chatpages.h"
#include "clientcore.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "pagerouter.h"
#include "windowroot.h"

#include <QApplication>
#include <QIcon>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>
#include <QUrl>
#include <QWindow>

Q_IMPORT_QML_PLUGIN(Tolvan_ClientPlugin)
Q_IMPORT_QML_PLUGIN(Tolvan_WindowsPlugin)
Q_IMPORT_QML_PLUGIN(Tolvan_ChatPlugin)

namespace tolvan::app {

namespace {

void registerPages()
{
    auto &router = host::PageRouter::global();
    router.registerPage(QStringLiteral("index.html"),
                        QUrl(QStringLiteral("qrc:/qt/qml/Tolvan/Windows/qml/MainPage.qml")));
}

/// Every window gets its own client core and runs the start-up sequence of its page; only the main
/// window shows the Initializing screen while the session is read.
QObject *makePageCore(const client::ClientConfig &config, host::PageContext *page, QWindow *window)
{
    auto *core = new client::ClientCore(page, config, nullptr);
    const bool showLoading = page->page() == QLatin1String("index.html");
    auto *root = new client::WindowRoot(core, showLoading, core);
    root->start(window);
    return core;
}

} // namespace

void installModules(const client::ClientConfig &config)
{
    host::HostApp::addStartupHook([config](host::HostApp &host) {
        assets::registerFonts();
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/app-icon.png")));
        registerPages();
        chat::registerChatPages();
        host.setPageCoreFactory([config](host::PageContext *page, QWindow *window) {
            return makePageCore(config, page, window);
        });
    });
}

} // namespace tolvan::app
