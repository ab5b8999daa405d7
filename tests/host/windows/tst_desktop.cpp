// SPDX-License-Identifier: GPL-3.0-or-later
#include "autostart.h"
#include "desktopservices.h"
#include "hostapp.h"
#include "notifier.h"
#include "pageservices.h"
#include "recorder.h"
#include "testhome.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace tolvan::host;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file and an empty file
// compare the same here; callers that must tell them apart check existence on their own.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Turns bytes into the JSON array of numbers that save_file takes and read_file_bytes returns.
QJsonArray byteList(const QByteArray &bytes)
{
    QJsonArray out;
    for (const char c : bytes)
        out.append(int(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

/// Stands in for the desktop's notification daemon on a private session bus.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Grows by three entries per Notify call (application name, summary, body) and is never
    // cleared, so a test that sends one notification compares against exactly three strings.
    QStringList received;
    // Holds only the hints of the latest call; each Notify replaces it.
    QVariantMap hints;
public slots:
    // The parameter order follows the Notify method of the freedesktop notification interface,
    // because ExportAllSlots puts this slot on the bus under that name and callers reach it by
    // that signature. Returning 1 hands the caller a nonzero notification id.
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hintMap, int timeout)
    {
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        Q_UNUSED(timeout);
        received << app << summary << body;
        hints = hintMap;
        return 1;
    }
};

// QTest runs these slots in declared order inside one process, so an environment change made by
// one (the bus address, for example) is still in place for the later ones unless that test
// restores it.
class TestDesktop : public QObject
{
    Q_OBJECT
private slots:
    void playSound_data();
    void playSound();
    void saveFile_data();
    void saveFile();
    void saveFileReplacesAndRefuses();
    void readFileBytes();
    void fixedAnswers();
    void showNotificationWithoutDaemon();
    void showNotificationThroughDaemon();
    void notificationCentreRunsNothingFromTheText();
    void launchAgentHoldsTheProgramVerbatim();
    void autoLaunchEntry();
    void autoLaunchEntryOfAProfile();
    void links_data();
    void links();
    void programForAFile();
    void recorderNamesAndStops();
};

void TestDesktop::playSound_data()
{
    QTest::addColumn<QString>("soundType");
    QTest::addColumn<double>("volume");
    QTest::addColumn<QString>("soundFile"); // empty = error
    QTest::addColumn<double>("sentVolume");
    QTest::newRow("message") << "message" << 0.5 << "sounds/new_mesage.mp3" << 0.5;
    QTest::newRow("nudge") << "nudge" << 1.0 << "sounds/nudge.mp3" << 1.0;
    QTest::newRow("video_call") << "video_call" << 0.0 << "sounds/video_call.mp3" << 0.0;
    // The expected volume is 0.8 rounded to single precision, because the value reaching the
    // signal has passed through a float; 0.5, 1.0 and 0.0 are exact in float, so their rows need
    // no cast.
    QTest::newRow("contact_online") << "contact_online" << 0.8 << "sounds/contact_online.mp3" << double(0.8f);
    QTest::newRow("contact_offline") << "contact_offline" << 0.3 << "sounds/contact_online.mp3" << double(0.3f);
    // Volumes outside 0..1 are clamped: 1.5 and 2.0 are sent as 1.0, and -0.2 as 0.0.
    QTest::newRow("above one") << "message" << 1.5 << "sounds/new_mesage.mp3" << 1.0;
    QTest::newRow("two") << "message" << 2.0 << "sounds/new_mesage.mp3" << 1.0;
    QTest::newRow("negative") << "message" << -0.2 << "sounds/new_mesage.mp3" << 0.0;
    // The sound type is matched case sensitively, so "Message" fails just like an unknown name.
    QTest::newRow("capitalised") << "Message" << 0.5 << "" << 0.0;
    QTest::newRow("unknown") << "ring" << 0.5 << "" << 0.0;
}

void TestDesktop::playSound()
{
    QFETCH(QString, soundType);
    QFETCH(double, volume);
    QFETCH(QString, soundFile);
    QFETCH(double, sentVolume);
    HostApp host;
    QSignalSpy events(&host.events(), &HostEvents::soundRequested);
    // invokeAndWait blocks until the command finishes and yields a result that tests true on
    // success and carries either value() or error().
    const auto result = host.commands().invokeAndWait(
        QStringLiteral("play_sound"), {{QStringLiteral("soundType"), soundType}, {QStringLiteral("volume"), volume}});
    if (soundFile.isEmpty()) {
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("Unknown sound type: ") + soundType);
        // Events are processed before counting so that a queued signal, had one been emitted,
        // would reach the spy instead of going unseen.
        QCoreApplication::processEvents();
        QCOMPARE(events.count(), 0);
        return;
    }
    QVERIFY2(result, result ? "" : qPrintable(result.error()));
    // Success carries a null JSON value; the sound itself travels only through the soundRequested
    // signal.
    QVERIFY(result.value().isNull());
    // QTRY_COMPARE keeps running the event loop until the count reaches 1 or it times out, so a
    // signal delivered through the queue still counts.
    QTRY_COMPARE(events.count(), 1);
    QCOMPARE(events.at(0).at(0).toString(), soundFile);
    QCOMPARE(events.at(0).at(1).toDouble(), sentVolume);
}

void TestDesktop::saveFile_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "notes.txt" << "notes.txt";
    // Only the last path component is kept, whatever directories, parent steps or leading slash
    // come before it, so the file always lands directly in the downloads folder.
    QTest::newRow("directory part dropped") << "a/b/report.pdf" << "report.pdf";
    QTest::newRow("parent escape dropped") << "../../.bashrc" << ".bashrc";
    QTest::newRow("absolute path dropped") << "/etc/passwd" << "passwd";
    QTest::newRow("non-ASCII") << "b\u00e5t.png" << "b\u00e5t.png";
}

void TestDesktop::saveFile()
{
    QFETCH(QString, filename);
    QFETCH(QString, written);
    HostApp host;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Guards the isolation: the download folder must resolve inside the temporary home that
    // TestHome set up, or the test would write into a real one.
    QVERIFY(downloads.startsWith(QDir::homePath()));
    // The explicit length of 9 keeps the leading zero byte, where the C-string constructor would
    // stop, and the 0xfe and 0xff bytes check values above 127.
    const QByteArray data("\x00\x01\xfe\xffhello", 9);
    const auto result = host.commands().invokeAndWait(
        QStringLiteral("save_file"), {{QStringLiteral("fileData"), byteList(data)}, {QStringLiteral("filename"), filename}});
    QVERIFY2(result, result ? "" : qPrintable(result.error()));
    const QString target = QDir(downloads).filePath(written);
    // The command returns the absolute path it wrote, which must equal the downloads folder joined
    // with the cleaned name.
    QCOMPARE(result.value().toString(), target);
    QCOMPARE(readFile(target), data);
}

void TestDesktop::saveFileReplacesAndRefuses()
{
    HostApp host;
    auto save = [&](const QString &name, const QByteArray &data) {
        return host.commands().invokeAndWait(QStringLiteral("save_file"),
                                             {{QStringLiteral("fileData"), byteList(data)}, {QStringLiteral("filename"), name}});
    };
    const auto first = save(QStringLiteral("same.bin"), "first version");
    QVERIFY(first);
    // Saving under the same name again replaces the content rather than failing or picking a new
    // name; reading through the first returned path shows "2nd".
    QVERIFY(save(QStringLiteral("same.bin"), "2nd"));
    QCOMPARE(readFile(first.value().toString()), QByteArray("2nd"));

    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // This listing is compared after the refused saves to prove that none of them created
    // anything.
    const QStringList before = QDir(downloads).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Each of these names leaves no usable final component: empty, the two dot entries, a trailing
    // slash, or a path that ends in a parent step.
    for (const QString &bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("dir/"),
                               QStringLiteral("a/..")}) {
        const auto refused = save(bad, "x");
        QVERIFY2(!refused, qPrintable(bad));
        QVERIFY2(refused.error().startsWith(QStringLiteral("Invalid file name")), qPrintable(refused.error()));
    }
    QCOMPARE(QDir(downloads).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);

    // 256 lies outside the byte range, so the whole array is rejected and the error names the
    // offending field.
    const auto badBytes = host.commands().invokeAndWait(
        QStringLiteral("save_file"),
        {{QStringLiteral("fileData"), QJsonArray{1, 256}}, {QStringLiteral("filename"), QStringLiteral("x")}});
    QVERIFY(!badBytes);
    QVERIFY2(badBytes.error().contains(QStringLiteral("`fileData`")), qPrintable(badBytes.error()));
}

void TestDesktop::readFileBytes()
{
    HostApp host;
    // The files are made under the temporary home, so the command reads real files without
    // touching anything outside it.
    const QString dir = QDir::homePath() + QStringLiteral("/reads");
    QDir().mkpath(dir);
    auto write = [&](const QString &name, const QByteArray &data) {
        QFile f(QDir(dir).filePath(name));
        // A failing QVERIFY inside the lambda returns only from the lambda, so a failed open is
        // recorded while the test body carries on.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    write(QStringLiteral("empty"), {});
    write(QStringLiteral("clip.wav"), QByteArray("RIFF\x00\xff", 6));
    auto read = [&](const QString &path) {
        return host.commands().invokeAndWait(QStringLiteral("read_file_bytes"), {{QStringLiteral("path"), path}});
    };
    const auto empty = read(dir + QStringLiteral("/empty"));
    QVERIFY(empty);
    // An empty file reads as an empty array, not as an error.
    QCOMPARE(empty.value(), QJsonValue(QJsonArray{}));
    const auto clip = read(dir + QStringLiteral("/clip.wav"));
    QVERIFY(clip);
    QCOMPARE(clip.value().toArray(), byteList(QByteArray("RIFF\x00\xff", 6)));
    const QString missing = dir + QStringLiteral("/missing.wav");
    const auto none = read(missing);
    QVERIFY(!none);
    // The message carries the quoted path plus the operating system's text and code; 2 is the code
    // for a missing file on Linux.
    QCOMPARE(none.error(),
             QStringLiteral("Failed to read file '%1': No such file or directory (os error 2)").arg(missing));
}

void TestDesktop::fixedAnswers()
{
    HostApp host;
    // Called with no arguments; the dialog is refused outright, with a message that points the
    // caller at the page.
    const auto dialog = host.commands().invokeAndWait(QStringLiteral("open_file_dialog"));
    QVERIFY(!dialog);
    QCOMPARE(dialog.error(), QStringLiteral("File dialog should be handled from frontend"));
    const auto permission = host.commands().invokeAndWait(QStringLiteral("request_notification_permission"));
    QVERIFY(permission);
    QCOMPARE(permission.value().toString(), QStringLiteral("Granted"));
    // Only request_notification_permission is expected on the main thread; every command in the
    // list below runs on a worker.
    QCOMPARE(host.commands().threadOf(QStringLiteral("request_notification_permission")), CommandThread::Main);
    for (const char *worker : {"play_sound", "show_notification", "set_auto_launch", "save_file", "read_file_bytes",
                               "open_file_dialog"})
        QCOMPARE(host.commands().threadOf(QString::fromLatin1(worker)), CommandThread::Worker);
}

void TestDesktop::showNotificationWithoutDaemon()
{
    // A session bus address that leads nowhere: the command reports it and the process runs on.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QDir::homePath().toUtf8() + "/no-bus");
    // The bus address is set before HostApp is built and is left in place, so a later test that
    // needs a bus must put its own address there.
    HostApp host;
    const auto result = host.commands().invokeAndWait(
        QStringLiteral("show_notification"), {{QStringLiteral("title"), QStringLiteral("Hi")}, {QStringLiteral("body"), QStringLiteral("there")}});
    QVERIFY(!result);
    QVERIFY2(result.error().startsWith(QStringLiteral("Failed to show notification: ")), qPrintable(result.error()));
    // The size check proves that some reason follows the prefix, not just the fixed text.
    QVERIFY(result.error().size() > QStringLiteral("Failed to show notification: ").size());
}

void TestDesktop::showNotificationThroughDaemon()
{
    QProcess daemon;
    // --print-address=1 makes the daemon write its bus address to standard output, read below as
    // the first line; --nofork keeps it as the very child that QProcess controls.
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(5000))
        QFAIL("dbus-daemon could not be started: install the dbus package (scripts/setup)");
    // The guard kills and reaps the daemon on every way out of the test, including the early
    // return of a failed QVERIFY.
    const auto stopDaemon = qScopeGuard([&] {
        daemon.kill();
        daemon.waitForFinished();
    });
    QVERIFY(daemon.waitForReadyRead(5000));
    const QByteArray address = daemon.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    // Putting the address in the environment makes the HostApp created below connect to this
    // private bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    {
        // A separately named connection gives the fake its own place on the bus, apart from the
        // one HostApp opens, so calls reach it across the bus as they would a real daemon.
        QDBusConnection service = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("fake-daemon"));
        QVERIFY(service.isConnected());
        FakeNotifications fake;
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                       QDBusConnection::ExportAllSlots));
        // Owning the well-known name routes calls addressed to the notification service to the
        // object registered just above.
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

        HostApp host;
        const auto result = host.commands().invokeAndWait(
            QStringLiteral("show_notification"),
            {{QStringLiteral("title"), QStringLiteral("New message")}, {QStringLiteral("body"), QStringLiteral("Ann: hi & bye")}});
        QVERIFY2(result, result ? "" : qPrintable(result.error()));
        QCOMPARE(fake.received, (QStringList{QStringLiteral("Tolvan Messenger"), QStringLiteral("New message"),
                                             QStringLiteral("Ann: hi & bye")}));
        // Only the presence of a sound-name hint is checked; its value is left free.
        QVERIFY(fake.hints.contains(QStringLiteral("sound-name")));
    }
    // Runs after the block so the connection object and the fake are already gone when the named
    // connection is dropped.
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-daemon"));
}

void TestDesktop::notificationCentreRunsNothingFromTheText()
{
    // Texts that would break out of a quoted AppleScript string if they were pasted into the
    // script.
    const QString title = QStringLiteral("Ann \" & (do shell script \"touch /tmp/x\") & \"");
    // The body mixes an option flag, a newline and a script keyword with backslashes and quotes.
    const QString body = QStringLiteral("-e\nend run\n\\\"");
    const QStringList args = notifier::notificationCentreArguments(title, body);
    // Title and body must be the last two arguments, unchanged, so the script reaches them only as
    // argv items.
    QCOMPARE(args.mid(args.size() - 2), (QStringList{title, body}));
    const QStringList script = args.mid(0, args.size() - 2);
    // Everything before them comes in pairs of "-e" and one script line, and no script line may
    // contain any part of either text.
    for (qsizetype i = 0; i < script.size(); i += 2) {
        QCOMPARE(script[i], QStringLiteral("-e"));
        QVERIFY(!script[i + 1].contains(QStringLiteral("Ann")) &&
                !script[i + 1].contains(QStringLiteral("touch")));
    }
    QVERIFY(script.join(u' ').contains(
        QStringLiteral("display notification (item 2 of argv) with title (item 1 of argv)")));
}

void TestDesktop::launchAgentHoldsTheProgramVerbatim()
{
    const QString program =
        QStringLiteral("/Applications/A & <B> \"C\".app/Contents/MacOS/tolvan-messenger");
    // The program path holds characters that are special in XML, so reading the exact path back
    // through a parser proves they were escaped.
    QXmlStreamReader xml(autostart::launchAgentText(program));
    QStringList keys, strings;
    bool runAtLoad = false;
    QString key;
    // key remembers the last key read, so a true element sets runAtLoad only when it follows the
    // RunAtLoad key.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"key")
            keys << (key = xml.readElementText());
        else if (xml.name() == u"string")
            strings << xml.readElementText();
        else if (xml.name() == u"true")
            runAtLoad = key == u"RunAtLoad";
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(keys, (QStringList{"Label", "ProgramArguments", "RunAtLoad"}));
    // The strings come in document order: the label, then the program path and its one argument
    // from ProgramArguments.
    QCOMPARE(strings, (QStringList{"com.halvern.tolvan-messenger", program, "--minimized"}));
    QVERIFY(runAtLoad);
}

void TestDesktop::autoLaunchEntry()
{
    HostApp host;
    // Without a profile, the entry lives in the autostart folder under the XDG config home that
    // TestHome set.
    const QString entry = QDir::homePath() + QStringLiteral("/.config/autostart/com.halvern.tolvan-messenger.desktop");
    QCOMPARE(autostart::entryPath(), entry);

    auto set = [&](bool enabled) {
        return host.commands().invokeAndWait(QStringLiteral("set_auto_launch"), {{QStringLiteral("enabled"), enabled}});
    };
    QVERIFY(set(true));
    const QString text = QString::fromUtf8(readFile(entry));
    QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    // The executable path is quoted as one argument and followed by --minimized.
    const QString exec = QStringLiteral("Exec=\"%1\" --minimized\n").arg(QCoreApplication::applicationFilePath());
    QVERIFY2(text.contains(exec), qPrintable(text));
    QVERIFY(set(true)); // registering again is fine
    QVERIFY(set(false));
    QVERIFY(!QFile::exists(entry));
    QVERIFY(set(false)); // nothing to remove is fine

    // XDG_CONFIG_HOME is honoured.
    const QString config = QDir::homePath() + QStringLiteral("/other-config");
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // The target folder follows this variable at call time, so set_auto_launch writes under the
    // new folder; the saved value is put back afterwards so later tests see TestHome's setting
    // again.
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    QVERIFY(set(true));
    QVERIFY(QFile::exists(config + QStringLiteral("/autostart/com.halvern.tolvan-messenger.desktop")));
    QVERIFY(set(false));
    qputenv("XDG_CONFIG_HOME", saved);

    // Characters the Exec line gives meaning to are quoted, so the path stays one argument.
    const auto quoted = autostart::entryText(QStringLiteral("/opt/my apps/$HOME/te\"st\\x%u"));
    QVERIFY(quoted);
    QVERIFY2(quoted.value().contains("Exec=\"/opt/my apps/\\\\$HOME/te\\\\\"st\\\\\\\\x%%u\" --minimized\n"),
             quoted.value().constData());
    // A path holding a newline is refused outright, since it would start a new line in the entry.
    QVERIFY(!autostart::entryText(QStringLiteral("/opt/a\nExec=evil")));
}

// A profile's entry is its own, starts the app under that profile with the service it was given,
// and goes when the profile's settings are reset to their defaults.
void TestDesktop::autoLaunchEntryOfAProfile()
{
    HostApp host;
    QTemporaryDir appData;
    QVERIFY(appData.isValid());
    // The host is given its app-data folder and the profile name, so reset_settings later acts on
    // this profile.
    host.setUp(appData.path(), QStringLiteral("work"));
    DesktopEnvironment environment = DesktopEnvironment::system();
    // Each hook is replaced by a lambda, so the entry's content does not depend on where the test
    // binary sits or how it was launched.
    environment.executablePath = [] { return QStringLiteral("/usr/bin/tolvan-messenger"); };
    environment.profile = [] { return std::optional<QString>(QStringLiteral("work")); };
    environment.launchArguments = [] { return QStringList{"--service=https://chat.example.org"}; };
    DesktopServices desktop(host.events(), environment);

    QVERIFY(desktop.setAutoLaunch(true));
    const QString entry = autostart::entryPath(QStringLiteral("work"));
    QCOMPARE(QFileInfo(entry).fileName(),
             QStringLiteral("com.halvern.tolvan-messenger.profile-work.desktop"));
    const QString text = QString::fromUtf8(readFile(entry));
    // The profile goes in through env as a quoted assignment placed before the program; the launch
    // arguments follow --minimized, each one quoted.
    QVERIFY2(text.contains("Exec=env \"MESSENGER_PROFILE=work\" \"/usr/bin/tolvan-messenger\" "
                           "--minimized \"--service=https://chat.example.org\"\n"),
             qPrintable(text));
    QVERIFY(!QFile::exists(autostart::entryPath())); // the default profile's entry is another
    const QString agent = autostart::launchAgentText(
        {"/usr/bin/tolvan-messenger", {"--service=https://chat.example.org"}, QStringLiteral("work")});
    QVERIFY(agent.contains("<string>com.halvern.tolvan-messenger.profile-work</string>"));
    QVERIFY(agent.contains("<key>MESSENGER_PROFILE</key>\n    <string>work</string>"));
    QVERIFY(agent.contains("<string>--service=https://chat.example.org</string>"));

    // Reset Defaults removes it at once.
    QVERIFY(host.commands().invokeAndWait(QStringLiteral("reset_settings"), {}));
    QVERIFY(!QFile::exists(entry));
}

// Whether the desktop has a program for a file, as its own xdg-mime answers (a stand-in here
// that knows plain text only): a file of a type nobody takes has none; a folder always has one.
void TestDesktop::programForAFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bin = dir.filePath("bin");
    QVERIFY(QDir().mkpath(bin));
    QFile script(bin + "/xdg-mime");
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The stub answers only when its third argument is text/plain; for any other type it prints
    // nothing yet still exits 0, so an empty answer alone has to count as no program.
    script.write("#!/bin/sh\n[ \"$3\" = text/plain ] && echo org.example.Editor.desktop\nexit 0\n");
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    // Putting the stub's folder first on PATH makes it win over any real xdg-mime, and the guard
    // puts the old PATH back on every exit.
    qputenv("PATH", bin.toUtf8() + ":" + path);
    auto restore = qScopeGuard([&] { qputenv("PATH", path); });

    QFile text(dir.filePath("notes.txt"));
    QVERIFY(text.open(QIODevice::WriteOnly) && text.write("hello\n") > 0);
    text.close();
    QFile odd(dir.filePath("blob.xyz"));
    // Bytes with no recognisable type under an unknown extension, so the stub is asked about some
    // type other than plain text.
    QVERIFY(odd.open(QIODevice::WriteOnly) && odd.write(QByteArray("\x01\x02\x03\xff", 4)) > 0);
    odd.close();
    QVERIFY(PageServices::hasProgramFor(text.fileName()));
    QVERIFY(!PageServices::hasProgramFor(odd.fileName()));
    QVERIFY(PageServices::hasProgramFor(dir.path()));
}

void TestDesktop::links_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("external");
    // Links with a _blank target are handed to the system for http, https, mailto and tel.
    QTest::newRow("https new window") << "https://example.org/a" << "_blank" << 0 << true;
    QTest::newRow("http new window") << "http://example.org" << "_blank" << 0 << true;
    QTest::newRow("mailto") << "mailto:ann@example.org" << "_blank" << 0 << true;
    QTest::newRow("tel") << "tel:+4612345" << "_blank" << 0 << true;
    // Without a _blank target a link stays in the page, unless Shift is held.
    QTest::newRow("same window") << "https://example.org" << "" << 0 << false;
    QTest::newRow("same window with shift") << "https://example.org" << "" << int(Qt::ShiftModifier) << true;
    // Other schemes are not handed out, even with a _blank target.
    QTest::newRow("file scheme") << "file:///etc/passwd" << "_blank" << 0 << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << "_blank" << 0 << false;
    QTest::newRow("custom handler") << "ms-settings:privacy" << "_blank" << 0 << false;
    // Holding Alt stops a link that would otherwise be handed out.
    QTest::newRow("with alt") << "https://example.org" << "_blank" << int(Qt::AltModifier) << false;
}

void TestDesktop::links()
{
    QFETCH(QString, url);
    QFETCH(QString, target);
    QFETCH(int, modifiers);
    QFETCH(bool, external);
    // Modifiers travel through the data table as an int and are turned back into flags here.
    QCOMPARE(PageServices::shouldInterceptLink(QUrl(url), target, Qt::KeyboardModifiers(modifiers)), external);
}

void TestDesktop::recorderNamesAndStops()
{
    QTemporaryDir dir;
    // pathFor only computes a name under the given folder; the test creates the folder itself.
    MicrophoneRecorder recorder(dir.filePath(QStringLiteral("recordings")));
    const QDateTime when(QDate(2024, 1, 31), QTime(15, 45, 2));
    // The name is the time written as year, month, day, hour, minute and second digits with no
    // separators, followed by .wav.
    QCOMPARE(recorder.pathFor(when), dir.filePath(QStringLiteral("recordings/20240131154502.wav")));
    QDir().mkpath(recorder.directory());
    // Creating an empty file under the first name makes that name taken, so the next call adds a
    // -2 suffix.
    QFile(recorder.pathFor(when)).open(QIODevice::WriteOnly);
    // An earlier recording of the same second is never overwritten.
    QCOMPARE(recorder.pathFor(when), dir.filePath(QStringLiteral("recordings/20240131154502-2.wav")));

    // Stopping with no recording running fails with an error instead of passing silently.
    const auto stopped = recorder.stop();
    QVERIFY(!stopped);
    QCOMPARE(stopped.error(), QStringLiteral("Failed to stop recording: no recording is running"));
    QCOMPARE(PageServices::osName(), QStringLiteral("linux"));
}

// The macro supplies main; a QCoreApplication is enough because no test here opens a window.
TOLVAN_TEST_MAIN_WITH_HOME(TestDesktop, QCoreApplication)
#include "tst_desktop.moc"
