// SPDX-License-Identifier: GPL-3.0-or-later
#include "optionswindow.h"

#include "clientcore.h"
#include "pagecontext.h"
#include "pagerouter.h"
#include "profile.h"
#include "profilepages.h"
#include "query.h"
#include "session.h"
#include "settingsmirror.h"
#include "soundplayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>

namespace tolvan::windows {

namespace {

// `label` is the text shown in the page list; `key` is what selectPage and the "option" query
// value match against.
struct PageEntry
{
    const char *label;
    const char *key;
};
// Page order here is the order pages() reports.
constexpr PageEntry kPages[] = {{"General", "general"},
                                {"Profile", "profile"},
                                {"Privacy", "privacy"},
                                {"Sounds", "sounds"},
                                {"Files", "files"}};

// A linear match against the keys; anything else, including an empty string, is refused.
bool isPageKey(const QString &key)
{
    for (const PageEntry &p : kPages)
        if (key == QLatin1String(p.key))
            return true;
    return false;
}

} // namespace

OptionsWindow::OptionsWindow(QObject *parent) : DialogController(parent)
{
    // The default home lookup fails when Qt reports an empty home path.
    m_desktop.homeDirectory = []() -> Result<QString> {
        const QString home = QDir::homePath();
        if (home.isEmpty())
            return fail(QStringLiteral("the home directory is not known"));
        return home;
    };
    // With no page context or services, the chooser returns an empty string, which callers treat
    // the same as a cancelled choice.
    m_desktop.chooseFolder = [this](const QString &title) -> QString {
        auto *context = qobject_cast<host::PageContext *>(page());
        if (!context || !context->services()) {
            qCWarning(lcDialogs) << "Failed to open folder dialog:"
                                 << "no host";
            return {};
        }
        return context->services()->pickFolder(title);
    };
    m_desktop.openFolder = [this](const QString &path) -> Status {
        auto *context = qobject_cast<host::PageContext *>(page());
        if (!context || !context->services())
            return fail(QStringLiteral("no host"));
        if (!context->services()->openPath(path))
            return fail(QStringLiteral("cannot open '%1'").arg(path));
        return {};
    };
    // The default question box defaults to No.
    m_desktop.confirm = [](const QString &question) {
        return QMessageBox::question(nullptr, QStringLiteral("Reset Defaults"), question,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
}

OptionsWindow::~OptionsWindow() = default;

// Only functions that are set replace the current ones, so a test can swap a single hook. The
// shown location is recomputed because the home lookup may now answer differently.
void OptionsWindow::setDesktop(Desktop desktop)
{
    if (desktop.homeDirectory)
        m_desktop.homeDirectory = std::move(desktop.homeDirectory);
    if (desktop.chooseFolder)
        m_desktop.chooseFolder = std::move(desktop.chooseFolder);
    if (desktop.openFolder)
        m_desktop.openFolder = std::move(desktop.openFolder);
    if (desktop.confirm)
        m_desktop.confirm = std::move(desktop.confirm);
    updateShownLocation();
}

QVariantList OptionsWindow::pages() const
{
    QVariantList out;
    for (const PageEntry &p : kPages)
        out.append(QVariantMap{{QStringLiteral("label"), QString::fromLatin1(p.label)},
                               {QStringLiteral("key"), QString::fromLatin1(p.key)}});
    return out;
}

client::SettingsMirror *OptionsWindow::settings() const
{
    return core() ? core()->settings() : nullptr;
}

// Creates the profile, watches the current user, and connects the settings mirror before emitting
// settingsChanged so bindings see the mirror. It then fills the profile fields and the location,
// and finally picks the page named by the "option" query value.
void OptionsWindow::started()
{
    client::ClientCore *c = core();
    m_profile = new Profile(c, this);
    m_user = c->session()->watchCurrentUser(this);
    connect(m_user, &client::Query::changed, this, &OptionsWindow::onUser);

    client::SettingsMirror *mirror = c->settings();
    // Remembered so onStartupSettings reacts only when autoLaunch actually changes.
    m_lastAutoLaunch = mirror->startup().autoLaunch;
    connect(mirror, &client::SettingsMirror::startupChanged, this,
            &OptionsWindow::onStartupSettings);
    // When the mirror finishes loading, the host's values exist, so the General page syncs then.
    connect(mirror, &client::SettingsMirror::loadedChanged, this, [this] {
        if (m_page == u"general")
            syncAutoLaunch();
    });
    connect(mirror, &client::SettingsMirror::filesChanged, this,
            &OptionsWindow::updateShownLocation);
    emit settingsChanged();

    onUser();
    updateShownLocation();
    // With option=sounds the Sounds page opens. A bad key or the current key keeps the page, and
    // General then syncs here; selectPage syncs on its own when it switches to General, so there
    // is no second call.
    const QString asked = queryValue(QStringLiteral("option"));
    if (isPageKey(asked) && asked != m_page)
        selectPage(asked);
    else if (m_page == u"general")
        syncAutoLaunch();
}

void OptionsWindow::selectPage(const QString &key)
{
    if (!isPageKey(key) || key == m_page)
        return;
    m_page = key;
    emit currentPageChanged();
    if (m_page == u"general")
        syncAutoLaunch();
}

void OptionsWindow::onUser()
{
    // Filled again only when the user's name or message changes, not when the user is merely
    // fetched again or changes status: typing is not lost to a refetch.
    const auto value = m_user ? m_user->value() : std::nullopt;
    const QJsonObject user = value ? value->toObject() : QJsonObject();
    const QString name = user.value(QLatin1String("displayName")).toString();
    const QString message = user.value(QLatin1String("personalMessage")).toString();
    // A refetch that returns the same name and message leaves the edited fields alone.
    if (m_filledFrom && *m_filledFrom == std::pair(name, message))
        return;
    m_filledFrom = std::pair(name, message);
    // Fields are truncated to the limits that the setters also apply.
    m_displayName = name.left(kMaxDisplayNameLength);
    m_personalMessage = message.left(kMaxPersonalMessageLength);
    emit profileFieldsChanged();
}

QString OptionsWindow::username() const
{
    const auto value = m_user ? m_user->value() : std::nullopt;
    return value ? value->toObject().value(QLatin1String("username")).toString() : QString();
}

// Text is truncated to the limit, and the signal fires only when the kept text differs.
void OptionsWindow::setDisplayName(const QString &text)
{
    const QString kept = text.left(kMaxDisplayNameLength);
    if (kept == m_displayName)
        return;
    m_displayName = kept;
    emit profileFieldsChanged();
}

void OptionsWindow::setPersonalMessage(const QString &text)
{
    const QString kept = text.left(kMaxPersonalMessageLength);
    if (kept == m_personalMessage)
        return;
    m_personalMessage = kept;
    emit profileFieldsChanged();
}

void OptionsWindow::onStartupSettings()
{
    client::SettingsMirror *mirror = settings();
    // Returns without action when there is no mirror or autoLaunch still matches the last value
    // seen.
    if (!mirror || mirror->startup().autoLaunch == m_lastAutoLaunch)
        return;
    m_lastAutoLaunch = mirror->startup().autoLaunch;
    if (m_page == u"general")
        syncAutoLaunch();
}

void OptionsWindow::syncAutoLaunch()
{
    client::ClientCore *c = core();
    // Only values loaded from the host count: the built-in defaults would switch the entry off.
    if (!c || !c->settings()->isLoaded() || !c->page())
        return;
    const bool enabled = c->settings()->startup().autoLaunch;
    // Recorded so a later startupChanged carrying the same value does nothing.
    m_lastAutoLaunch = enabled;
    // A failure to set auto-launch is only logged; the setting itself is left as it is.
    c->page()->calls().setAutoLaunch(enabled).then(this, [](const Status &r) {
        if (!r)
            qCWarning(lcDialogs).noquote() << "Failed to set auto-launch:" << r.error();
    });
}

// A stored location wins. Otherwise the home lookup gives "<home>/Downloads", so "/home/a" becomes
// "/home/a/Downloads". A failed lookup is logged and shows the placeholder text instead.
QString OptionsWindow::shownLocationFor(const QString &stored, const Result<QString> &home)
{
    if (!stored.isEmpty())
        return stored;
    if (!home) {
        qCWarning(lcDialogs).noquote() << "Failed to get home directory:" << home.error();
        return defaultDownloadsText();
    }
    return QDir(*home).filePath(QStringLiteral("Downloads"));
}

void OptionsWindow::updateShownLocation()
{
    client::SettingsMirror *mirror = settings();
    const QString stored = mirror ? mirror->files().downloadLocation : QString();
    // Home is asked for only when nothing is stored; otherwise an empty success is passed, which
    // shownLocationFor never reads.
    const QString shown = shownLocationFor(stored, stored.isEmpty() ? m_desktop.homeDirectory()
                                                                    : Result<QString>(QString()));
    if (shown == m_shownLocation)
        return;
    m_shownLocation = shown;
    emit downloadLocationChanged();
}

// The placeholder text is not a folder, so it cannot be opened.
bool OptionsWindow::openFolderEnabled() const
{
    return !m_shownLocation.isEmpty() && m_shownLocation != defaultDownloadsText();
}

void OptionsWindow::previewSound(const QString &soundType)
{
    client::ClientCore *c = core();
    if (!c || !c->settings()->notifications().soundEnabled)
        return;
    (void)c->sounds()->previewSound(soundType);
}

void OptionsWindow::browseDownloadLocation()
{
    client::SettingsMirror *mirror = settings();
    if (!mirror)
        return;
    // An empty result means the chooser was cancelled or had no host.
    const QString chosen = m_desktop.chooseFolder(QStringLiteral("Select Download Location"));
    if (chosen.isEmpty())
        return;
    (void)mirror->updateFileSettings(QJsonObject{{QStringLiteral("downloadLocation"), chosen}});
    // Recomputes the shown location right after the update is requested, without waiting for
    // filesChanged.
    updateShownLocation();
}

void OptionsWindow::openDownloadFolder()
{
    client::SettingsMirror *mirror = settings();
    const QString stored = mirror ? mirror->files().downloadLocation : QString();
    // The stored location is preferred. Without one, the shown location is used, which is either
    // the home Downloads path or the placeholder.
    const QString location = stored.isEmpty() ? m_shownLocation : stored;
    if (location.isEmpty() || location == defaultDownloadsText())
        return;
    if (auto opened = m_desktop.openFolder(location); !opened)
        qCWarning(lcDialogs).noquote() << "Failed to open folder:" << opened.error();
}

void OptionsWindow::ok()
{
    // Ignored while saving or resetting, and before started() has created the profile.
    if (busy() || !m_profile)
        return;
    m_error.clear();
    const QString name = m_displayName.trimmed();
    // A name that is blank after trimming falls back to the username.
    const QJsonObject fields{{QStringLiteral("displayName"), name.isEmpty() ? username() : name},
                             {QStringLiteral("personalMessage"), m_personalMessage.trimmed()}};
    m_saving = true;
    emit stateChanged();
    m_profile->updateProfile(fields).then(this, [this](const Result<QJsonObject> &r) {
        m_saving = false;
        if (!r) {
            // A failure with an empty message gets a generic one so the window always shows
            // something.
            m_error = r.error().isEmpty() ? QStringLiteral("Failed to update profile") : r.error();
            emit stateChanged();
            return;
        }
        emit stateChanged();
        // The window closes only after the service accepts the profile.
        close();
    });
}

void OptionsWindow::cancel()
{
    if (busy())
        return;
    close();
}

void OptionsWindow::resetDefaults()
{
    client::SettingsMirror *mirror = settings();
    // The question is asked last, so no dialog appears while busy or without a mirror.
    if (busy() || !mirror || !m_desktop.confirm(resetQuestion()))
        return;
    m_resetting = true;
    m_error.clear();
    emit stateChanged();
    // The reset result is ignored. The flag clears either way, and m_error stays cleared.
    mirror->resetSettings().then(this, [this](const Status &) {
        m_resetting = false;
        emit stateChanged();
    });
}

} // namespace tolvan::windows

// Linked in with the window types, so the application's router knows the pages as soon as the
// application object exists (and the menu entries that open them turn on).
static void registerProfilePagesAtStart()
{
    // Q_COREAPP_STARTUP_FUNCTION runs this once the QCoreApplication has been constructed.
    tolvan::windows::registerProfilePages(tolvan::host::PageRouter::global());
}
Q_COREAPP_STARTUP_FUNCTION(registerProfilePagesAtStart)
