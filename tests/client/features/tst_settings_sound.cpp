// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostapp.h"
#include "pagecontext.h"
#include "settingsmirror.h"
#include "soundplayer.h"

#include <cmath>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvan;
using namespace tolvan::client;

namespace {

// Blocks the test on a future by spinning the event loop through QTest::qWaitFor for up to 5000
// ms. A future still unfinished after that aborts the whole run with qFatal, rather than failing
// only the current test.
template <class T> T await(QFuture<T> future)
{
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 5000))
        qFatal("a host command never answered");
    // The return is compiled only for a non-void T, because a QFuture<void> has no result to take;
    // for T = Status the answered Status is returned.
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

/// What the sound backend was asked to do, shared by every element it made.
struct SoundLog
{
    // Source URLs in the order elements were created, with one entry for each createElement call
    // that did not fail.
    QStringList created;                    // sources
    // One entry for each restart on any element in this window, holding that element's source and
    // the volume it was given.
    QList<QPair<QString, double>> restarts; // source, volume
    // While non-empty, every createElement call fails with this text and records nothing.
    QString createError;
    // Answered by every restart. Left default-constructed it is a success, as `return {}` is
    // elsewhere. Setting it to a failure makes each later restart report that failure.
    Status restartResult;
    // Overwritten by each successful createElement, so calling it reports a refusal on behalf of
    // the most recently created element only.
    std::function<void(const QString &)> refuse; // of the last element made
};

// Plays nothing: restart only appends its source and volume to the shared log and answers the
// log's current restartResult.
class FakeElement : public SoundElement
{
public:
    // The log is borrowed, not owned, so the Window's SoundLog must outlive every element made
    // from it.
    FakeElement(SoundLog *log, QString source) : m_log(log), m_source(std::move(source)) {}
    Status restart(double volume) override
    {
        m_log->restarts.append({m_source, volume});
        return m_log->restartResult;
    }

private:
    SoundLog *m_log;
    QString m_source;
};

// Makes one FakeElement per call unless the log holds a createError. All the elements it makes
// share the same SoundLog pointer.
class FakeBackend : public SoundBackend
{
public:
    explicit FakeBackend(SoundLog *log) : m_log(log) {}
    Result<std::shared_ptr<SoundElement>>
    createElement(const QUrl &source, std::function<void(const QString &)> onRefused) override
    {
        // Checked first, so a failing creation neither records the source nor replaces the refusal
        // callback of the previous element.
        if (!m_log->createError.isEmpty())
            return fail(m_log->createError);
        m_log->created.append(source.toString());
        m_log->refuse = std::move(onRefused);
        // Built as a FakeElement and converted to the base pointer type that the Result carries.
        return std::shared_ptr<SoundElement>(
            std::make_shared<FakeElement>(m_log, source.toString()));
    }

private:
    SoundLog *m_log;
};

/// One sound the host was asked for.
struct SoundRequest
{
    // The type as passed to playSound, unchanged, for example "nudge", "message" or "Message".
    QString soundType;
    // The volume as asked for, before the clamp applied to the sound event.
    double volume = 0;
};

/// The host's own calls, but the sound is a stand-in that behaves like the host's: it records the
/// request, and sends "play-sound" with the file and the clamped volume. Any call named in
/// `failing` answers its error instead.
class StandInCalls : public host::HostCalls
{
public:
    using HostCalls::HostCalls;
    // Appended inside the deferred answer, so a request appears only after the main-thread
    // dispatch has run, not when playSound returns.
    QList<SoundRequest> soundRequests;
    // While non-empty, playSound still records the request but answers this error and asks for no
    // sound.
    QString playSoundError;
    // Only these names are looked up: "settings", "updateNotificationSettings",
    // "updateStartupSettings", "updateFileSettings" and "resetSettings".
    QHash<QString, QString> failing; // call name → error

    QFuture<Status> playSound(const QString &soundType, double volume) override
    {
        return later<Status>([this, soundType, volume]() -> Status {
            soundRequests.append({soundType, volume});
            if (!playSoundError.isEmpty())
                return fail(playSoundError);
            // "message" maps to new_mesage.mp3, and any other type maps to its own name plus .mp3.
            // So "nudge" gives sounds/nudge.mp3, which the windows receive as
            // qrc:/sounds/nudge.mp3.
            const QString file = soundType == u"message" ? QStringLiteral("new_mesage.mp3")
                                                         : soundType + QStringLiteral(".mp3");
            // The event carries the volume clamped to 0..1, so 1.3 goes out as 1.0 and -0.2 as
            // 0.0. The recorded request keeps the unclamped value.
            host()->events().requestSound(QStringLiteral("sounds/") + file, std::clamp(volume, 0.0, 1.0));
            return {};
        });
    }
    // When "settings" is listed, it answers the error later on the main thread and never reaches
    // the host's real settings call.
    QFuture<Result<host::AppSettings>> settings() override
    {
        if (failing.contains("settings"))
            return later<Result<host::AppSettings>>(
                [error = failing.value("settings")] { return Result<host::AppSettings>(fail(error)); });
        return HostCalls::settings();
    }
    QFuture<Status> updateNotificationSettings(const host::NotificationSettings &s) override
    {
        return failOr("updateNotificationSettings", [&] { return HostCalls::updateNotificationSettings(s); });
    }
    QFuture<Status> updateStartupSettings(const host::StartupSettings &s) override
    {
        return failOr("updateStartupSettings", [&] { return HostCalls::updateStartupSettings(s); });
    }
    QFuture<Status> updateFileSettings(const host::FileSettings &s) override
    {
        return failOr("updateFileSettings", [&] { return HostCalls::updateFileSettings(s); });
    }
    QFuture<Status> resetSettings() override
    {
        return failOr("resetSettings", [&] { return HostCalls::resetSettings(); });
    }

private:
    /// Answered later on the main thread, as the host's own calls are.
    template <class T> QFuture<T> later(std::function<T()> answer)
    {
        // Dispatched on CommandThread::Main, so the answer only arrives while the event loop runs,
        // which await and QTRY_ do.
        return host()->commands().dispatch<T>(host::CommandThread::Main, std::move(answer));
    }
    // A listed name answers its error without calling through, so the host's stored settings stay
    // untouched. Any other name runs the real call.
    QFuture<Status> failOr(const QString &name, const std::function<QFuture<Status>()> &call)
    {
        if (failing.contains(name))
            return later<Status>([error = failing.value(name)] { return Status(fail(error)); });
        return call();
    }
};

/// A host with its real settings and the stand-in sound (see StandInCalls).
struct Fixture
{
    // Declared first, so the directory exists before host is set up in it and outlives host on
    // destruction.
    QTemporaryDir tmp;
    host::HostApp host;
    // Ownership passes to host through the unique_ptr in setCalls. The raw pointer is kept only to
    // set failures and read the requests.
    StandInCalls *calls = nullptr;
    // Bound in the initializer list after calls, which is declared earlier and so is already set
    // when these references are taken.
    QList<SoundRequest> &soundRequests;
    QString &playSoundError;

    Fixture() : calls(new StandInCalls(&host)), soundRequests(calls->soundRequests),
                playSoundError(calls->playSoundError)
    {
        // Each Fixture keeps its host's data in its own temporary directory, so no test sees
        // settings saved by another.
        host.setUp(tmp.filePath(QStringLiteral("appdata")), std::nullopt);
        host.setCalls(std::unique_ptr<host::HostCalls>(calls));
    }
    // The error applies to every later call of that name for the life of the Fixture. Inserting
    // the same name again replaces the error.
    void failCall(const QString &name, const QString &error) { calls->failing.insert(name, error); }
};

/// One window: its page, mirror and sound player with a recording backend.
struct Window
{
    // Declared before player, so it is destroyed after the player whose FakeBackend and elements
    // point at it.
    SoundLog sounds;
    host::PageContext page;
    SettingsMirror mirror;
    SoundPlayer player;
    // Callbacks the player scheduled through the injected delay. They run only when fireWaits is
    // called, because no real time passes for them.
    QList<std::function<void()>> waits;
    QList<std::chrono::milliseconds> waitLengths;

    Window(host::HostApp *host, const QString &label)
        : page(host, label, QStringLiteral("index.html"), {}), mirror(&page),
          player(&page, &mirror, std::make_unique<FakeBackend>(&sounds))
    {
        // Replaces the player's timer: each request records its length and keeps the callback. The
        // QObject argument is ignored.
        player.setDelay(
            [this](std::chrono::milliseconds ms, QObject *, std::function<void()> then) {
                waitLengths.append(ms);
                waits.append(std::move(then));
            });
    }
    void fireWaits()
    {
        // Swaps the list out before running, so a callback that schedules a new wait lands in
        // waits for the next call instead of running in this loop.
        const auto due = std::exchange(waits, {});
        for (const auto &w : due)
            w();
    }
};

} // namespace

class TestSettingsSound : public QObject
{
    Q_OBJECT
private slots:
    void mirrorLoadsMergesAndFollowsTheHost()
    {
        Fixture f;
        // Written to the host by command name before any window exists, so the windows' first load
        // must already show autoAcceptFrom {"u1"}.
        QVERIFY(f.host.commands()
                    .invokeAndWait("update_file_settings",
                                   {{"files", QJsonObject{{"downloadLocation", "/dl"},
                                                          {"autoAcceptFrom", QJsonArray{"u1"}}}}})
                    .ok());
        Window a(&f.host, "main"), b(&f.host, "chat-u2");
        QCOMPARE(a.mirror.settings(), host::AppSettings{}); // defaults before loading
        QVERIFY(await(a.mirror.loadSettings()).ok());
        QVERIFY(await(b.mirror.loadSettings()).ok());
        QVERIFY(a.mirror.isLoaded());
        QCOMPARE(a.mirror.files().autoAcceptFrom, QStringList{"u1"});

        // The change shows at once in this window, and in the others after the host's event.
        QSignalSpy notificationsView(a.mirror.notificationsGroup(),
                                     &NotificationSettingsGroup::changed);
        QSignalSpy startupOfB(&b.mirror, &SettingsMirror::startupChanged);
        // The future is still pending here. The checks before await show the mirror applies the
        // change itself and emits changed once, while b still shows the default volume of 80.
        auto pending = a.mirror.updateNotificationSettings({{"soundVolume", 55}});
        QCOMPARE(a.mirror.notificationsGroup()->soundVolume(), 55);
        QCOMPARE(notificationsView.count(), 1);
        QCOMPARE(b.mirror.notifications().soundVolume, 80);
        QVERIFY(await(pending).ok());
        // QTRY_ because b only catches up once the host's event is delivered through the event
        // loop.
        QTRY_COMPARE(b.mirror.notifications().soundVolume, 55);
        QCOMPARE(startupOfB.count(), 0); // only the changed group is redrawn
        QCOMPARE(f.host.state().settings->settings().notifications.soundVolume, 55);
        // soundEnabled is still true, so sending only soundVolume did not clear the other
        // notification fields.
        QVERIFY(f.host.state().settings->settings().notifications.soundEnabled);

        // The whole merged group goes to the host: the other file fields survive.
        QVERIFY(await(b.mirror.updateFileSettings({{"downloadLocation", "/elsewhere"}})).ok());
        // Only downloadLocation was sent from b, yet autoAcceptFrom is still {"u1"} on the host.
        QCOMPARE(f.host.state().settings->settings().files.autoAcceptFrom, QStringList{"u1"});
        QTRY_COMPARE(a.mirror.files().downloadLocation, QStringLiteral("/elsewhere"));
        QVERIFY(await(a.mirror.updateStartupSettings({{"startMinimized", true}})).ok());
        QTRY_VERIFY(b.mirror.startupGroup()->startMinimized());

        // Reset: defaults here at once, everywhere after "settings-reset".
        auto reset = a.mirror.resetSettings();
        QCOMPARE(a.mirror.settings(), host::AppSettings{});
        QVERIFY(await(reset).ok());
        QTRY_COMPARE(b.mirror.settings(), host::AppSettings{});

        // A field of the wrong type changes nothing and reaches no host.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Failed to update notification settings: "));
        // The string "loud" for a numeric field is refused: the future fails and a warning is
        // logged. The volume stays at the 80 that the reset restored.
        QVERIFY(!await(a.mirror.updateNotificationSettings({{"soundVolume", "loud"}})).ok());
        QCOMPARE(a.mirror.notifications().soundVolume, 80);
    }

    // For each update path whose host call fails, the host's error text comes back unchanged, a
    // warning is logged, and the local change stays.
    void failuresAreLoggedWithoutRollback()
    {
        Fixture f;
        Window w(&f.host, "main");
        QVERIFY(await(w.mirror.loadSettings()).ok());
        struct Case
        {
            const char *command;
            const char *log;
            std::function<QFuture<Status>()> run;
            std::function<bool()> changedHere;
        };
        const QList<Case> cases{
            {"updateNotificationSettings", "Failed to update notification settings: disk full",
             [&] {
                 return w.mirror.updateNotificationSettings({{"soundEnabled", false}});
             },
             [&] { return !w.mirror.notifications().soundEnabled; }},
            {"updateStartupSettings", "Failed to update startup settings: disk full",
             [&] {
                 return w.mirror.updateStartupSettings({{"autoLaunch", true}});
             },
             [&] { return w.mirror.startup().autoLaunch; }},
            {"updateFileSettings", "Failed to update file settings: disk full",
             [&] {
                 return w.mirror.updateFileSettings({{"autoAcceptFrom", QJsonArray{"x"}}});
             },
             [&] { return w.mirror.files().autoAcceptFrom == QStringList{"x"}; }},
            {"resetSettings", "Failed to reset settings: disk full",
             [&] { return w.mirror.resetSettings(); },
             [&] { return w.mirror.settings() == host::AppSettings{}; }},
        };
        for (const Case &c : cases) {
            // Failing names accumulate across iterations, but each case runs only its own command,
            // so the earlier entries do not matter.
            f.failCall(c.command, "disk full");
            // ignoreMessage both expects and swallows the warning, so the case fails if that exact
            // text is not logged.
            QTest::ignoreMessage(QtWarningMsg, c.log);
            const Status s = await(c.run());
            QVERIFY2(!s.ok(), c.command);
            QCOMPARE(s.error(), QStringLiteral("disk full"));
            // changedHere checks the very value the case requested, so passing means the mirror
            // kept it after the host refused.
            QVERIFY2(c.changedHere(), c.command); // no rollback
        }
    }

    void failedLoadKeepsDefaultsAndDoesNotListen()
    {
        Fixture f;
        f.failCall("settings", "unreadable");
        Window w(&f.host, "main");
        QTest::ignoreMessage(QtWarningMsg, "Failed to load settings: unreadable");
        QVERIFY(!await(w.mirror.loadSettings()).ok());
        QVERIFY(!w.mirror.isLoaded());
        // Sent after the failed load. The 20 ms wait gives the event time to arrive, and still
        // seeing defaults shows this mirror ignored it.
        f.host.events().changeNotificationSettings(
            host::NotificationSettings{true, false, 10, true});
        QTest::qWait(20);
        QCOMPARE(w.mirror.settings(), host::AppSettings{});

        // Sounds stay on at 80 in that window.
        (void)await(w.player.play("message"));
        // The unloaded mirror's default volume of 80 asks the host for 0.8, and the element then
        // plays at 0.64, which is 0.8 squared.
        QCOMPARE(f.soundRequests.size(), 1);
        QCOMPARE(f.soundRequests[0].volume, 0.8);
        QTRY_COMPARE(w.sounds.restarts.size(), 1);
        // Compared with a tolerance because 0.8 * 0.8 is not exactly 0.64 in floating point.
        QVERIFY(std::abs(w.sounds.restarts[0].second - 0.64) < 1e-9);
    }

    // soundVolume is in percent, sent is percent / 100, and played is sent squared. So 50 gives
    // 0.5 and then 0.25, and 80 gives 0.8 and then 0.64.
    void volumeReachesHostAndElement_data()
    {
        QTest::addColumn<int>("soundVolume");
        QTest::addColumn<double>("sent");
        QTest::addColumn<double>("played");
        QTest::newRow("50") << 50 << 0.5 << 0.25;
        QTest::newRow("0") << 0 << 0.0 << 0.0;
        QTest::newRow("100") << 100 << 1.0 << 1.0;
        QTest::newRow("80") << 80 << 0.8 << 0.64;
    }

    // The volume set through the mirror reaches the host request and, through the host's sound
    // event, this window's element.
    void volumeReachesHostAndElement()
    {
        QFETCH(int, soundVolume);
        QFETCH(double, sent);
        QFETCH(double, played);
        Fixture f;
        Window w(&f.host, "main");
        QVERIFY(await(w.mirror.loadSettings()).ok());
        QVERIFY(await(w.mirror.updateNotificationSettings({{"soundVolume", soundVolume}})).ok());
        QVERIFY(await(w.player.playNudgeSound()).ok());
        QCOMPARE(f.soundRequests.size(), 1);
        QCOMPARE(f.soundRequests[0].soundType, QStringLiteral("nudge"));
        QVERIFY(std::abs(f.soundRequests[0].volume - sent) < 1e-9);
        QTRY_COMPARE(w.sounds.restarts.size(), 1);
        QCOMPARE(w.sounds.restarts[0].first, QStringLiteral("qrc:/sounds/nudge.mp3"));
        QVERIFY(std::abs(w.sounds.restarts[0].second - played) < 1e-9);
    }

    void soundsOffSendsAndPlaysNothingButPreviewStillAsks()
    {
        Fixture f;
        Window here(&f.host, "main"), other(&f.host, "chat-u2");
        QVERIFY(await(here.mirror.loadSettings()).ok());
        QVERIFY(await(here.mirror.updateNotificationSettings({{"soundEnabled", false}})).ok());
        // The call still succeeds with sounds off: muted is not an error, it simply asks the host
        // for nothing.
        QVERIFY(await(here.player.playMessageSound()).ok());
        QCOMPARE(f.soundRequests.size(), 0);

        // Another window (whose mirror was not loaded: sounds on) asks; only it plays.
        QVERIFY(await(other.player.playMessageSound()).ok());
        // other's request makes the host send its sound event, and other's player restarts an
        // element for it.
        QTRY_COMPARE(other.sounds.restarts.size(), 1);
        QTest::qWait(20);
        // The 20 ms wait lets the same event reach here, which has sounds off and still restarts
        // nothing.
        QCOMPARE(here.sounds.restarts.size(), 0);

        await(here.player.previewSound("contact_online"));
        // The count goes from 1 to 2 (other's message, then this preview), even though sounds are
        // off in here.
        QCOMPARE(f.soundRequests.size(), 2);
        QCOMPARE(f.soundRequests[1].soundType,
                 QStringLiteral("contact_online"));
    }

    // Each host sound event reaches both windows. a's two nudges and b's message therefore restart
    // elements three times in each window, while each window creates only one element per file.
    void oneElementPerFileInEveryWindow()
    {
        Fixture f;
        Window a(&f.host, "main"), b(&f.host, "chat-u2");
        (void)a.player.play("nudge");
        (void)a.player.play("nudge");
        (void)b.player.play("message");
        QTRY_COMPARE(a.sounds.restarts.size(), 3);
        QTRY_COMPARE(b.sounds.restarts.size(), 3);
        // Two creations for three plays: the second nudge reuses the element made for the first.
        QCOMPARE(a.sounds.created,
                 (QStringList{"qrc:/sounds/nudge.mp3", "qrc:/sounds/new_mesage.mp3"}));
        QCOMPARE(a.player.elementCount(), 2);
        QCOMPARE(b.player.elementCount(), 2);
    }

    void playbackFailuresAreLogged()
    {
        Fixture f;
        Window w(&f.host, "main");
        // Applies to both play and previewSound below. The request is still recorded before the
        // error is answered.
        f.playSoundError = "Unknown sound type: Message";
        QTest::ignoreMessage(QtWarningMsg,
                             "Failed to play sound Message: Unknown sound type: Message");
        const Status played = await(w.player.play("Message"));
        QCOMPARE(played.error(), QStringLiteral("Unknown sound type: Message"));
        QTest::ignoreMessage(QtWarningMsg,
                             "Failed to preview sound Message: Unknown sound type: Message");
        await(w.player.previewSound("Message"));

        w.sounds.restartResult = fail("not allowed");
        QTest::ignoreMessage(QtWarningMsg, "Failed to play sound sounds/nudge.mp3: not allowed");
        // playAudioFile goes straight to the backend without the host. The failing restart is
        // logged with the file path.
        w.player.playAudioFile("sounds/nudge.mp3", 1.0);
        QTest::ignoreMessage(QtWarningMsg, "Failed to play sound sounds/nudge.mp3: decoder gone");
        // Calls the refusal handler of the last created element, the one for sounds/nudge.mp3, so
        // the warning names that file.
        w.sounds.refuse("decoder gone");
        w.sounds.createError = "no output device";
        QTest::ignoreMessage(QtWarningMsg,
                             "Error playing sound sounds/other.mp3: no output device");
        // Creation fails, so no element is kept for other.mp3 and only nudge's element remains.
        // The earlier "Message" plays failed at the host and created none.
        w.player.playAudioFile("sounds/other.mp3", 1.0);
        QCOMPARE(w.player.elementCount(), 1);
    }

    void loopingRepeatsOncePerPeriodUntilStopped()
    {
        Fixture f;
        Window w(&f.host, "main");
        // Each start plays at once and leaves a repetition waiting. Firing the wait plays again
        // and schedules the next, until stopLooping or a failed repeat.
        w.player.startLooping("video_call", 7000);
        // A second start for the same type plays again but does not add a second pending wait.
        w.player.startLooping("video_call", 7000);
        QCOMPARE(w.player.loopingSoundType(), QStringLiteral("video_call"));
        QTRY_COMPARE(f.soundRequests.size(), 2); // each start plays at once
        QTRY_COMPARE(w.waits.size(), 1);         // but only one repetition waits
        QTest::qWait(20);
        QCOMPARE(w.waits.size(), 1);
        // The delay requested equals the period given to startLooping.
        QCOMPARE(w.waitLengths.last(), std::chrono::milliseconds(7000));
        // Each period fires the pending wait and expects one more request and exactly one new
        // wait. After three periods there are 2 + 3 = 5 requests.
        for (int period = 1; period <= 3; ++period) {
            w.fireWaits();
            QTRY_COMPARE(f.soundRequests.size(), 2 + period);
            QTRY_COMPARE(w.waits.size(), 1);
        }
        // Stopped during the wait: nothing more.
        w.player.stopLooping();
        QCOMPARE(w.player.loopingSoundType(), QString());
        // The wait scheduled before stopping still runs, but it plays nothing and schedules
        // nothing, so the count stays at 5.
        w.fireWaits();
        QTest::qWait(20);
        QCOMPARE(f.soundRequests.size(), 5);
        QCOMPARE(w.waits.size(), 0);

        // A failing first play still starts the repetition; a failing repeat ends it.
        f.playSoundError = "busy";
        QTest::ignoreMessage(QtWarningMsg, "Failed to play sound video_call: busy");
        QTest::ignoreMessage(QtWarningMsg, "Failed to play looping sound video_call: busy");
        // The first play fails and logs both warnings, yet a wait is still scheduled, making
        // request 6.
        w.player.startLooping("video_call", 50);
        QTRY_COMPARE(w.waits.size(), 1);
        QTest::ignoreMessage(QtWarningMsg, "Failed to play sound video_call: busy");
        QTest::ignoreMessage(QtWarningMsg, "Failed to play looping sound video_call: busy");
        // The repeat fails too: it logs again, clears the looping type and leaves no wait, making
        // request 7.
        w.fireWaits();
        QTRY_COMPARE(w.player.loopingSoundType(), QString());
        QTest::qWait(20);
        QCOMPARE(w.waits.size(), 0);
        QCOMPARE(f.soundRequests.size(), 7);
    }
};

QTEST_GUILESS_MAIN(TestSettingsSound)
#include "tst_settings_sound.moc"
