// SPDX-License-Identifier: GPL-3.0-or-later
// The remembered password's key in the desktop's secret store (a real Secret Service, started by
// with-keyring.sh): nothing of it in the profile, a copied profile that cannot be decrypted and
// loses nothing, a key file that moves into the store, and the fallback without a store.
#include "auth_preferences.h"
#include "fileio.h"
#include "secretstore.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvan;
using namespace tolvan::host;

class TestSecretStore : public QObject
{
    Q_OBJECT
private:
    // Asks for a new store handle on every call and logs why when there is none; a null result is
    // passed on unchanged, so a manager built from it keeps its key as a file in the profile.
    std::shared_ptr<SecretStore> store()
    {
        QString why;
        auto secrets = desktopSecretStore(&why);
        if (!secrets)
            qWarning("no secret store: %s", qPrintable(why));
        return secrets;
    }

    // Setting both remember flags makes save() encrypt the given password and keep the address;
    // every other field keeps its default.
    static AuthPreferences remembering(const QString &email)
    {
        AuthPreferences p;
        p.rememberMe = true;
        p.rememberPassword = true;
        p.rememberedEmail = email;
        return p;
    }

private slots:
    void initTestCase()
    {
        // Every test needs a live session bus and a reachable Secret Service, so the run stops
        // here with the reason instead of failing later on setup.
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "run under with-keyring.sh: no session bus with a Secret Service");
        QVERIFY(store());
    }

    void keyLivesInTheStoreNotInTheProfile()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("profile/auth_preferences.json");
        {
            // This manager lives only in the inner block, so the read below goes through a manager
            // that holds nothing from the save and can find the key only in the store.
            AuthPreferencesManager manager(file, store());
            QVERIFY(manager.usesSecretStore());
            QVERIFY(manager.save(remembering("ann@example.com"), QStringLiteral("pässword")).ok());
            // keyPath still names the place a key file would go; with a store in use nothing is
            // written there.
            QVERIFY(!QFileInfo::exists(manager.keyPath()));
        }
        // A later start finds the key in the store.
        AuthPreferencesManager again(file, store());
        const auto credentials = again.rememberedCredentials();
        QVERIFY2(credentials, qPrintable(credentials ? QString() : credentials.error()));
        QCOMPARE(credentials->first, std::optional<QString>("ann@example.com"));
        QCOMPARE(credentials->second, std::optional<QString>("pässword"));
        // Listing hidden files as well means a dot-named key file would show up here; the record
        // is the only file in the profile.
        QCOMPARE(QDir(dir.filePath("profile")).entryList(QDir::Files | QDir::Hidden), QStringList{"auth_preferences.json"});
    }

    void copiedProfileCannotBeDecryptedAndLosesNothing()
    {
        QTemporaryDir dir;
        const QString original = dir.filePath("here/auth_preferences.json");
        // The temporary manager saves "pw1" under a store key bound to this path, then is
        // discarded.
        QVERIFY(AuthPreferencesManager(original, store()).save(remembering("bo@example.com"), QStringLiteral("pw1")).ok());
        const QByteArray saved = fileio::readAll(original).value();

        // The same files elsewhere (another machine's store has no key for them).
        const QString copy = dir.filePath("elsewhere/auth_preferences.json");
        QVERIFY(fileio::createDirectories(dir.filePath("elsewhere")).ok());
        // The copy has the same bytes at a new path, so the store holds no key for it.
        QVERIFY(fileio::writeAtomically(copy, saved).ok());
        AuthPreferencesManager copied(copy, store());
        const auto credentials = copied.rememberedCredentials();
        // Reading the copy fails instead of answering nothing, and the message says the missing
        // key was looked for in the Secret Service.
        QVERIFY(!credentials);
        QVERIFY2(credentials.error().startsWith("Failed to decrypt the remembered password: "),
                 qPrintable(credentials.error()));
        QVERIFY2(credentials.error().contains("the Secret Service"), qPrintable(credentials.error()));
        // Nothing is lost or made up: the record, its address and choices stay; no key appears.
        QCOMPARE(fileio::readAll(copy).value(), saved);
        QCOMPARE(copied.preferences().rememberedEmail, std::optional<QString>("bo@example.com"));
        QVERIFY(copied.preferences().rememberPassword);
        QVERIFY(!QFileInfo::exists(copied.keyPath()));
        // A second read fails the same way: the first failed read did not create a key for the
        // copy.
        QVERIFY(!copied.rememberedCredentials());

        // Typing the password again there remembers it under a key of its own.
        QVERIFY(copied.save(remembering("bo@example.com"), QStringLiteral("pw2")).ok());
        // Saving from the copy gives it its own key, so its password decrypts from then on.
        QCOMPARE(copied.rememberedCredentials()->second, std::optional<QString>("pw2"));
        // The original still decrypts "pw1": the copy's new key did not replace the original's.
        QCOMPARE(AuthPreferencesManager(original, store()).rememberedCredentials()->second,
                 std::optional<QString>("pw1"));
    }

    void keyFileMovesIntoTheStore()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("auth_preferences.json");
        // Without a store the manager writes a key file beside the record.
        AuthPreferencesManager before(file);
        QVERIFY(before.save(remembering("cy@example.com"), QStringLiteral("older")).ok());
        QVERIFY(QFileInfo::exists(before.keyPath()));

        // Built with a store, the manager reads the old key file, decrypts with it, and the key
        // file is gone afterwards.
        AuthPreferencesManager after(file, store());
        QCOMPARE(after.rememberedCredentials()->second, std::optional<QString>("older"));
        QVERIFY(!QFileInfo::exists(after.keyPath()));
        // A third manager finds the key in the store alone and still decrypts the old password.
        QCOMPARE(AuthPreferencesManager(file, store()).rememberedCredentials()->second,
                 std::optional<QString>("older"));
    }

    // Each row empties or sets one variable so that desktopSecretStore refuses, and gives the
    // exact reason text it must report.
    void withoutStoreTheKeyStaysInTheProfile_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("reason");
        QTest::newRow("asked for the file") << "TOLVAN_SECRET_STORE" << "file" << "TOLVAN_SECRET_STORE is \"file\"";
        // An empty session bus address counts as no bus at all.
        QTest::newRow("no session bus") << "DBUS_SESSION_BUS_ADDRESS" << "" << "no D-Bus session bus";
    }

    void withoutStoreTheKeyStaysInTheProfile()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, reason);
        const QByteArray name = variable.toLatin1();
        const QByteArray saved = qgetenv(name.constData());
        // The guard puts the variable back when the row ends, also when a QVERIFY returns early,
        // so later rows and tests still reach the bus.
        const auto restore = qScopeGuard([&] { qputenv(name.constData(), saved); });
        qputenv(name.constData(), value.toUtf8());

        QString why;
        auto secrets = desktopSecretStore(&why);
        QVERIFY(!secrets);
        QCOMPARE(why, reason);
        QTemporaryDir dir;
        // A null store makes the manager fall back to a key file in the profile.
        AuthPreferencesManager manager(dir.filePath("auth_preferences.json"), secrets);
        QVERIFY(manager.save(remembering("di@example.com"), QStringLiteral("pw")).ok());
        // The fallback key file holds 32 bytes, and the password still decrypts through it.
        QCOMPARE(fileio::readAll(manager.keyPath())->size(), 32);
        QCOMPARE(manager.rememberedCredentials()->second, std::optional<QString>("pw"));
    }
};

QTEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secretstore.moc"
