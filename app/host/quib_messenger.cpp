// SPDX-License-Identifier: GPL-3.0-or-later
#include "quib_messenger.h"

#include "appconfig.h"
#include "datadir.h"
#include "fileio.h"
#include "hostapp.h"
#include "launchoptions.h"
#include "pagerouter.h"
#include "quickbackend.h"
#include "serviceaddress.h"
#include "settings.h"
#include "startuptrace.h"
#include "tray.h"
#include "windowmanager.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <pthread.h>
#include <QApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QIcon>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

namespace tolvan::host {

namespace {

/// The table of embedded pages and assets, as the windows are served from it.
QStringList buildAssetTable()
{
    QStringList paths;
    QDirIterator it(QStringLiteral(":/"), QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.startsWith(QStringLiteral(":/qt-project.org")) && it.fileInfo().isFile())
            paths.append(path.mid(1));
    }
    paths.sort();
    return paths;
}

/// Builds the asset table on a thread with an 8 MiB stack and waits for it.
QStringList buildConfigurationOnLargeStack()
{
    struct Job
    {
        QStringList assets;
        bool ok = false;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void *arg) -> void * {
            auto *j = static_cast<Job *>(arg);
            j->assets = buildAssetTable();
            j->ok = true;
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        qFatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.ok) {
        std::fprintf(stderr, "The generated application context failed during creation\n");
        std::exit(101);
    }
    return job.assets;
}

/// The profile's stored "start minimised" setting, read before the stores exist (the settings
/// store reports an unreadable file itself at set-up).
bool storedStartMinimized(const QString &appDataDir, const std::optional<QString> &profile)
{
    if (appDataDir.isEmpty())
        return false;
    const QString path = dataDirectoryFor(appDataDir, profile) + QStringLiteral("/settings.json");
    if (!QFileInfo::exists(path))
        return false;
    const auto stored = SettingsManager::load(path);
    return stored && stored->startup.startMinimized;
}

int usageError(const QString &message)
{
    std::fputs(qUtf8Printable(usageErrorText(message)), stderr);
    return 2;
}

/// The service every window of this process talks to: --service, TOLVAN_SERVICE_URL, the
/// profile's setting, else the build default. A bad --service or environment value ends the start
/// (the user asked for that service); a bad setting is noted and passed over.
Status chooseService(const LaunchOptions &options, const QString &appDataDir,
                     const std::optional<QString> &profile)
{
    std::optional<QString> setting;
    std::optional<QString> caSetting;
    if (!appDataDir.isEmpty()) {
        const QString settingsPath =
            dataDirectoryFor(appDataDir, profile) + QStringLiteral("/settings.json");
        // An unreadable file is reported by the settings store itself at set-up.
        if (fileio::exists(settingsPath))
            if (auto stored = SettingsManager::load(settingsPath)) {
                setting = stored->serviceUrl;
                caSetting = stored->serviceCaFile;
            }
    }
    const std::optional<QString> environment =
        qEnvironmentVariableIsSet("TOLVAN_SERVICE_URL")
            ? std::optional(qEnvironmentVariable("TOLVAN_SERVICE_URL"))
            : std::nullopt;
    QString warning;
    const auto choice = serviceaddress::choose(options.service, environment, setting, &warning);
    if (!warning.isEmpty()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(warning));
        std::fflush(stderr);
    }
    if (!choice)
        return fail(QStringLiteral("invalid service address: ") + choice.error());
    serviceaddress::setCurrent(choice->url);
    // A private certificate authority for the service: a bad --ca-file ends the start (the user
    // asked for it), a bad setting is noted and passed over.
    if (options.caFile) {
        if (Status trusted = serviceaddress::trustAuthorities(*options.caFile); !trusted)
            return fail(QStringLiteral("--ca-file: ") + trusted.error());
    } else if (caSetting && !caSetting->isEmpty()) {
        if (Status trusted = serviceaddress::trustAuthorities(*caSetting); !trusted) {
            std::fprintf(stderr, "Ignoring the certificate file in the settings: %s\n",
                         qUtf8Printable(trusted.error()));
            std::fflush(stderr);
        }
    }
    if (choice->origin != u"default") {
        std::printf("Service: %s (from %s)\n", qUtf8Printable(choice->url),
                    qUtf8Printable(choice->origin));
        std::fflush(stdout);
    }
    return {};
}

/// Runs `then` once, after `window` has shown its first frame, or after a second at the latest (a
/// window that is never drawn must not hold it up).
void afterFirstFrame(QQuickWindow *window, QObject *context, std::function<void()> then)
{
    auto once = std::make_shared<std::function<void()>>(std::move(then));
    auto drawn = std::make_shared<QMetaObject::Connection>();
    auto run = [once, drawn] {
        QObject::disconnect(*drawn);
        if (*once)
            std::exchange(*once, nullptr)();
    };
    if (window)
        *drawn = QObject::connect(window, &QQuickWindow::frameSwapped, context, run,
                                  Qt::QueuedConnection);
    QTimer::singleShot(1000, context, run);
}

} // namespace

int run(int argc, char **argv)
{
    // --help and --version answer before anything else starts, so they need no display.
    if (const LaunchOptions asked = informationOptions(argc, argv); asked.help || asked.version) {
        std::fputs(qUtf8Printable(asked.help ? helpText() : versionText()), stdout);
        return 0;
    }
    skipOpenGlWithoutGraphicsDevice();
    QApplication::setApplicationName(QString::fromLatin1(AppConfig::productName));
    QApplication::setApplicationVersion(QString::fromLatin1(AppConfig::version));
    QApplication::setDesktopFileName(QString::fromLatin1(AppConfig::bundleIdentifier));
    QApplication app(argc, argv);
    // Qt has taken its own options (-platform and the like) out of the arguments by now.
    const auto options = parseLaunchOptions(QApplication::arguments());
    if (!options)
        return usageError(options.error());
    setLaunchOptions(*options);
    const QString appDataDir = applicationDataDirectory();
    const QByteArray rawProfile = qgetenv("MESSENGER_PROFILE");
    const auto profile = profileFromEnvironment(
        qEnvironmentVariableIsSet("MESSENGER_PROFILE") ? std::optional(rawProfile) : std::nullopt);
    if (auto chosen = chooseService(*options, appDataDir, profile); !chosen)
        return usageError(chosen.error());
    // The main window hides on close; only "Quit" ends the process.
    QApplication::setQuitOnLastWindowClosed(false);
    // Before any window: on a machine without a GPU, Qt Quick's own software renderer.
    chooseQuickBackend();

    HostApp host;
    host.setAssetTable(buildConfigurationOnLargeStack());
    host.runStartupHooks();

    registerHostPages(PageRouter::global());
    // Frameless windows draw their own rounded frame over a transparent background.
    QQuickWindow::setDefaultAlphaBuffer(true);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    std::unique_ptr<WindowManager> windows;
    std::unique_ptr<Tray> tray;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&] {
        if (windows)
            (void)windows->saveStates();
    });
    QTimer::singleShot(0, &app, [&] {
        // The main window comes first, then the set-up step runs; commands are dispatched on
        // this thread, so none is handled before set-up has returned.
        windows = std::make_unique<WindowManager>(
            &host, &engine,
            appDataDir.isEmpty() ? QString() : appDataDir + QStringLiteral("/window-state.json"));
        host.setWindowService(windows.get());
        windows->registerCommands(host.commands());
        // The start-at-login entry, or the stored "start minimised" setting, starts the app away in
        // the tray: the main window is never shown then, so the tray is made first.
        const bool minimized =
            launchOptions().minimized || storedStartMinimized(appDataDir, profile);
        if (minimized)
            tray = std::make_unique<Tray>(windows.get());
        else
            // Asking the desktop for its tray can take a while (a D-Bus session bus may be
            // started for it): it is done once the window is on screen. Until then, closing the
            // main window minimises it rather than hiding it where no tray could bring it back.
            windows->setTrayAvailable(false);
        if (auto opened = windows->openMainWindow(minimized); !opened) {
            std::fprintf(stderr, "Failed to open the main window: %s\n",
                         qUtf8Printable(opened.error()));
            std::exit(1);
        }
        QQuickWindow *mainWindow = windows->window(QStringLiteral("main"));
        traceStartup(mainWindow);
        host.setUp(appDataDir, profile);
        if (!tray)
            afterFirstFrame(mainWindow, &app,
                            [&] { tray = std::make_unique<Tray>(windows.get()); });
    });
    const int status = app.exec();
    tray.reset();
    host.setWindowService(nullptr);
    windows.reset();
    return status;
}

} // namespace tolvan::host
