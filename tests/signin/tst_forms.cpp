// SPDX-License-Identifier: GPL-3.0-or-later
// The sign-in and registration forms: validation, linked boxes, the remembered sign-in and the
// submit flows, with the session actions replaced by recording fakes.
#include "registrationform.h"
#include "signinform.h"

#include <QSignalSpy>
#include <QTest>

using namespace tolvan;
using namespace tolvan::windows;

// Registers RememberedSignIn with the meta-type system so it can be a QTest data column and be
// read back with QFETCH in the remembered sign-in rows.
Q_DECLARE_METATYPE(tolvan::windows::RememberedSignIn)

class TestForms : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives the four typed values and the exact map that validate must return, keyed by
    // field name, with an empty map meaning the input is valid. The boundaries tested are
    // usernames of 3 to 20 characters and passwords of up to 50.
    void registrationRules_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QVariantMap>("expected");
        // One valid password shared by most rows, so each row breaks only the rule it names.
        const QString pw = "secret1";
        QTest::newRow("all good") << "max_power-1" << "a@b.co" << pw << pw << QVariantMap{};
        // With everything empty, all four fields report. The confirmation's key is
        // "confirmPassword", not the column name "confirm".
        QTest::newRow("all empty") << "" << "" << "" << ""
                                   << QVariantMap{{"username", "Username is required"}, {"email", "Email is required"},
                                                  {"password", "Password is required"}, {"confirmPassword", "Please confirm your password"}};
        // Whitespace-only username and email count as missing, so emptiness is judged after
        // trimming. The matching passwords keep those fields quiet.
        QTest::newRow("spaces only") << "   " << "  " << pw << pw
                                     << QVariantMap{{"username", "Username is required"}, {"email", "Email is required"}};
        QTest::newRow("two letters") << "ab" << "a@b.co" << pw << pw << QVariantMap{{"username", "Username must be at least 3 characters"}};
        // Twenty characters pass even though the message says "less than 20". The next row shows
        // twenty-one is the first refused length.
        QTest::newRow("twenty accepted") << QString(20, 'u') << "a@b.co" << pw << pw << QVariantMap{};
        QTest::newRow("twenty-one refused") << QString(21, 'u') << "a@b.co" << pw << pw
                                            << QVariantMap{{"username", "Username must be less than 20 characters"}};
        QTest::newRow("inner space") << "max power" << "a@b.co" << pw << pw
                                     << QVariantMap{{"username", "Username can only contain letters, numbers, hyphens, and underscores"}};
        // A non-ASCII letter is refused by the character rule, so only plain ASCII letters,
        // digits, hyphens and underscores pass.
        QTest::newRow("non-ascii") << "m\u00e4x" << "a@b.co" << pw << pw
                                   << QVariantMap{{"username", "Username can only contain letters, numbers, hyphens, and underscores"}};
        // Email format rows: a dot must follow the at sign, only one at sign is allowed, and no
        // space may appear anywhere.
        QTest::newRow("no dot after at") << "maxim" << "a@bco" << pw << pw << QVariantMap{{"email", "Please enter a valid email address"}};
        QTest::newRow("two ats") << "maxim" << "a@b@c.d" << pw << pw << QVariantMap{{"email", "Please enter a valid email address"}};
        QTest::newRow("space inside") << "maxim" << "a b@c.d" << pw << pw << QVariantMap{{"email", "Please enter a valid email address"}};
        // A leading space fails the format check even though spaces-only counts as empty, so the
        // format is checked on the untrimmed text.
        QTest::newRow("surrounding spaces") << "maxim" << " a@c.d" << pw << pw << QVariantMap{{"email", "Please enter a valid email address"}};
        // A single character after the dot is enough.
        QTest::newRow("dot then one char") << "maxim" << "a@b.c" << pw << pw << QVariantMap{};
        // Five characters is one short of the minimum. Both password and confirmation are set to
        // it, so only the length message appears.
        QTest::newRow("short password") << "maxim" << "a@b.c" << "12345" << "12345"
                                        << QVariantMap{{"password", "Password must be at least 6 characters"}};
        // Fifty characters pass and fifty-one fail: the upper limit is inclusive despite the "less
        // than" wording.
        QTest::newRow("fifty accepted") << "maxim" << "a@b.c" << QString(50, 'p') << QString(50, 'p') << QVariantMap{};
        QTest::newRow("fifty-one refused") << "maxim" << "a@b.c" << QString(51, 'p') << QString(51, 'p')
                                           << QVariantMap{{"password", "Password must be less than 50 characters"}};
        // A mismatch reports only on the confirmation field; the password itself stays valid.
        QTest::newRow("mismatch") << "maxim" << "a@b.c" << pw << "secret2" << QVariantMap{{"confirmPassword", "Passwords do not match"}};
    }
    void registrationRules()
    {
        QFETCH(QString, username);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QVariantMap, expected);
        // validate is static and takes the four values in the order username, email, password,
        // confirmation. Comparing whole maps means an extra or missing message fails the row.
        QCOMPARE(RegistrationForm::validate({username, email, password, confirm}), expected);
    }

    // Checks three things: an invalid form never calls the register action, editing a field
    // removes just that field's message, and failures show the service's text or a fallback.
    void registrationSendsOnlyWhenValidAndEditingClearsOneMessage()
    {
        RegistrationForm form;
        QStringList calls;
        // Holds the completion handed to the fake action, so the test chooses when and how each
        // registration ends.
        RegistrationForm::Done pending;
        form.setRegisterAction([&](const QString &u, const QString &e, const QString &p, const QString &d, RegistrationForm::Done done) {
            calls << QStringList{u, e, p, d}.join('|');
            pending = std::move(done);
        });
        // Submitting the blank form yields four field errors and no call to the action.
        form.submit();
        QCOMPARE(form.fieldErrors().size(), 4);
        QVERIFY(calls.isEmpty());
        // Setting the username drops only its own message; the email, password and confirmation
        // messages remain (3).
        form.setUsername("maxim");
        QCOMPARE(form.fieldErrors().size(), 3);
        QVERIFY(form.fieldErrors().contains("email"));

        form.setEmail("max@example.com");
        form.setPassword("secret1");
        form.setConfirmPassword("secret1");
        QSignalSpy registered(&form, &RegistrationForm::registered);
        form.submit();
        QVERIFY(form.busy());
        // The fourth argument the form passes equals the username.
        QCOMPARE(calls, QStringList{"maxim|max@example.com|secret1|maxim"});
        // A failure with an empty message falls back to the generic text and clears busy.
        pending(fail(QString()));
        QCOMPARE(form.error(), QStringLiteral("Registration failed. Please try again."));
        QVERIFY(!form.busy());
        // The typed values survive a failure so the user can retry without retyping.
        QCOMPARE(form.username(), QStringLiteral("maxim")); // fields keep their values

        form.submit();
        pending(fail("Username already taken"));
        QCOMPARE(form.error(), QStringLiteral("Username already taken"));
        // A new submit clears the previous error before the action is called again.
        form.submit();
        QVERIFY(form.error().isEmpty());
        // A default Status counts as success and emits registered once. pending now holds the
        // third call's completion, and each earlier one was called once.
        pending({});
        QCOMPARE(registered.size(), 1);
    }

    // The remember boxes start unticked, and signing in automatically starts ticked. Remembering
    // the password implies remembering the user. Unticking remember-me also unticks the password
    // box, but re-ticking it does not bring the password box back. The automatic box is
    // independent.
    void rememberBoxesAreLinked()
    {
        SignInForm form;
        QVERIFY(!form.rememberMe() && !form.rememberPassword() && form.signInAutomatically());
        form.setRememberPassword(true);
        QVERIFY(form.rememberMe() && form.rememberPassword());
        form.setRememberMe(false);
        QVERIFY(!form.rememberMe() && !form.rememberPassword());
        form.setRememberMe(true);
        QVERIFY(form.rememberMe() && !form.rememberPassword());
        form.setSignInAutomatically(false);
        QVERIFY(form.rememberMe() && !form.signInAutomatically());
    }

    void statusLabelsMapToPresence()
    {
        // The labels' order is the drop-down's order.
        QCOMPARE(SignInForm::statusLabels(), (QStringList{"Online", "Busy", "Be Right Back", "Away", "On The Phone",
                                                          "Out To Lunch", "Appear Offline"}));
        // Values are the labels in lower case with underscores. An unknown label such as
        // "Invisible" maps to "online".
        QCOMPARE(SignInForm::presenceValueFor("Be Right Back"), QStringLiteral("be_right_back"));
        QCOMPARE(SignInForm::presenceValueFor("Appear Offline"), QStringLiteral("appear_offline"));
        QCOMPARE(SignInForm::presenceValueFor("Invisible"), QStringLiteral("online"));
    }

    // The email is filled in only if rememberMe was stored, and the password only if
    // rememberPassword was stored. The three boxes always take the stored values.
    void rememberedSignInFillsOnlyWhatIsRemembered_data()
    {
        QTest::addColumn<RememberedSignIn>("stored");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::newRow("both") << RememberedSignIn{"a@b.c", "pw", true, true, false} << "a@b.c" << "pw";
        // A stored password is ignored when its box was not ticked.
        QTest::newRow("password stored but not remembered") << RememberedSignIn{"a@b.c", "pw", true, false, true} << "a@b.c" << "";
        QTest::newRow("email not remembered") << RememberedSignIn{"a@b.c", "", false, false, true} << "" << "";
        QTest::newRow("nothing stored") << RememberedSignIn{} << "" << "";
    }
    void rememberedSignInFillsOnlyWhatIsRemembered()
    {
        QFETCH(RememberedSignIn, stored);
        QFETCH(QString, email);
        QFETCH(QString, password);
        SignInForm form;
        // The fake calls done synchronously, so the loaded values are applied by the time enter()
        // returns.
        form.setActions({.loadRemembered = [&](auto done) { done(stored); }});
        form.enter();
        QCOMPARE(form.email(), email);
        QCOMPARE(form.password(), password);
        QCOMPARE(form.rememberMe(), stored.rememberMe);
        QCOMPARE(form.rememberPassword(), stored.rememberPassword);
        QCOMPARE(form.signInAutomatically(), stored.signInAutomatically);
    }

    // A failed load logs a warning and leaves whatever was already typed, and the default boxes,
    // untouched.
    void failedLoadChangesNothing()
    {
        SignInForm form;
        form.setEmail("typed@x.y");
        form.setActions({.loadRemembered = [](auto done) { done(fail("boom")); }});
        // The warning must appear with exactly this text; otherwise the test fails.
        QTest::ignoreMessage(QtWarningMsg, "Failed to load auth preferences: boom");
        form.enter();
        QCOMPARE(form.email(), QStringLiteral("typed@x.y"));
        QVERIFY(form.signInAutomatically());
    }

    // leave() resets the typed fields, the error, the status label and the boxes to their
    // defaults. The next enter() loads only what was stored.
    void leavingEmptiesTheFormForTheNextEntry()
    {
        SignInForm form;
        form.setActions({.loadRemembered = [](auto done) { done(RememberedSignIn{"kept@x.y", "", true, false, false}); }});
        form.enter();
        form.setPassword("typed-secret");
        form.setStatusLabel("Away");
        // A lone space counts as an empty email, so submit sets an error that leave() must then
        // clear.
        form.setEmail(" ");
        form.submit();
        QVERIFY(!form.error().isEmpty());
        form.leave();
        QVERIFY(form.email().isEmpty() && form.password().isEmpty() && form.error().isEmpty());
        QCOMPARE(form.statusLabel(), QStringLiteral("Online"));
        QVERIFY(!form.rememberMe() && !form.rememberPassword() && form.signInAutomatically());
        form.enter(); // what is remembered comes back, what was typed does not
        QCOMPARE(form.email(), QStringLiteral("kept@x.y"));
        QVERIFY(form.password().isEmpty());
        QVERIFY(form.rememberMe() && !form.signInAutomatically());
    }

    // forgetRemembered's outcome is captured by reference, so the first forgetMe fails and the
    // second succeeds. Only success clears the fields and restores the default boxes.
    void forgetMeResetsOnlyOnSuccess()
    {
        SignInForm form;
        Status outcome = fail("disk full");
        form.setActions({.forgetRemembered = [&](SignInForm::Done done) { done(outcome); }});
        form.setEmail("a@b.c");
        form.setPassword("pw");
        form.setRememberPassword(true);
        form.setSignInAutomatically(false);
        QTest::ignoreMessage(QtWarningMsg, "Failed to clear preferences: disk full");
        form.forgetMe();
        // After the failure the typed email is still there.
        QCOMPARE(form.email(), QStringLiteral("a@b.c"));
        outcome = {};
        form.forgetMe();
        QVERIFY(form.email().isEmpty() && form.password().isEmpty());
        QVERIFY(!form.rememberMe() && !form.rememberPassword() && form.signInAutomatically());
    }

    void signInFlow()
    {
        SignInForm form;
        QStringList calls;
        QList<RememberedSignIn> saved;
        SignInForm::Done pending;
        // Designated initializers set only the actions this test needs.
        form.setActions({.saveRemembered = [&](const RememberedSignIn &r) { saved << r; },
                         .signIn = [&](const QString &e, const QString &p, const QString &s, SignInForm::Done done) {
                             calls << QStringList{e, p, s}.join('|');
                             pending = std::move(done);
                         }});
        QSignalSpy signedIn(&form, &SignInForm::signedIn);

        // Both checks use the same message: a whitespace-only email is missing, and so is an empty
        // password.
        form.setEmail("   ");
        form.setPassword("pw");
        form.submit();
        QCOMPARE(form.error(), QStringLiteral("Please enter your email and password"));
        form.setEmail(" me@x.y ");
        form.setPassword("");
        form.submit();
        QCOMPARE(form.error(), QStringLiteral("Please enter your email and password"));
        QVERIFY(calls.isEmpty());

        form.setPassword("pw");
        form.setStatusLabel("Busy");
        form.setRememberMe(true);
        form.submit();
        QVERIFY(form.error().isEmpty());
        QVERIFY(form.busy());
        // The email goes out untrimmed, and the status label is sent as its presence value, here
        // "busy".
        QCOMPARE(calls, QStringList{" me@x.y |pw|busy"}); // sent exactly as typed
        pending(fail("Invalid email or password"));
        QCOMPARE(form.error(), QStringLiteral("Invalid email or password"));
        QVERIFY(!form.busy());
        // Nothing is saved after a failed sign-in.
        QVERIFY(saved.isEmpty());

        form.submit();
        // An empty failure message falls back to the generic sign-in text.
        pending(fail(QString()));
        QCOMPARE(form.error(), QStringLiteral("Sign in failed. Please try again."));

        form.submit();
        // Success emits signedIn and saves the choices exactly once. The saved email is untrimmed,
        // and remember-password stays off because only remember-me was ticked.
        pending({});
        QCOMPARE(signedIn.size(), 1);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved[0].email, QStringLiteral(" me@x.y "));
        QVERIFY(saved[0].rememberMe && !saved[0].rememberPassword);
        QVERIFY(!form.busy());
    }

    // There are eleven pictures with indices 0 to 10. Advancing past 10 wraps to 0, and enter()
    // restarts at 0 whatever the current index.
    void carouselWrapsAndRestartsOnEntry()
    {
        SignInForm form;
        QCOMPARE(SignInForm::pictures().size(), 11);
        for (int i = 0; i < 10; ++i)
            form.advancePicture();
        QCOMPARE(form.pictureIndex(), 10);
        form.advancePicture();
        QCOMPARE(form.pictureIndex(), 0);
        form.advancePicture();
        form.enter();
        QCOMPARE(form.pictureIndex(), 0);
    }
};

// Runs with a core application only; the forms need no GUI.
QTEST_GUILESS_MAIN(TestForms)
#include "tst_forms.moc"
