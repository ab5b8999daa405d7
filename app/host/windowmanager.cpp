// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowmanager.h"

#include "hostapp.h"
#include "hostcommands.h"
#include "pagecontext.h"
#include "windowhandle.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QSurfaceFormat>
#include <QUrl>

namespace tolvan::host {

// Category for the debug line on each opened window and the warnings when saving states fails.
Q_LOGGING_CATEGORY(lcWindows, "tolvan.host.windows")

namespace {

// The one label that close requests and closeWindow never delete.
const QString mainLabel = QStringLiteral("main");

/// Raises and focuses a window; headless platforms cannot raise, so they only activate.
void bringToFront(QWindow *window)
{
    // Static, so the platform name is read once, on the first call, and kept for the process.
    static const bool canRaise = QGuiApplication::platformName() != QLatin1String("offscreen") &&
                                 QGuiApplication::platformName() != QLatin1String("minimal");
    if (canRaise)
        window->raise();
    window->requestActivate();
}

/// Default size of a window whose page names none.
constexpr int defaultWidth = 800;
// Used when a page gives no width or height, or a value of 0 or less.
constexpr int defaultHeight = 600;

} // namespace

WindowOptions WindowOptions::fromVariantMap(const QVariantMap &map)
{
    WindowOptions o;
    // A null or invalid value keeps the default, so a page can pass null to mean "not set".
    auto flag = [&](const char *key, bool &out) {
        const auto it = map.constFind(QString::fromLatin1(key));
        if (it != map.constEnd() && it->isValid() && !it->isNull())
            out = it->toBool();
    };
    // Any value convertible to double is rounded; a width of 799.6 becomes 800.
    auto number = [&](const char *key, int &out) {
        const auto it = map.constFind(QString::fromLatin1(key));
        if (it != map.constEnd() && it->canConvert<double>())
            out = qRound(it->toDouble());
    };
    // A missing title yields an empty string, so the window gets no title.
    o.title = map.value(QStringLiteral("title")).toString();
    number("width", o.width);
    number("height", o.height);
    number("minWidth", o.minWidth);
    number("minHeight", o.minHeight);
    flag("resizable", o.resizable);
    flag("decorations", o.decorations);
    flag("transparent", o.transparent);
    flag("center", o.center);
    flag("alwaysOnTop", o.alwaysOnTop);
    flag("skipTaskbar", o.skipTaskbar);
    flag("focus", o.focus);
    flag("visible", o.visible);
    return o;
}

// ---------------------------------------------------------------------------------------------

HostWindow::HostWindow(QString label) : m_label(std::move(label)) {}

HostWindow::~HostWindow()
{
    // The page root goes first: its bindings still read the context while it is torn down.
    delete m_root;
    delete m_handle;
    delete m_context;
}

// The filter is installed only after the manager has registered the window; before that, and after
// it is cleared, the normal close applies.
void HostWindow::closeEvent(QCloseEvent *event)
{
    if (closeFilter && !closeFilter()) {
        event->ignore();
        return;
    }
    QQuickWindow::closeEvent(event);
}

// ---------------------------------------------------------------------------------------------

WindowManager::WindowManager(HostApp *host, QQmlEngine *engine, QString stateFile,
                             PageRouter *router, QObject *parent)
    : QObject(parent), m_host(host), m_engine(engine), m_router(router),
      m_states(std::move(stateFile))
{
    // Frameless windows draw their own rounded frame over a transparent background.
    QQuickWindow::setDefaultAlphaBuffer(true);
    (void)m_states.load();
}

// Iterates a copy because deleting a window fires its destroyed handler, which erases entries from
// m_windows. Clearing the filter first keeps a close during deletion from running onCloseRequest.
WindowManager::~WindowManager()
{
    const auto windows = m_windows;
    for (const auto &w : windows) {
        if (w) {
            w->closeFilter = nullptr;
            delete w.data();
        }
    }
}

// Example: "chat-42" and "a/b:c_d" pass, while "chat 42" fails at the space; a default Status
// means success.
Status WindowManager::validateLabel(const QString &label)
{
    if (label.isEmpty())
        return fail(QStringLiteral("Invalid window label: the label is empty"));
    for (const QChar c : label) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
                        c == QLatin1Char('/') || c == QLatin1Char(':') || c == QLatin1Char('_');
        if (!ok)
            return fail(
                QStringLiteral(
                    "Invalid window label '%1': a label may only hold ASCII letters, digits, "
                    "'-', '/', ':' and '_'")
                    .arg(label));
    }
    return {};
}

Status WindowManager::createWindow(const QString &label, const QString &pageAddress,
                                   const WindowOptions &options)
{
    // Validation and the duplicate check come before any loading, so a rejected call never touches
    // the page or an open window.
    if (auto valid = validateLabel(label); !valid)
        return valid;
    if (hasWindow(label))
        return fail(QStringLiteral("A window labelled '%1' is open already").arg(label));
    TOLVAN_TRY(address, PageAddress::parse(pageAddress));
    TOLVAN_TRY(rootUrl, m_router->resolve(address.page));

    // Synchronous loading is preferred; a root that would still load asynchronously is refused,
    // because the code below needs the component at once.
    QQmlComponent component(m_engine, rootUrl, QQmlComponent::PreferSynchronous);
    if (component.isLoading())
        return fail(QStringLiteral("Failed to load page '%1': its root must be available at once")
                        .arg(address.page));
    if (component.isError())
        return fail(QStringLiteral("Failed to load page '%1': %2")
                        .arg(address.page, component.errorString().trimmed()));

    // The unique_ptr makes every early return below delete the window, and its destructor then
    // deletes the context and handle attached next.
    auto window = std::make_unique<HostWindow>(label);
    auto *context = new PageContext(m_host, label, address.page, address.query);
    auto *handle = new WindowHandle(this, window.get(), label);
    window->m_context = context;
    window->m_handle = handle;
    context->setWindow(handle);
    connect(window.get(), &QWindow::windowTitleChanged, handle, &WindowHandle::titleChanged);
    // Fires on every state change, not only on maximise, so listeners must read isMaximized again.
    connect(window.get(), &QWindow::windowStateChanged, handle, &WindowHandle::maximizedChanged);
    connect(window.get(), &QWindow::activeChanged, handle,
            [handle, w = window.get()] { emit handle->focusedChanged(w->isActive()); });
    // C++ ownership stops QML garbage collection from deleting objects the window destructor
    // deletes itself.
    QQmlEngine::setObjectOwnership(context, QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(handle, QQmlEngine::CppOwnership);
    // The factory receives the context and window; a null result leaves the context without a
    // core.
    if (m_host && m_host->pageCoreFactory()) {
        // The process's client core: shared by every window, owned by whoever made it.
        if (QObject *core = m_host->pageCoreFactory()(context, window.get())) {
            QQmlEngine::setObjectOwnership(core, QQmlEngine::CppOwnership);
            context->setCore(core);
        }
    }

    // Window properties.
    Qt::WindowFlags flags = Qt::Window;
    // Decorations default to off, so windows are frameless unless asked.
    if (!options.decorations)
        flags |= Qt::FramelessWindowHint;
    if (options.alwaysOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    // Tool windows stay off the taskbar on most platforms.
    if (options.skipTaskbar)
        flags |= Qt::Tool;
    if (!options.focus)
        flags |= Qt::WindowDoesNotAcceptFocus;
    window->setFlags(flags);
    window->setColor(options.transparent ? QColor(Qt::transparent) : QColor(Qt::white));
    window->setTitle(options.title);
    // Example: width 0 and height 530 give 800 × 530.
    const QSize size(options.width > 0 ? options.width : defaultWidth,
                     options.height > 0 ? options.height : defaultHeight);
    window->resize(size);
    // Either value alone sets a minimum; minWidth 300 with minHeight 0 gives 300 × 0.
    if (options.minWidth > 0 || options.minHeight > 0)
        window->setMinimumSize(QSize(options.minWidth, options.minHeight));
    // Pinning minimum and maximum to the size overrides any minWidth or minHeight set just above.
    if (!options.resizable) {
        window->setMinimumSize(size);
        window->setMaximumSize(size);
    }
    // Keeps the page root filling the window; the guard covers resizes before the root exists, and
    // the call at the end sizes it once it is made.
    auto fitRoot = [w = window.get()] {
        if (w->m_root)
            w->m_root->setSize(w->size());
    };
    connect(window.get(), &QWindow::widthChanged, window.get(), fitRoot);
    connect(window.get(), &QWindow::heightChanged, window.get(), fitRoot);
    // An 8-bit alpha channel is what lets the transparent clear color show through.
    if (options.transparent) {
        QSurfaceFormat format = window->format();
        format.setAlphaBufferSize(8);
        window->setFormat(format);
    }

    // Remembered state: geometry, decorations, maximised and full screen.
    const auto remembered = m_states.state(label);
    // These flags only decide how the window is first shown below; geometry is applied straight
    // away.
    bool maximized = false;
    bool fullScreen = false;
    bool placed = false;
    if (remembered) {
        // A remembered size is used only for resizable windows and is grown to the minimum: 250 ×
        // 700 with a minimum of 300 × 560 gives 300 × 700.
        if (options.resizable) {
            QSize s = remembered->size;
            s = s.expandedTo(window->minimumSize());
            window->resize(s);
        }
        // The remembered decorations win over the requested ones, and captureState keeps recording
        // them.
        if (remembered->decorations != options.decorations)
            window->setFlag(Qt::FramelessWindowHint, !remembered->decorations);
        if (remembered->position) {
            // A screen that is gone must not leave the window out of reach.
            const QPoint probe = *remembered->position + QPoint(16, 16);
            // When no screen holds the probe point, the window is not placed here and falls
            // through to centring or to the platform's choice.
            if (QGuiApplication::screenAt(probe)) {
                window->setPosition(*remembered->position);
                placed = true;
            }
        }
        maximized = remembered->maximized;
        fullScreen = remembered->fullScreen;
    }
    // Centring is only a fallback for windows without a usable remembered position.
    if (!placed && options.center) {
        if (QScreen *screen =
                window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // Example: available area 1920 × 1040 at (0, 0) and a 630 × 530 window give a centre
            // of (959, 519), so the position is (644, 254).
            window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
        }
    }
    // The page is made once the window has its flags, size and place, so what it does while it
    // starts (a toast moving itself to a screen corner) sees the final window.
    QObject *created = component.createWithInitialProperties(
        {{QStringLiteral("page"), QVariant::fromValue(context)}});
    // created is null when creation failed, so the error string is used then; a non-Item root is
    // deleted here.
    auto *root = qobject_cast<QQuickItem *>(created);
    if (!root) {
        const QString why =
            created ? QStringLiteral("its root is not an Item") : component.errorString().trimmed();
        delete created;
        return fail(QStringLiteral("Failed to create page '%1': %2").arg(address.page, why));
    }
    // The root is deleted by the HostWindow destructor, before the context it reads.
    QQmlEngine::setObjectOwnership(root, QQmlEngine::CppOwnership);
    window->m_root = root;
    root->setParentItem(window->contentItem());
    fitRoot();

    // From here the window is owned through m_windows: onCloseRequest and closeWindow defer its
    // deletion, and the manager destructor deletes the rest.
    HostWindow *w = window.release();
    m_windows.insert(label, w);
    w->closeFilter = [this, w] { return onCloseRequest(w); };
    track(w);

    // Full screen wins over maximised; a window with visible false gets no show call at all.
    if (options.visible) {
        if (fullScreen)
            w->showFullScreen();
        else if (maximized)
            w->showMaximized();
        else
            w->show();
        if (options.focus)
            bringToFront(w);
    }
    // Records the state right away, even for a hidden window, so the store has an entry for this
    // label.
    captureState(w);
    qCDebug(lcWindows) << "Opened window" << label << "with page" << address.page;
    emit windowOpened(label);
    return {};
}

void WindowManager::track(HostWindow *window)
{
    // Each change updates the state only in memory; the file is written by saveStates.
    auto capture = [this, window] { captureState(window); };
    connect(window, &QWindow::xChanged, this, capture);
    connect(window, &QWindow::yChanged, this, capture);
    connect(window, &QWindow::widthChanged, this, capture);
    connect(window, &QWindow::heightChanged, this, capture);
    connect(window, &QWindow::windowStateChanged, this, capture);
    connect(window, &QWindow::visibleChanged, this, capture);
    // Erases only when the entry is null or still this window, so a window reopened under the same
    // label, while this one waited for deleteLater, keeps its entry.
    connect(window, &QObject::destroyed, this, [this, label = window->label(), window] {
        const auto it = m_windows.find(label);
        if (it != m_windows.end() && (it->isNull() || it->data() == window))
            m_windows.erase(it);
    });
}

void WindowManager::captureState(HostWindow *window)
{
    if (!window)
        return;
    // Starts from the stored state, so fields not captured this time, such as the size while
    // maximised, keep their earlier values.
    WindowState s = m_states.state(window->label()).value_or(WindowState{});
    const Qt::WindowStates ws = window->windowStates();
    s.maximized = ws.testFlag(Qt::WindowMaximized);
    s.fullScreen = ws.testFlag(Qt::WindowFullScreen);
    // A minimised window counts as not visible.
    s.visible = window->isVisible() && !ws.testFlag(Qt::WindowMinimized);
    s.decorations = !window->flags().testFlag(Qt::FramelessWindowHint);
    // Geometry is remembered only while the window is in its normal state, so restoring a
    // maximised window later returns it to the size it had before.
    if (!s.maximized && !s.fullScreen && !ws.testFlag(Qt::WindowMinimized)) {
        s.size = window->size();
        s.position = window->position();
    }
    // A window first seen maximised has no stored size, so its size stays the invalid default and
    // nothing is stored for it.
    if (s.size.isValid() && !s.size.isEmpty())
        m_states.update(window->label(), s);
}

bool WindowManager::onCloseRequest(HostWindow *window)
{
    captureState(window);
    // Returning false ignores the close event, so the main window and its page stay alive.
    if (window->label() == mainLabel) {
        // The main window stays alive with its page; only Quit ends the process. Without a tray,
        // a minimised main window is the way back to the other windows; with none open, closing
        // it means leaving.
        if (m_trayAvailable) {
            window->hide();
        } else {
            bool othersOpen = false;
            // Only visible windows count; hidden ones give no way back to the application.
            for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it)
                othersOpen =
                    othersOpen || (it.key() != mainLabel && !it->isNull() && (*it)->isVisible());
            if (!othersOpen) {
                // Queued so the close event returns before the states are saved and the event loop
                // ends.
                QMetaObject::invokeMethod(this, &WindowManager::quitApplication,
                                          Qt::QueuedConnection);
                return false;
            }
            window->showMinimized();
        }
        // Captured again after hiding or minimising, so the stored visible flag reads false.
        captureState(window);
        return false;
    }
    const QString label = window->label();
    m_windows.remove(label);
    window->closeFilter = nullptr;
    // Deferred because this runs inside the window's own closeEvent; returning true lets the base
    // class finish the close.
    window->deleteLater();
    emit windowClosed(label);
    return true;
}

void WindowManager::closeWindow(const QString &label)
{
    // Unlike a close request, the page is not asked and no tray check is made.
    HostWindow *w = window(label);
    if (!w)
        return;
    if (label == mainLabel) {
        w->hide();
        captureState(w);
        return;
    }
    // Captured before removal and hiding, so the saved state keeps the window's last normal
    // geometry and visibility.
    captureState(w);
    m_windows.remove(label);
    w->closeFilter = nullptr;
    w->hide();
    w->deleteLater();
    emit windowClosed(label);
}

void WindowManager::quitApplication()
{
    if (const Status saved = saveStates(); !saved)
        qCWarning(lcWindows).noquote() << "Failed to save window states:" << saved.error();
    QCoreApplication::exit(0);
}

bool WindowManager::hasWindow(const QString &label) const
{
    const auto it = m_windows.constFind(label);
    // Entries whose window was deleted but not yet erased count as absent.
    return it != m_windows.constEnd() && !it->isNull();
}

bool WindowManager::isWindowFocused(const QString &label) const
{
    HostWindow *w = window(label);
    return w && w->isActive();
}

HostWindow *WindowManager::window(const QString &label) const
{
    // An unknown label gives a null QPointer, and so nullptr.
    return m_windows.value(label).data();
}

QStringList WindowManager::labels() const
{
    QStringList out;
    // Sorting makes the order independent of the hash order.
    for (auto it = m_windows.constBegin(); it != m_windows.constEnd(); ++it)
        if (!it->isNull())
            out.append(it.key());
    out.sort();
    return out;
}

Status WindowManager::openMainWindow(bool inTray)
{
    WindowOptions o;
    o.title = QStringLiteral("Tolvan Messenger");
    o.width = 400;
    o.height = 800;
    // Small enough for a short screen, large enough that the header, a few contacts and the news
    // strip all fit without the strip covering the list.
    o.minWidth = 300;
    o.minHeight = 560;
    // Away in the tray it is never shown at all; without a tray it starts minimised.
    o.visible = !(inTray && m_trayAvailable);
    o.focus = !inTray;
    // Fails, with no other effect, if "main" is already open.
    if (Status opened = createWindow(mainLabel, QStringLiteral("index.html"), o); !opened)
        return opened;
    if (inTray && !m_trayAvailable)
        sendMainWindowToTray();
    return {};
}

void WindowManager::sendMainWindowToTray()
{
    HostWindow *w = window(mainLabel);
    if (!w)
        return;
    if (m_trayAvailable)
        w->hide();
    else
        w->showMinimized();
}

void WindowManager::showMainWindow()
{
    HostWindow *w = window(mainLabel);
    if (!w)
        return;
    // A minimised window is restored to normal, while a maximised or full-screen one keeps its
    // state through show.
    if (w->windowStates().testFlag(Qt::WindowMinimized))
        w->showNormal();
    else
        w->show();
    bringToFront(w);
}

QString WindowManager::chatWindowAddress(const QString &userId,
                                         const std::optional<QString> &contactName)
{
    // Example: user id "42" with name "Ann Lee" gives
    // "chat-window.html?contactUserId=42&contactName=Ann%20Lee"; the user id itself is not
    // escaped.
    if (contactName) {
        // Everything but ASCII letters, digits and "-._~" is escaped, with upper-case hex digits.
        return QStringLiteral("chat-window.html?contactUserId=") + userId +
               QStringLiteral("&contactName=") +
               QString::fromLatin1(QUrl::toPercentEncoding(*contactName));
    }
    // Without a name the query key is contactId, not contactUserId.
    return QStringLiteral("chat-window.html?contactId=") + userId;
}

Status WindowManager::openChatWindow(const QString &userId,
                                     const std::optional<QString> &contactName)
{
    // A user id with characters outside the label set gives a label that createWindow then
    // rejects.
    const QString label = QStringLiteral("chat-") + userId;
    if (HostWindow *existing = window(label)) {
        // Only brought forward: not reloaded, and the new name is not applied.
        bringToFront(existing);
        return {};
    }
    WindowOptions o;
    o.title = contactName ? *contactName : userId;
    o.width = 630;
    o.height = 530;
    o.minWidth = 600;
    o.minHeight = 500;
    o.center = true;
    o.resizable = true;
    return createWindow(label, chatWindowAddress(userId, contactName), o);
}

void WindowManager::registerCommands(CommandRegistry &registry)
{
    // The guarded pointer lets a command that arrives after the manager is gone fail with a
    // message instead of using it.
    QPointer<WindowManager> self(this);
    registry.add(QStringLiteral("open_chat_window"), CommandThread::Main,
                 [self](const QJsonObject &args) -> CommandResult {
                     CommandArgs a(QStringLiteral("open_chat_window"), args);
                     // The contact's user id arrives under the key "dialogWindow".
                     TOLVAN_TRY(userId, a.text(QStringLiteral("dialogWindow")));
                     TOLVAN_TRY(contactName, a.optionalText(QStringLiteral("contactName")));
                     if (!self)
                         return fail(
                             QStringLiteral("Failed to open the chat window: no window service"));
                     if (auto opened = self->openChatWindow(userId, contactName); !opened)
                         return Error{opened.error()};
                     // Success answers JSON null.
                     return QJsonValue(QJsonValue::Null);
                 });
}

Status WindowManager::saveStates()
{
    // Null entries are skipped inside captureState.
    for (const auto &w : std::as_const(m_windows))
        captureState(w.data());
    auto saved = m_states.save();
    if (!saved)
        qCWarning(lcWindows).noquote() << "Failed to save window states:" << saved.error();
    return saved;
}

// Example: available area 1920 × 1040 at (0, 0) and a 360 × 120 frame give x 1560, with y 0 at the
// top right or 920 at the bottom right.
void WindowManager::moveToCorner(QWindow *window, ScreenCorner corner)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Before the window is shown its frame may not be known yet; its own size stands in then.
    const QRect frameRect = window->frameGeometry();
    const QSize frame = frameRect.isEmpty() ? window->size() : frameRect.size();
    const int x = area.x() + area.width() - frame.width();
    const int y =
        corner == ScreenCorner::TopRight ? area.y() : area.y() + area.height() - frame.height();
    // Places the frame, not the client area, so the window's border touches the screen's edges.
    window->setFramePosition(QPoint(x, y));
}

} // namespace tolvan::host
