// SPDX-License-Identifier: GPL-3.0-or-later
// The profile, settings and remembered sign-in commands, driven by name through the registry.
#include "auth_preferences.h"
#include "datadir.h"
#include "fileio.h"
#include "hostapp.h"
#include "pagecontext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

using namespace tolvan;
using namespace tolvan::host;

namespace {

/// The host's settings events as pages see them: the event name and its JSON payload.
class SettingsEventLog : public QObject
{
public:
    // Events in arrival order: a group change becomes ("settings-changed", {group: value}), and a
    // reset becomes ("settings-reset", the whole settings object).
    QList<QPair<QString, QJsonObject>> heard;
    explicit SettingsEventLog(HostEvents &events)
    {
        connect(&events, &HostEvents::notificationSettingsChanged, this,
                [this](const NotificationSettings &g) { changed("notifications", encode(g)); });
        connect(&events, &HostEvents::startupSettingsChanged, this,
                [this](const StartupSettings &g) { changed("startup", encode(g)); });
        connect(&events, &HostEvents::fileSettingsChanged, this,
                [this](const FileSettings &g) { changed("files", encode(g)); });
        connect(&events, &HostEvents::settingsReset, this, [this](const AppSettings &all) {
            heard.append({QStringLiteral("settings-reset"), encode(all).toJson().toObject()});
        });
    }
    qsizetype size() const { return heard.size(); }

private:
    void changed(const QString &group, const JsonNode &value)
    {
        heard.append({QStringLiteral("settings-changed"), QJsonObject{{group, value.toJson()}}});
    }
};

// Only the permission bits are kept, for example 0600; a failed stat answers 0, which no expected
// mode equals.
unsigned modeOf(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

// Input that is not valid JSON, or not an object, yields an empty object.
QJsonObject obj(const char *json) { return QJsonDocument::fromJson(json).object(); }

// The exact bytes the settings store writes for default settings, with two-space indents and fixed
// key order; tests compare files with it byte for byte and build variants by replacing parts of
// it.
const char *DefaultSettingsText = "{\n"
                                  "  \"notifications\": {\n"
                                  "    \"enabled\": true,\n"
                                  "    \"soundEnabled\": true,\n"
                                  "    \"soundVolume\": 80,\n"
                                  "    \"desktopAlerts\": true\n"
                                  "  },\n"
                                  "  \"startup\": {\n"
                                  "    \"autoLaunch\": false,\n"
                                  "    \"startMinimized\": false\n"
                                  "  },\n"
                                  "  \"files\": {\n"
                                  "    \"downloadLocation\": \"\",\n"
                                  "    \"autoAcceptFrom\": []\n"
                                  "  }\n"
                                  "}";

/// A host set up over a fresh temporary application data directory.
struct Host
{
    // tmp is declared before app, so the app is destroyed while its temporary directory still
    // exists.
    QTemporaryDir tmp;
    HostApp app;
    QString dataDir;

    explicit Host(std::optional<QString> profile = std::nullopt, const QString &appDir = {})
    {
        // setUp is only given the data path; the appdata directory itself is not created there,
        // which later tests check.
        app.setUp(appDir.isEmpty() ? tmp.filePath("appdata") : appDir, profile);
        dataDir = app.state().dataDir;
    }
    CommandResult call(const QString &name, const QJsonObject &args = {})
    {
        // The command is invoked by name through the registry, and its result is waited for before
        // returning.
        return app.commands().invokeAndWait(name, args);
    }
};

} // namespace

class TestStores : public QObject
{
    Q_OBJECT
private slots:
    void allCommandsAreRegisteredOnTheirThreads()
    {
        Host h;
        // The registry holds 18 names; the six listed here run on the worker thread, and the
        // settings and permission commands run on the main thread.
        QCOMPARE(h.app.commands().names().size(), 18);
        for (const char *worker : {"play_sound", "show_notification", "set_auto_launch", "save_file",
                                   "read_file_bytes", "open_file_dialog"})
            QCOMPARE(h.app.commands().threadOf(worker), CommandThread::Worker);
        QCOMPARE(h.app.commands().threadOf("get_settings"), CommandThread::Main);
        QCOMPARE(h.app.commands().threadOf("request_notification_permission"), CommandThread::Main);
        // An unknown name is answered with an error rather than ignored.
        QVERIFY(!h.call("no_such_command").ok());
    }

    // The typed calls run where their commands run: the store's queued on the main thread, the
    // sound on the worker pool; both answer what the named commands answer.
    void typedCallsRunWhereTheirCommandsRun()
    {
        Host h;
        auto stored = h.app.calls().updateStartupSettings(StartupSettings{true, false});
        // The update is queued on the main thread, so nothing has run until qWaitFor spins the
        // event loop.
        QVERIFY(!stored.isFinished()); // not before the event loop takes it up
        QVERIFY(QTest::qWaitFor([&] { return stored.isFinished(); }));
        QVERIFY(stored.result().ok());
        QCOMPARE(h.call("get_settings").value().toObject().value("startup").toObject().value("autoLaunch"),
                 QJsonValue(true));

        QThread *soundThread = nullptr;
        // A direct connection runs the lambda on the emitting thread, so it records the thread the
        // sound actually ran on.
        connect(&h.app.events(), &HostEvents::soundRequested, this,
                [&](const QString &, double) { soundThread = QThread::currentThread(); }, Qt::DirectConnection);
        auto played = h.app.calls().playSound("nudge", 2.0);
        QVERIFY(QTest::qWaitFor([&] { return played.isFinished(); }));
        QVERIFY(played.result().ok());
        QVERIFY(soundThread && soundThread != QThread::currentThread());
        // Sound names are case-sensitive: "Nudge" is unknown, and the typed call answers the same
        // error text as the named command.
        auto unknown = h.app.calls().playSound("Nudge", 1.0);
        QVERIFY(QTest::qWaitFor([&] { return unknown.isFinished(); }));
        QCOMPARE(unknown.result().error(), h.call("play_sound", obj(R"({"soundType": "Nudge", "volume": 1})")).error());
        QCOMPARE(unknown.result().error(), QStringLiteral("Unknown sound type: Nudge"));

        // A context with no host answers its typed calls at once with an error, without queueing
        // anything.
        PageContext orphan(nullptr, "main", "index.html", {});
        auto gone = orphan.calls().settings();
        QVERIFY(gone.isFinished());
        QCOMPARE(gone.result().error(), QStringLiteral("The host is gone"));
    }

    void profileAndDataDirectory_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("dirSuffix");
        QTest::addColumn<QJsonValue>("answer");
        // With no profile the data directory is appdata itself and get_profile answers null; an
        // empty profile name maps to the profiles directory itself and answers "".
        QTest::newRow("none") << false << QString() << "/appdata" << QJsonValue(QJsonValue::Null);
        QTest::newRow("alice") << true << "alice" << "/appdata/profiles/alice" << QJsonValue("alice");
        QTest::newRow("empty") << true << "" << "/appdata/profiles" << QJsonValue("");
    }
    void profileAndDataDirectory()
    {
        QFETCH(bool, set);
        QFETCH(QString, profile);
        QFETCH(QString, dirSuffix);
        QFETCH(QJsonValue, answer);
        Host h(set ? std::optional(profile) : std::nullopt);
        QVERIFY(h.dataDir.endsWith(dirSuffix));
        QCOMPARE(h.call("get_profile").value(), answer);
        QCOMPARE(h.app.state().settings->filePath(), h.dataDir + "/settings.json");
        QCOMPARE(h.app.state().authPreferences->filePath(), h.dataDir + "/auth_preferences.json");
        // A first start creates nothing.
        QVERIFY(!QFileInfo::exists(h.tmp.filePath("appdata")));
    }

    void profileValueMustBeValidUtf8()
    {
        // No value and bytes that are not valid UTF-8 both mean no profile; valid UTF-8 is
        // decoded, so "w\xc3\xb6rk" becomes "wörk".
        QCOMPARE(profileFromEnvironment(std::nullopt), std::nullopt);
        QCOMPARE(profileFromEnvironment(QByteArray("\xff\xfe")), std::nullopt);
        QCOMPARE(profileFromEnvironment(QByteArray("w\xc3\xb6rk")), std::optional<QString>(u"w\u00f6rk"_qs));
        // quotedDebug wraps the text in quotes and escapes quotes, backslashes and newlines.
        QCOMPARE(quotedDebug("/a \"b\"\\c\n"), QStringLiteral("\"/a \\\"b\\\"\\\\c\\n\""));
    }

    void firstStartAnswersDefaults()
    {
        Host h;
        QCOMPARE(QJsonDocument(h.call("get_settings").value().toObject()).toJson(QJsonDocument::Compact),
                 QJsonDocument(obj(DefaultSettingsText)).toJson(QJsonDocument::Compact));
        // Defaults are answered from memory; no settings file is written for a read.
        QVERIFY(!QFileInfo::exists(h.dataDir + "/settings.json"));
    }

    void updateWritesWholeFileAndSendsGroup()
    {
        Host h;
        SettingsEventLog events(h.app.events());
        // An unknown top-level argument like "extra" is ignored, and a successful update answers
        // null.
        auto r = h.call("update_startup_settings", obj(R"({"startup": {"autoLaunch": true, "startMinimized": false}, "extra": 1})"));
        QVERIFY2(r.ok(), qPrintable(r.error()));
        QVERIFY(r.value().isNull());
        QByteArray expected = DefaultSettingsText;
        expected.replace("\"autoLaunch\": false", "\"autoLaunch\": true");
        // The whole file is rewritten in the default layout, with the groups that did not change
        // included.
        QCOMPARE(fileio::readAll(h.dataDir + "/settings.json").value(), expected);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.heard[0].first, QStringLiteral("settings-changed"));
        QCOMPARE(events.heard[0].second,
                 obj(R"({"startup": {"autoLaunch": true, "startMinimized": false}})"));

        r = h.call("update_file_settings", obj(R"({"files": {"downloadLocation": "/tmp/x", "autoAcceptFrom": ["u1", "u2"]}})"));
        QVERIFY(r.ok());
        QCOMPARE(events.size(), 2);
        // The event carries only the changed group, not the whole settings.
        QCOMPARE(events.heard[1].second.keys(), QStringList{"files"});
        // Arrays are written with one item per line, indented six spaces.
        QVERIFY(fileio::readAll(h.dataDir + "/settings.json")->contains("    \"autoAcceptFrom\": [\n      \"u1\",\n      \"u2\"\n    ]"));
    }

    void argumentsAreDecodedStrictly_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("fragment");
        // Each row expects the text "invalid args `<argument>` for command `<command>`: <detail>",
        // or a fragment of it, naming the field, the bad value and the expected type.
        QTest::newRow("missing group key") << "update_startup_settings" << R"({"startup": {"autoLaunch": true}})"
                                           << "invalid args `startup` for command `update_startup_settings`: missing field `startMinimized`";
        QTest::newRow("volume above 255") << "update_notification_settings"
                                          << R"({"notifications": {"enabled": true, "soundEnabled": true, "soundVolume": 256, "desktopAlerts": true}})"
                                          << "invalid args `notifications` for command `update_notification_settings`: invalid value: integer `256`, expected u8";
        // A fractional number is refused for the u8 volume, just like one above 255.
        QTest::newRow("fractional volume") << "update_notification_settings"
                                           << R"({"notifications": {"enabled": true, "soundEnabled": true, "soundVolume": 50.5, "desktopAlerts": true}})"
                                           << "expected u8";
        QTest::newRow("missing argument") << "update_file_settings" << "{}" << "invalid args `files` for command `update_file_settings`";
        QTest::newRow("wrong list item") << "update_file_settings" << R"({"files": {"downloadLocation": "", "autoAcceptFrom": [1]}})"
                                         << "invalid type: integer `1`, expected a string";
        QTest::newRow("preferences flag as text") << "save_auth_preferences"
                                                  << R"({"preferences": {"rememberMe": "yes", "rememberPassword": false, "signInAutomatically": true}})"
                                                  << "invalid args `preferences` for command `save_auth_preferences`: invalid type: string \"yes\", expected a boolean";
        QTest::newRow("password wrong type") << "save_auth_preferences"
                                             << R"({"preferences": {"rememberMe": true, "rememberPassword": true, "signInAutomatically": true}, "password": 5})"
                                             << "invalid args `password` for command `save_auth_preferences`";
    }
    void argumentsAreDecodedStrictly()
    {
        QFETCH(QString, command);
        QFETCH(QString, args);
        QFETCH(QString, fragment);
        Host h;
        SettingsEventLog events(h.app.events());
        auto r = h.call(command, obj(args.toUtf8()));
        QVERIFY(!r.ok());
        QVERIFY2(r.error().contains(fragment), qPrintable(r.error()));
        // A refused call sends no event, keeps the defaults in memory and creates no data
        // directory.
        QCOMPARE(events.size(), 0);
        QCOMPARE(h.call("get_settings").value().toObject(), obj(DefaultSettingsText));
        QVERIFY(!QFileInfo::exists(h.dataDir));
    }

    void malformedSettingsFileKeepsDefaults_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("errorFragment");
        QByteArray volume = DefaultSettingsText;
        volume.replace("\"soundVolume\": 80", "\"soundVolume\": 300");
        QByteArray noFiles = DefaultSettingsText;
        // Everything from the comma before "files" is cut off and the object is closed, leaving
        // only the notifications and startup groups.
        noFiles = noFiles.left(noFiles.indexOf(",\n  \"files\"")) + "\n}";
        QTest::newRow("volume 300") << volume << "invalid value: integer `300`, expected u8 at line 5 column";
        QTest::newRow("files missing") << noFiles << "missing field `files` at line";
        // Column 19 is the closing brace that follows ": " where a value was expected.
        QTest::newRow("syntax") << QByteArray("{\"notifications\": }") << "expected value at line 1 column 19";
    }
    void malformedSettingsFileKeepsDefaults()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, errorFragment);
        QTemporaryDir tmp;
        const QString path = tmp.filePath("settings.json");
        QVERIFY(fileio::writeAtomically(path, content).ok());
        auto loaded = SettingsManager::load(path);
        QVERIFY(!loaded.ok());
        QVERIFY2(loaded.error().startsWith("Failed to parse settings: "), qPrintable(loaded.error()));
        QVERIFY2(loaded.error().contains(errorFragment), qPrintable(loaded.error()));
        // A manager built over a bad file starts from the defaults and does not rewrite that file.
        SettingsManager manager(path);
        QCOMPARE(manager.settings(), AppSettings{});
        QCOMPARE(fileio::readAll(path).value(), content); // left untouched
    }

    void extraKeysLoadAndDisappearOnSave()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("settings.json");
        QByteArray text = DefaultSettingsText;
        // The unknown key sits inside the notifications group; it loads without error and is
        // dropped on save, since only known fields are written.
        text.replace("\"soundVolume\": 80", "\"soundVolume\": 35, \"future\": [1]");
        QVERIFY(fileio::writeAtomically(path, text).ok());
        SettingsManager manager(path);
        QCOMPARE(manager.settings().notifications.soundVolume, 35);
        QVERIFY(manager.saveToDisk().ok());
        QVERIFY(!fileio::readAll(path)->contains("future"));
    }

    void chosenServiceIsKeptThroughChangesAndReset()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("settings.json");
        QByteArray text = DefaultSettingsText;
        // serviceUrl is added after the files group, just before the closing brace.
        text.replace("\n}", ",\n  \"serviceUrl\": \"http://127.0.0.1:6000\"\n}");
        QVERIFY(fileio::writeAtomically(path, text).ok());
        SettingsManager manager(path);
        QCOMPARE(manager.settings().serviceUrl, std::optional<QString>("http://127.0.0.1:6000"));
        QVERIFY(manager.updateStartup(StartupSettings{true, false}).ok());
        QVERIFY(manager.reset().ok());
        // The three groups are back to their defaults; the service stays, written last.
        QCOMPARE(fileio::readAll(path).value(), text);

        // A file without one loads and saves without one.
        QVERIFY(fileio::writeAtomically(path, DefaultSettingsText).ok());
        SettingsManager plain(path);
        QCOMPARE(plain.settings().serviceUrl, std::nullopt);
        QVERIFY(plain.saveToDisk().ok());
        QCOMPARE(fileio::readAll(path).value(), QByteArray(DefaultSettingsText));
    }

    void resetOnFreshProfileWritesDefaults()
    {
        // Reset on a profile that has never been saved creates its directory, writes the full
        // default file and sends one reset event carrying all settings.
        Host h(QStringLiteral("bob"));
        SettingsEventLog events(h.app.events());
        QVERIFY(h.call("reset_settings").ok());
        QCOMPARE(fileio::readAll(h.dataDir + "/settings.json").value(), QByteArray(DefaultSettingsText));
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.heard[0].first, QStringLiteral("settings-reset"));
        QCOMPARE(events.heard[0].second, obj(DefaultSettingsText));
    }

    void failedSaveKeepsValuesInMemoryAndSendsNothing()
    {
        QTemporaryDir tmp;
        // A file where the data directory should be: the directory cannot be created.
        QVERIFY(fileio::writeAtomically(tmp.filePath("blocker"), "x").ok());
        Host h(std::nullopt, tmp.filePath("blocker/appdata"));
        SettingsEventLog events(h.app.events());
        auto r = h.call("update_notification_settings",
                        obj(R"({"notifications": {"enabled": false, "soundEnabled": true, "soundVolume": 10, "desktopAlerts": true}})"));
        QVERIFY(!r.ok());
        QVERIFY2(r.error().startsWith("Failed to create storage directory: "), qPrintable(r.error()));
        QCOMPARE(events.size(), 0);
        // Although saving failed, the new volume is still kept in memory.
        QCOMPARE(h.call("get_settings").value().toObject()["notifications"].toObject()["soundVolume"].toInt(), 10);
        auto saved = h.call("save_auth_preferences", obj(R"({"preferences": {"rememberMe": true, "rememberPassword": false, "signInAutomatically": true, "rememberedEmail": "a@b.c"}})"));
        // Saving auth preferences fails the same way, because it needs the same data directory.
        QVERIFY(saved.error().startsWith("Failed to create storage directory: "));
    }

    void authPreferencesFreshProfile()
    {
        Host h(QStringLiteral("carol"));
        QCOMPARE(h.call("get_auth_preferences").value().toObject(),
                 obj(R"({"rememberMe": false, "rememberPassword": false, "signInAutomatically": true, "rememberedEmail": null, "encryptedPassword": null})"));
        QCOMPARE(h.call("get_remembered_credentials").value().toArray(), QJsonArray({QJsonValue::Null, QJsonValue::Null}));
        QVERIFY(!QFileInfo::exists(h.dataDir));
    }

    void rememberedPasswordRoundTrip()
    {
        Host h(QStringLiteral("dave"));
        // The encryptedPassword given by the caller is ignored; the stored value is made from
        // "password".
        const char *args = R"({"preferences": {"rememberMe": true, "rememberPassword": true, "signInAutomatically": false,
                               "rememberedEmail": "dave@example.com", "encryptedPassword": "ignored"},
                               "password": "p\u00e4ss w0rd"})";
        QVERIFY(h.call("save_auth_preferences", obj(args)).ok());
        const QString keyPath = h.dataDir + "/.encryption_key";
        const QString filePath = h.dataDir + "/auth_preferences.json";
        // The key file holds 32 bytes, and both it and the record are readable by the owner only.
        QCOMPARE(fileio::readAll(keyPath)->size(), 32);
        QCOMPARE(modeOf(keyPath), 0600u);
        QCOMPARE(modeOf(filePath), 0600u);
        QCOMPARE(h.call("get_remembered_credentials").value().toArray(),
                 QJsonArray({"dave@example.com", QString::fromUtf8("p\u00e4ss w0rd")}));

        const QString first = h.call("get_auth_preferences").value().toObject()["encryptedPassword"].toString();
        QVERIFY(h.call("save_auth_preferences", obj(args)).ok());
        const QString second = h.call("get_auth_preferences").value().toObject()["encryptedPassword"].toString();
        // Saving the same password twice gives two different ciphertexts.
        QVERIFY(first != second); // fresh nonce every time
        QVERIFY(!first.contains("ignored"));

        const QByteArray file = fileio::readAll(filePath).value();
        // The record keeps a fixed key order, and the plain password never appears in it.
        QVERIFY(file.startsWith("{\n  \"rememberMe\": true,\n  \"rememberPassword\": true,\n  \"signInAutomatically\": false,\n"
                                "  \"rememberedEmail\": \"dave@example.com\",\n  \"encryptedPassword\": \""));
        QVERIFY(!file.contains("w0rd"));

        // Remember-password on but no password: the stored one is dropped.
        QVERIFY(h.call("save_auth_preferences", obj(R"({"preferences": {"rememberMe": true, "rememberPassword": true, "signInAutomatically": true, "rememberedEmail": "dave@example.com"}, "password": null})")).ok());
        QCOMPARE(h.call("get_remembered_credentials").value().toArray(), QJsonArray({"dave@example.com", QJsonValue::Null}));

        // Clearing writes the defaults and keeps the key.
        QVERIFY(h.call("clear_auth_preferences").ok());
        QVERIFY(fileio::readAll(filePath)->contains("\"encryptedPassword\": null"));
        QVERIFY(QFileInfo::exists(keyPath));
    }

    void encryptedLengthFollowsBase64Formula()
    {
        const QByteArray key(32, 'k');
        for (const QString &password : {QString(), QStringLiteral("a"), QStringLiteral("abc"), QStringLiteral("\u00e9\u00e9\u00e9\u00e9"),
                                        QString(100, u'x')}) {
            const int n = int(password.toUtf8().size());
            auto enc = passwordcrypto::encrypt(key, password);
            QVERIFY(enc.ok());
            // Encryption adds 28 bytes to the UTF-8 text and the result is then base64-encoded:
            // 4*ceil((n+28)/3). Example: for "abc" n=3 gives 4*((3+30)/3)=44; for four é n=8 gives
            // 4*12=48; for the empty text it is 4*10=40.
            QCOMPARE(enc->size(), 4 * ((n + 28 + 2) / 3));
            QCOMPARE(passwordcrypto::decrypt(key, *enc).value(), password);
        }
    }

    void keyAndCipherErrors()
    {
        Host h(QStringLiteral("erin"));
        QVERIFY(h.call("save_auth_preferences", obj(R"({"preferences": {"rememberMe": true, "rememberPassword": true, "signInAutomatically": true}, "password": "secret"})")).ok());
        const QString keyPath = h.dataDir + "/.encryption_key";
        const QString stored = h.call("get_auth_preferences").value().toObject()["encryptedPassword"].toString();

        // A 31-byte key fails both ways.
        QVERIFY(fileio::writeAtomically(keyPath, QByteArray(31, 'x'), fileio::Mode::OwnerOnly).ok());
        QCOMPARE(h.call("get_remembered_credentials").error(), QStringLiteral("Invalid encryption key size"));
        auto save = h.call("save_auth_preferences", obj(R"({"preferences": {"rememberMe": true, "rememberPassword": true, "signInAutomatically": true}, "password": "other"})"));
        QCOMPARE(save.error(), QStringLiteral("Invalid encryption key size"));
        // The failed save left the stored ciphertext unchanged.
        QCOMPARE(h.call("get_auth_preferences").value().toObject()["encryptedPassword"].toString(), stored); // unchanged

        // A removed key is recreated, and the old password no longer decrypts.
        QVERIFY(QFile::remove(keyPath));
        QVERIFY(h.call("get_remembered_credentials").error().startsWith("Decryption failed: "));
        QCOMPARE(fileio::readAll(keyPath)->size(), 32);

        const QByteArray key(32, 'k');
        // Eleven bytes decode as base64 but are too short to be a ciphertext; "***" is not base64
        // at all.
        QCOMPARE(passwordcrypto::decrypt(key, QByteArray(11, 'n').toBase64()).error(), QStringLiteral("Invalid encrypted password format"));
        QVERIFY(passwordcrypto::decrypt(key, "***").error().startsWith("Failed to decode encrypted password: "));
        QString tampered = passwordcrypto::encrypt(key, "hello").value();
        // Changing one character either breaks the base64 decoding or makes decryption reject the
        // data; either error is accepted.
        tampered[20] = tampered[20] == u'A' ? u'B' : u'A';
        const QString err = passwordcrypto::decrypt(key, tampered).error();
        QVERIFY2(err.startsWith("Decryption failed: ") || err.startsWith("Failed to decode encrypted password: "), qPrintable(err));
    }

    void malformedAuthPreferencesFileKeepsDefaults()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("auth_preferences.json");
        QVERIFY(fileio::writeAtomically(path, R"({"rememberMe": true, "rememberPassword": false})").ok());
        auto loaded = AuthPreferencesManager::load(path);
        // A missing required field fails the load, and a manager over that file falls back to the
        // default preferences.
        QVERIFY(loaded.error().startsWith("Failed to parse auth preferences: missing field `signInAutomatically`"));
        QCOMPARE(AuthPreferencesManager(path).preferences(), AuthPreferences{});
        // Optional texts may be missing; unknown keys are ignored.
        QVERIFY(fileio::writeAtomically(path, R"({"rememberMe": true, "rememberPassword": false, "signInAutomatically": false, "x": 1})").ok());
        QCOMPARE(AuthPreferencesManager(path).preferences().rememberMe, true);
    }
};

QTEST_GUILESS_MAIN(TestStores)
#include "tst_stores.moc"
