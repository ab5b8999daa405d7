// SPDX-License-Identifier: GPL-3.0-or-later
// The user's own profile against a real service: the display picture window's rules, the Options
// window's profile fields and settings, and the profile subscription that carries a change made
// elsewhere into the main window's header.
#include "apiclient.h"
#include "clientcore.h"
#include "displaypicturedialog.h"
#include "optionswindow.h"
#include "profile.h"
#include "querycache.h"
#include "realtimeclient.h"
#include "session.h"
#include "settingsmirror.h"
#include "testusers.h"
#include "userheader.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvan;
using namespace tolvan::windows;
using testsupport::await;
using testsupport::UserWindow;

namespace {

// Two of the default pictures, stored on the service as these page-relative addresses.
const QString kRocket = QStringLiteral("/default-profile-pictures/rocket_launch.png");
const QString kSoccer = QStringLiteral("/default-profile-pictures/soccer_ball.png");

/// A small real PNG, padded with trailing bytes to exactly `size` bytes (readers stop at its end).
QByteArray pngOfSize(qint64 size)
{
    // Any 32 by 32 PNG will do; zero bytes after its end bring the file to exactly size bytes. If
    // size is smaller than the encoded image, nothing is added and the result is longer than
    // asked.
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(QColor(0x28, 0x5C, 0xC1));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    if (size > bytes.size())
        bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

/// A 1 × 1 GIF.
QByteArray gifBytes()
{
    // A fixed GIF, written under both a .png and a .gif name in gifIsRefused.
    return QByteArray::fromHex(
        "474946383961010001008000000000ffffff21f90401000000002c00000000010001000002024401003b");
}

/// The start-at-login entry as the host sees the requests for it; the machine's stays alone.
class RecordedAutoLaunch : public host::HostCalls
{
public:
    // Records each start-at-login request instead of changing the machine. The list belongs to the
    // test class and outlives this object.
    RecordedAutoLaunch(host::HostApp *host, QList<bool> *calls) : HostCalls(host), m_calls(calls) {}
    QFuture<Status> setAutoLaunch(bool enabled) override
    {
        m_calls->append(enabled);
        // A ready future with a default Status, so the caller sees the request finish at once.
        return QtFuture::makeReadyFuture(Status());
    }

private:
    QList<bool> *m_calls;
};

/// The user as the service has it now.
QJsonObject serviceUser(UserWindow &w)
{
    // Asks the service directly and not the cache, so checks see what was stored, not what the
    // client holds.
    const auto reply = await(w.core.api()->apiGet(QStringLiteral("/api/auth/me")));
    return reply.dataObject().value(QLatin1String("user")).toObject();
}

} // namespace

class TestProfile : public QObject
{
    Q_OBJECT
    testsupport::TestUsers m_users;
    QTemporaryDir m_files;
    QTemporaryDir m_hostData;
    // Each start-at-login request, in order, across the whole run.
    // startAtLoginFollowsTheLoadedSetting clears it before checking.
    QList<bool> m_autoLaunchCalls;

    // Returns the path, or an empty string if the file could not be opened or fully written.
    // Callers check for empty before going on.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_users.start(), qPrintable(m_users.errorString()));
        QVERIFY(m_files.isValid() && m_hostData.isValid());
        m_users.host()->setUp(m_hostData.path(), std::nullopt);
        // Installed once for the class, so every test's start-at-login requests go to the
        // recorder.
        m_users.host()->setCalls(std::make_unique<RecordedAutoLaunch>(m_users.host(), &m_autoLaunchCalls));
    }

    // --- My Display Picture ---

    void browseAcceptsUpToFiveMebibytes()
    {
        // Each test signs up its own user, so pictures and settings from one test never show in
        // another.
        auto ann = m_users.signUp("Ann");
        QVERIFY(ann);
        // One file exactly at the limit, which is accepted, and one a single byte over, which is
        // refused.
        const QString exact = writeFile("exact.png", pngOfSize(Profile::kMaxPictureBytes));
        const QString over = writeFile("over.png", pngOfSize(Profile::kMaxPictureBytes + 1));
        const QString text = writeFile("notes.txt", "not a picture");
        QVERIFY(!exact.isEmpty() && !over.isEmpty() && !text.isEmpty());

        DisplayPictureDialog dialog;
        QSignalSpy closed(&dialog, &DisplayPictureDialog::closeRequested);
        dialog.attach(&ann->core);
        // Kept to show that a refused file leaves the earlier selection in place.
        const QString before = dialog.selection();
        // Refused with the reason shown in the dialog; the selection stays.
        for (const auto &[refused, reason] :
             {std::pair{over, Profile::tooLargeText()}, std::pair{text, Profile::invalidTypeText()}}) {
            QVERIFY(!dialog.chooseFile(refused));
            QVERIFY(!dialog.hasPendingFile());
            QCOMPARE(dialog.selection(), before);
            QCOMPARE(dialog.error(), reason);
        }
        QVERIFY(dialog.chooseFile(exact));
        QVERIFY(dialog.error().isEmpty());
        QVERIFY(dialog.hasPendingFile());
        // The preview shows the chosen local file before anything is uploaded.
        QCOMPARE(dialog.previewSource(), QUrl::fromLocalFile(exact).toString());

        // OK with a pending file starts an upload. While it runs the dialog is busy, shows
        // "Uploading..." and disables Remove.
        dialog.ok();
        QVERIFY(dialog.busy());
        QCOMPARE(dialog.okText(), QStringLiteral("Uploading..."));
        QVERIFY(!dialog.removeEnabled());
        // Up to 15 s for the upload to reach the service and come back.
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 15'000);
        QVERIFY2(dialog.error().isEmpty(), qPrintable(dialog.error()));

        const QString stored = serviceUser(*ann).value("displayPictureUrl").toString();
        // An uploaded picture is stored as a service path, unlike the defaults, which keep their
        // own address.
        QVERIFY2(stored.startsWith("/api/users/profile-pictures/"), qPrintable(stored));
        Profile profile(&ann->core);
        const auto pictures = await(profile.fetchPictures());
        QVERIFY(pictures);
        // The user's picture list holds just this upload, under its original file name.
        QCOMPARE(pictures->size(), 1);
        QCOMPARE(pictures->first().toObject().value("fileName").toString(),
                 QStringLiteral("exact.png"));
        // The upload marked the cached user stale: it is fetched again with the new picture.
        QTRY_COMPARE(ann->core.cache()
                         ->getQueryData(client::Session::currentUserKey())
                         ->toObject()
                         .value("displayPictureUrl")
                         .toString(),
                     stored);
    }

    void gifIsRefused_data()
    {
        QTest::addColumn<QString>("fileName");
        // Named as a PNG it passes every check here; the service looks at what it is.
        QTest::newRow("gif named .png") << "animated.png";
        QTest::newRow("gif named .gif") << "animated.gif";
    }
    void gifIsRefused()
    {
        QFETCH(QString, fileName);
        auto bob = m_users.signUp("Bob");
        QVERIFY(bob);
        const QString path = writeFile(fileName, gifBytes());
        DisplayPictureDialog dialog;
        QSignalSpy closed(&dialog, &DisplayPictureDialog::closeRequested);
        dialog.attach(&bob->core);
        QVERIFY(dialog.chooseFile(path)); // an image: the chooser takes it
        const QString chosen = dialog.selection();
        // The warning is expected only for the .png name; for the .gif name no warning is set up.
        if (fileName.endsWith(".png"))
            QTest::ignoreMessage(QtWarningMsg, qPrintable("Display picture upload failed: " +
                                                          Profile::invalidTypeText()));
        dialog.ok();
        // Waits for the refused upload to finish before checking what the dialog kept.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.busy(), 15'000);
        QCOMPARE(dialog.error(), Profile::invalidTypeText());
        // After a refusal the dialog stays open and keeps both the selection and the pending file.
        QCOMPARE(closed.count(), 0);
        QCOMPARE(dialog.selection(), chosen);
        QVERIFY(dialog.hasPendingFile());
        // Nothing was stored on the service.
        QVERIFY(serviceUser(*bob).value("displayPictureUrl").toString().isEmpty());
        // Picking a default picture instead still works.
        dialog.selectEntry(kSoccer);
        // Selecting a default drops the pending file, so OK saves the default instead of
        // uploading.
        QVERIFY(!dialog.hasPendingFile());
        dialog.ok();
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 15'000);
        QCOMPARE(serviceUser(*bob).value("displayPictureUrl").toString(), kSoccer);
    }

    void okWithTheCurrentPictureSendsNothing()
    {
        auto cara = m_users.signUp("Cara");
        QVERIFY(cara);
        Profile profile(&cara->core);
        QVERIFY(await(profile.setDisplayPicture(kRocket)));
        // The service's update stamp, compared below to show that no write happened.
        const QString stamp = serviceUser(*cara).value("updatedAt").toString();
        QVERIFY(!stamp.isEmpty());

        {
            DisplayPictureDialog dialog;
            QSignalSpy closed(&dialog, &DisplayPictureDialog::closeRequested);
            dialog.attach(&cara->core);
            // QTRY because the dialog fills in the current picture from the user after attach.
            QTRY_COMPARE(dialog.selection(), kRocket);
            QVERIFY(dialog.removeEnabled());
            dialog.ok();
            // With the selection equal to the current picture, OK closes at once without going
            // busy.
            QCOMPARE(closed.count(), 1);
            QVERIFY(!dialog.busy());
        }
        QTest::qWait(300); // room for a request that should not have been sent
        QCOMPARE(serviceUser(*cara).value("updatedAt").toString(), stamp);
        QCOMPARE(serviceUser(*cara).value("displayPictureUrl").toString(), kRocket);

        // Another default is stored as its page-relative address.
        DisplayPictureDialog dialog;
        QSignalSpy closed(&dialog, &DisplayPictureDialog::closeRequested);
        dialog.attach(&cara->core);
        QTRY_COMPARE(dialog.selection(), kRocket);
        dialog.selectEntry(kSoccer);
        dialog.ok();
        // Saving a default shows "Saving...", where an upload shows "Uploading...".
        QCOMPARE(dialog.okText(), QStringLiteral("Saving..."));
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 15'000);
        QCOMPARE(serviceUser(*cara).value("displayPictureUrl").toString(), kSoccer);
        // The cached current user picks up the new default address as well.
        QCOMPARE(cara->core.cache()
                     ->getQueryData(client::Session::currentUserKey())
                     ->toObject()
                     .value("displayPictureUrl")
                     .toString(),
                 kSoccer);
    }

    void removeWorksOnlyWithAPicture()
    {
        auto dan = m_users.signUp("Dan");
        QVERIFY(dan);
        {
            DisplayPictureDialog dialog;
            dialog.attach(&dan->core);
            // Waits for the picture list to load before checking the Remove state.
            QTRY_VERIFY(!dialog.picturesLoading());
            QVERIFY(!dialog.removeEnabled());
            // Without a picture the first default is shown selected.
            QCOMPARE(dialog.selection(), DisplayPictureList::firstDefault());
            // Eleven rows for a user who has uploaded nothing.
            QCOMPARE(dialog.pictures()->rowCount(), 11);
        }
        Profile profile(&dan->core);
        QVERIFY(await(profile.setDisplayPicture(kRocket)));
        DisplayPictureDialog dialog;
        QSignalSpy closed(&dialog, &DisplayPictureDialog::closeRequested);
        dialog.attach(&dan->core);
        QTRY_VERIFY(dialog.removeEnabled());
        // Remove goes busy, and the dialog closes once the service has cleared the picture.
        dialog.remove();
        QVERIFY(dialog.busy());
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 15'000);
        QVERIFY(serviceUser(*dan).value("displayPictureUrl").toString().isEmpty());
    }

    // --- Options: the profile fields ---

    void okTrimsAndFallsBackToTheUsername_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("storedName"); // "<username>" for the user's username
        QTest::addColumn<QString>("storedMessage");
        QTest::newRow("trimmed") << "  Eve Lee  "
                                 << "  off to lunch \t"
                                 << "Eve Lee"
                                 << "off to lunch";
        // A name of only spaces falls back to the username, and a message of only spaces is stored
        // empty.
        QTest::newRow("emptied") << "   "
                                 << "    "
                                 << "<username>"
                                 << "";
    }
    void okTrimsAndFallsBackToTheUsername()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(QString, storedName);
        QFETCH(QString, storedMessage);
        auto eve = m_users.signUp("Eve");
        QVERIFY(eve);
        // Read from the service so the fallback row can be compared with it.
        const QString username = serviceUser(*eve).value("username").toString();
        OptionsWindow options;
        QSignalSpy closed(&options, &OptionsWindow::closeRequested);
        options.attach(&eve->core);
        // QTRY because the fields fill from the loaded user after attach.
        QTRY_COMPARE(options.displayName(), QStringLiteral("Eve"));
        options.setDisplayName(name);
        options.setPersonalMessage(message);
        options.ok();
        QVERIFY(options.busy());
        QCOMPARE(options.okText(), QStringLiteral("Saving..."));
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 15'000);
        const QJsonObject user = serviceUser(*eve);
        QCOMPARE(user.value("displayName").toString(),
                 storedName == "<username>" ? username : storedName);
        QCOMPARE(user.value("personalMessage").toString(), storedMessage);
    }

    void aRefusedUpdateStaysShown()
    {
        auto fay = m_users.signUp("Fay");
        QVERIFY(fay);
        OptionsWindow options;
        QSignalSpy closed(&options, &OptionsWindow::closeRequested);
        options.attach(&fay->core);
        options.setDisplayName(QString(60, u'x'));
        // The setter cuts the name to 50 characters, so the 60 typed become 50.
        QCOMPARE(options.displayName(), QString(50, u'x')); // the field holds at most 50
        // Signed out in the meantime: the service refuses.
        QVERIFY(await(fay->core.session()->signOut()));
        options.setDisplayName("Fay Changed");
        options.ok();
        // Waits for the refusal to come back.
        QTRY_VERIFY_WITH_TIMEOUT(!options.busy(), 15'000);
        QVERIFY(!options.error().isEmpty());
        QCOMPARE(closed.count(), 0);
        // The window stays open and keeps what was typed.
        QCOMPARE(options.displayName(), QStringLiteral("Fay Changed"));
    }

    void aNameChangedElsewhereReachesTheHeader()
    {
        auto gus = m_users.signUp("Gus");
        QVERIFY(gus);
        UserHeader header;
        header.setCore(&gus->core);
        // Read without waiting, since the signed-up user is already in the core's cache.
        QCOMPARE(header.displayName(), QStringLiteral("Gus"));
        const QString channel = "profile:" + gus->userId;
        // True only when the channel named "profile:" plus the user id exists and has reached the
        // Joined state.
        auto joined = [&] {
            for (client::RealtimeChannel *c : gus->core.realtime()->channels())
                if (c->name() == channel && c->state() == client::RealtimeChannel::State::Joined)
                    return true;
            return false;
        };
        // Up to 10 s for the realtime channel to join.
        QTRY_VERIFY_WITH_TIMEOUT(joined(), 10'000);

        // The Options window of another instance of the app: its own client, its own cache.
        auto elsewhere = m_users.windowOf(*gus, "options");
        QVERIFY(elsewhere);
        OptionsWindow options;
        QSignalSpy closed(&options, &OptionsWindow::closeRequested);
        options.attach(&elsewhere->core);
        QTRY_COMPARE(options.displayName(), QStringLiteral("Gus"));
        options.setDisplayName("Gus the Great");
        options.setPersonalMessage("out climbing");
        options.ok();
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 15'000);
        // This core never sent the change, so the new name can reach the header only through its
        // realtime subscription.
        QTRY_COMPARE_WITH_TIMEOUT(header.displayName(), QStringLiteral("Gus the Great"), 10'000);
        QCOMPARE(header.personalMessage(), QStringLiteral("out climbing"));

        // After the header goes, its subscription goes with it.
        header.setCore(nullptr);
        // Once the header lets go of the core, the channel is no longer present in the Joined
        // state.
        QTRY_VERIFY(!joined());
    }

    void rowNoticesBuildTheUser()
    {
        // A row with service column names becomes a user with the app's field names. The null
        // display_name becomes an empty string, and the missing personal message is empty too.
        const QJsonObject user =
            ProfileSubscription::userFromRow({{"id", "u1"},
                                              {"username", "hal"},
                                              {"display_name", QJsonValue::Null},
                                              {"presence_status", "busy"},
                                              {"updated_at", "2026-01-02T03:04:05.000Z"}});
        QCOMPARE(user.value("displayName").toString(), QString());
        QCOMPARE(user.value("personalMessage").toString(), QString());
        QCOMPARE(user.value("presenceStatus").toString(), QStringLiteral("busy"));
        QCOMPARE(user.value("updatedAt").toString(), QStringLiteral("2026-01-02T03:04:05.000Z"));
        // lastSeen holds a valid time with milliseconds even though the row has no such field.
        QVERIFY(
            QDateTime::fromString(user.value("lastSeen").toString(), Qt::ISODateWithMs).isValid());
        // A row without presence_status gives "offline".
        QCOMPARE(
            ProfileSubscription::userFromRow({{"id", "u1"}}).value("presenceStatus").toString(),
            QStringLiteral("offline"));
        // Merged over what is cached: the notice's fields win, the rest stays.
        const QJsonObject merged = ProfileSubscription::merged(
            QJsonValue(
                QJsonObject{{"id", "u1"}, {"email", "hal@example.com"}, {"displayName", "Hal"}}),
            user);
        QCOMPARE(merged.value("email").toString(), QStringLiteral("hal@example.com"));
        QCOMPARE(merged.value("displayName").toString(), QString());
        // With nothing cached, the result is exactly the notice's user.
        QCOMPARE(ProfileSubscription::merged(std::nullopt, user), user);
    }

    // --- Options: settings ---

    void aSettingChangedHereReachesAnotherWindow()
    {
        auto ida = m_users.signUp("Ida");
        QVERIFY(ida);
        // A second window of the same user, with its own core and settings mirror.
        auto other = m_users.windowOf(*ida, "chat-window");
        QVERIFY(other);
        // Both mirrors load first, so both start from the service's values.
        QVERIFY(await(ida->core.settings()->loadSettings()));
        QVERIFY(await(other->core.settings()->loadSettings()));
        // The new volume is 35, or 36 if it is already 35, so the change can always be seen.
        const int volume = other->core.settings()->notifications().soundVolume;
        OptionsWindow options;
        options.attach(&ida->core);
        QCOMPARE(options.settings(), ida->core.settings());
        // As the Sounds page's slider and check box do.
        options.settings()->updateNotifications({{"soundVolume", volume == 35 ? 36 : 35}});
        options.settings()->updateNotifications({{"soundEnabled", false}});
        // Cancel does not undo changes already sent through the mirror.
        options.cancel(); // settings stay changed
        QTRY_VERIFY(!other->core.settings()->notifications().soundEnabled);
        QCOMPARE(other->core.settings()->notifications().soundVolume, volume == 35 ? 36 : 35);
        // The host's own stored settings change as well.
        QCOMPARE(m_users.host()->state().settings->settings().notifications.soundEnabled, false);
        options.settings()->updateNotifications({{"soundEnabled", true}});
        QTRY_VERIFY(other->core.settings()->notifications().soundEnabled);
    }

    void startAtLoginFollowsTheLoadedSetting()
    {
        auto jon = m_users.signUp("Jon");
        QVERIFY(jon);
        // Clears requests recorded by earlier tests.
        m_autoLaunchCalls.clear();
        OptionsWindow options;
        options.attach(&jon->core); // General shows, but the mirror holds only its defaults
        // Lets anything queued by attach run before checking that no request went out.
        QCoreApplication::processEvents();
        QCOMPARE(m_autoLaunchCalls, QList<bool>());
        QVERIFY(await(jon->core.settings()->loadSettings()));
        // Loading the settings sends the loaded value once, here false.
        QTRY_COMPARE(m_autoLaunchCalls, QList<bool>({false}));

        client::SettingsMirror *mirror = options.settings();
        mirror->updateStartup({{"autoLaunch", true}});
        mirror->updateStartup({{"startMinimized", true}}); // not the entry's concern
        mirror->updateStartup({{"autoLaunch", false}});
        // Three updates give two more calls: the startMinimized change alone sends none.
        QTRY_COMPARE(m_autoLaunchCalls, QList<bool>({false, true, false}));
        options.selectPage("profile");
        // Made while another page is shown; the call is seen once General is selected again.
        mirror->updateStartup({{"autoLaunch", true}});
        options.selectPage("general");
        QTRY_COMPARE(m_autoLaunchCalls, QList<bool>({false, true, false, true}));
        mirror->updateStartup({{"autoLaunch", false}, {"startMinimized", false}});
        // One update changing both fields gives exactly one more call, five in all.
        QTRY_COMPARE(m_autoLaunchCalls.size(), 5);
    }

    void pagesFromTheAddress()
    {
        auto kim = m_users.signUp("Kim");
        QVERIFY(kim);
        // The option in the window's address picks the page; an unknown or empty option gives
        // General.
        for (const auto &[option, page] : {std::pair{"profile", "profile"},
                                           {"files", "files"},
                                           {"nonsense", "general"},
                                           {"", "general"}}) {
            auto window = m_users.windowOf(*kim, "options", {{"option", option}});
            QVERIFY(window);
            OptionsWindow options;
            options.attach(&window->core);
            QCOMPARE(options.currentPage(), QString::fromLatin1(page));
        }
    }

    void downloadLocationText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("home"); // empty: the lookup fails
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("openEnabled");
        QTest::newRow("stored") << "/srv/incoming"
                                << "/home/lee"
                                << "/srv/incoming" << true;
        // With nothing stored, the home folder plus "/Downloads" is shown; a trailing slash on the
        // home path is not doubled.
        QTest::newRow("home") << ""
                              << "/home/lee"
                              << "/home/lee/Downloads" << true;
        QTest::newRow("home with slash") << ""
                                         << "/home/lee/"
                                         << "/home/lee/Downloads" << true;
        // With nothing stored and no home, fixed text is shown and the folder cannot be opened.
        QTest::newRow("no home") << ""
                                 << ""
                                 << "Default Downloads folder" << false;
        // A stored path is shown as is, and the failed lookup is not logged.
        QTest::newRow("stored, no home") << "/srv/incoming"
                                         << ""
                                         << "/srv/incoming" << true;
    }
    void downloadLocationText()
    {
        QFETCH(QString, stored);
        QFETCH(QString, home);
        QFETCH(QString, shown);
        QFETCH(bool, openEnabled);
        // The warning is expected only when the failing lookup is actually needed.
        if (home.isEmpty() && stored.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "Failed to get home directory: no home here");
        const Result<QString> lookup =
            home.isEmpty() ? Result<QString>(fail("no home here")) : Result<QString>(home);
        QCOMPARE(OptionsWindow::shownLocationFor(stored, lookup), shown);
        // Opening is allowed for any shown text except an empty string or the default text.
        QCOMPARE(!shown.isEmpty() && shown != OptionsWindow::defaultDownloadsText(), openEnabled);
    }

    void downloadLocationChooserAndOpener()
    {
        auto lee = m_users.signUp("Lee");
        QVERIFY(lee);
        QVERIFY(await(lee->core.settings()->loadSettings()));
        QCOMPARE(lee->core.settings()->files().downloadLocation, QString()); // none stored yet
        QString answer;
        QStringList opened;
        OptionsWindow options;
        // Four desktop hooks in order: the home lookup, a folder chooser that answers by dialog
        // title, the folder opener, and a yes/no question left empty here.
        options.setDesktop({[] { return Result<QString>(QStringLiteral("/home/lee")); },
                            [&answer](const QString &title) {
                                return title == "Select Download Location" ? answer : QString();
                            },
                            [&opened](const QString &path) {
                                opened.append(path);
                                return Status();
                            },
                            {}});
        options.attach(&lee->core);
        QCOMPARE(options.shownDownloadLocation(), QStringLiteral("/home/lee/Downloads"));
        options.openDownloadFolder();
        QCOMPARE(opened, QStringList({"/home/lee/Downloads"}));

        // An empty answer means the chooser was cancelled.
        options.browseDownloadLocation(); // cancelled: nothing changes
        QCOMPARE(options.shownDownloadLocation(), QStringLiteral("/home/lee/Downloads"));
        answer = "/srv/incoming";
        options.browseDownloadLocation();
        // The shown path changes at once; the host and the mirror catch up later, hence QTRY.
        QCOMPARE(options.shownDownloadLocation(), QStringLiteral("/srv/incoming"));
        QTRY_COMPARE(m_users.host()->state().settings->settings().files.downloadLocation,
                     QStringLiteral("/srv/incoming"));
        QTRY_COMPARE(lee->core.settings()->files().downloadLocation,
                     QStringLiteral("/srv/incoming"));
        options.openDownloadFolder();
        QCOMPARE(opened.last(), QStringLiteral("/srv/incoming"));
    }

    void resetDefaultsAsksFirst()
    {
        auto max = m_users.signUp("Max");
        QVERIFY(max);
        client::SettingsMirror *mirror = max->core.settings();
        QVERIFY(await(mirror->loadSettings()));
        // A non-default volume, so the reset has something visible to undo.
        QVERIFY(await(mirror->updateNotificationSettings({{"soundVolume", 12}})));
        bool answer = false;
        QStringList asked;
        OptionsWindow options;
        // Only the question hook is given; it records each question and answers with the current
        // value of answer.
        options.setDesktop({{}, {}, {}, [&](const QString &question) {
                                asked.append(question);
                                return answer;
                            }});
        options.attach(&max->core);
        options.setDisplayName("Max Typed");
        options.resetDefaults();
        // Asked exactly once; answering no leaves the volume at 12.
        QCOMPARE(asked, QStringList({OptionsWindow::resetQuestion()}));
        QCOMPARE(mirror->notifications().soundVolume, 12);
        answer = true;
        options.resetDefaults();
        QVERIFY(options.resetting());
        QCOMPARE(options.resetText(), QStringLiteral("Resetting..."));
        QVERIFY(options.busy());
        // After a yes, the mirror holds the default volume at once, while the reset is still
        // running.
        QCOMPARE(mirror->notifications().soundVolume, host::NotificationSettings().soundVolume);
        QTRY_VERIFY(!options.resetting());
        // The host's stored settings end equal to default AppSettings.
        QCOMPARE(m_users.host()->state().settings->settings(), host::AppSettings());
        // Resetting leaves the unsaved profile field as typed.
        QCOMPARE(options.displayName(), QStringLiteral("Max Typed"));
    }
};

QTEST_MAIN(TestProfile)
#include "tst_profile.moc"
