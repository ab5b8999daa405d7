// SPDX-License-Identifier: GPL-3.0-or-later
// Voice clips over a stub service, with a generated WAV file in place of the microphone: the
// recording clock, what is sent and when, the failure paths, the message player's times, and the
// clips heard through a sound server of the test's own.
#include "chatfixture.h"
#include "chatwindow.h"
#include "pulsesink.h"
#include "voiceclips.h"
#include "wavfile.h"

#include <QFile>
#include <functional>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tolvan;
using namespace tolvan::chat;
using namespace chattest;

namespace {

/// The microphone stand-in: "records" by handing out a prepared WAV file.
class WavSource : public RecordingSource
{
public:
    // The file that every successful stop() hands out as the recording.
    QString wav;
    bool microphone = true;
    // When non-empty, start() returns this text and running stays false.
    QString startError;
    int starts = 0;
    int stops = 0;
    bool running = false;
    bool available() const override { return microphone; }
    QString start() override
    {
        ++starts;
        if (!startError.isEmpty())
            return startError;
        running = true;
        return {};
    }
    Result<QString> stop() override
    {
        ++stops;
        // exchange yields the old state and clears it, so a stop() without a successful start, or
        // a second stop(), fails.
        if (!std::exchange(running, false))
            return fail(QStringLiteral("Failed to stop recording: no recording is running"));
        // Nothing is really recorded: however many ticks pass, the clip is always the fixture's
        // whole WAV.
        return wav;
    }
};

// A chat window on its own stub service, with a VoiceRecorder whose source is a WavSource.
struct Window
{
    StubHttpServer stub;
    StubConversation history{1};
    std::unique_ptr<client::ClientCore> core;
    ChatWindow chat;
    VoiceRecorder recorder;
    WavSource *source = nullptr;
    QTemporaryDir dir;
    // With 200 the upload is answered with message "v1"; any other status is refused with the text
    // that refusedUploadKeepsTheClip checks.
    int voiceStatus = 200;

    Window()
    {
        // The chat's own requests are answered first, then the voice-clip upload; everything else
        // gets 404.
        stub.handler = [this](const StubRequest &r) {
            if (auto reply = chatWindowReply(r, history))
                return *reply;
            if (r.method == "POST" && r.path == "/api/messages/voice-clip")
                return voiceStatus == 200 ? ok({{"message", QJsonObject{{"id", "v1"}}}})
                                          : refused(voiceStatus, "The voice clip is too long");
            return StubReply{404, "{}"};
        };
        core = makeCore(stub);
        chat.start(core.get(), "u2", "Ann");
        auto wav = std::make_unique<WavSource>();
        // The raw pointer is taken before ownership moves to the recorder, and it stays valid as
        // long as the recorder lives.
        source = wav.get();
        source->wav = dir.filePath("clip.wav");
        // Writes the 2 s tone that the tests below rely on; the result is not checked.
        writeWav(source->wav, 2.0);
        recorder.setChat(&chat);
        recorder.setSource(std::move(wav));
        // The test drives the clock itself.
        recorder.setTickIntervalMs(24 * 3600 * 1000);
    }
    bool ready()
    {
        // The recorder becomes available asynchronously, so tests must wait before calling open().
        return waitFor([&] { return recorder.available(); });
    }
    QList<StubRequest> uploads() const { return stub.requestsTo("/api/messages/voice-clip"); }
};

// Reads one multipart field. For example, name="duration"\r\n\r\n5\r\n yields "5". Latin-1 maps
// bytes one to one, so the value's bytes come back unchanged.
QByteArray field(const QByteArray &body, const QByteArray &name)
{
    const QRegularExpression re(
        QStringLiteral("name=\"%1\"\r\n\r\n([^\r]*)\r\n").arg(QString::fromLatin1(name)));
    return re.match(QString::fromLatin1(body)).captured(1).toLatin1();
}

} // namespace

class TestVoiceClips : public QObject
{
    Q_OBJECT
    soundtest::PulseSink m_sink;

private slots:
    // Before Qt Multimedia is first used: every sound of this process goes to the test's server.
    void initTestCase() { QVERIFY(m_sink.start()); }

    void timeTexts_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // Seconds are truncated, not rounded: 4.9 shows 0:04, and 61.9 shows 1:01.
        QTest::newRow("zero") << 0.0 << "0:00";
        QTest::newRow("fraction") << 4.9 << "0:04";
        QTest::newRow("59") << 59.0 << "0:59";
        QTest::newRow("a minute and a bit") << 61.9 << "1:01";
        QTest::newRow("ten minutes") << 600.0 << "10:00";
        // Values that are not finite or are negative show as zero.
        QTest::newRow("not a number") << qQNaN() << "0:00";
        QTest::newRow("infinite") << qInf() << "0:00";
        QTest::newRow("negative") << -3.0 << "0:00";
    }
    void timeTexts()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(voice::timeText(seconds), text);
    }

    void ticks_data()
    {
        QTest::addColumn<int>("ticks");
        QTest::addColumn<int>("elapsed");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("none") << 0 << 0 << false;
        QTest::newRow("one") << 1 << 1 << false;
        QTest::newRow("five") << 5 << 5 << false;
        QTest::newRow("59") << 59 << 59 << false;
        // The recorder stops itself on the 60th tick, but elapsed stays 59.
        QTest::newRow("the 60th stops at 59") << 60 << 59 << true;
        QTest::newRow("ticks after the stop count nothing") << 65 << 59 << true;
    }
    void ticks()
    {
        QFETCH(int, ticks);
        QFETCH(int, elapsed);
        QFETCH(bool, stopped);
        // Each row builds a fresh Window, so no state carries over between rows.
        Window w;
        QVERIFY(w.ready());
        w.recorder.open();
        QCOMPARE(w.recorder.phase(), QString("recording"));
        for (int i = 0; i < ticks; ++i)
            w.recorder.tick();
        QCOMPARE(w.recorder.elapsed(), elapsed);
        QCOMPARE(w.recorder.phase(), stopped ? QString("stopped") : QString("recording"));
        QCOMPARE(w.recorder.hasClip(), stopped);
        // Stopped, the clip (the fixture's 2 s) is read at once: its length shows.
        QCOMPARE(w.recorder.timeText(),
                 stopped ? QString("0:00 / 0:02") : voice::timeText(elapsed));
    }

    // The duration field is the tick count, not the WAV's length: 5 ticks send "5" although the
    // clip is 2 s long.
    void sendsWhatWasRecorded_data()
    {
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QByteArray>("duration");
        QTest::newRow("stopped after five ticks") << 5 << QByteArray("5");
        QTest::newRow("stopped by the minute") << 60 << QByteArray("59");
    }
    void sendsWhatWasRecorded()
    {
        QFETCH(int, ticks);
        QFETCH(QByteArray, duration);
        Window w;
        QVERIFY(w.ready());
        w.recorder.open();
        // The last tick is held back: with 60 ticks the final one stops the recorder by itself,
        // and with 5 the explicit stop() below ends it.
        for (int i = 0; i < ticks - 1; ++i)
            w.recorder.tick();
        // "Send" while recording does nothing.
        QCOMPARE(w.recorder.phase(), QString("recording"));
        w.recorder.send();
        QVERIFY(!w.recorder.sending());
        w.recorder.tick();
        if (w.recorder.phase() == "recording")
            w.recorder.stop();
        QVERIFY(w.recorder.hasClip());
        // Gives a stray upload time to arrive, so the check shows that stopping alone sends
        // nothing.
        QTest::qWait(50);
        QCOMPARE(w.uploads().size(), 0);

        // The spy must exist before send() so that the signal is not missed.
        QSignalSpy sent(&w.recorder, &VoiceRecorder::sent);
        w.recorder.send();
        QVERIFY(waitFor([&] { return sent.count() == 1; }));
        QCOMPARE(w.uploads().size(), 1);
        const QByteArray body = w.uploads().first().body;
        QCOMPARE(field(body, "conversationId"), QByteArray("c1"));
        QCOMPARE(field(body, "duration"), duration);
        // The name and content type say webm even though the bytes sent are the WAV file.
        QVERIFY(QRegularExpression(R"(filename="voice-\d{13}\.webm")")
                    .match(QString::fromLatin1(body))
                    .hasMatch());
        QVERIFY(body.contains("Content-Type: audio/webm"));
        // The clip's bytes go unchanged.
        QFile wav(w.source->wav);
        QVERIFY(wav.open(QIODevice::ReadOnly));
        QVERIFY(body.contains(wav.readAll()));
        // A successful send closes the panel.
        QCOMPARE(w.recorder.phase(), QString("hidden"));
    }

    void refusedUploadKeepsTheClip()
    {
        Window w;
        // The stub now refuses the upload with the service's message, which becomes errorText.
        w.voiceStatus = 400;
        QVERIFY(w.ready());
        w.recorder.open();
        w.recorder.tick();
        w.recorder.stop();
        w.recorder.send();
        QVERIFY(waitFor([&] { return !w.recorder.sending(); }));
        QCOMPARE(w.recorder.errorText(), QString("The voice clip is too long"));
        QCOMPARE(w.recorder.phase(), QString("stopped"));
        QVERIFY(w.recorder.hasClip());
        // Another try with the same clip.
        w.voiceStatus = 200;
        QSignalSpy sent(&w.recorder, &VoiceRecorder::sent);
        w.recorder.send();
        QVERIFY(waitFor([&] { return sent.count() == 1; }));
    }

    void failurePaths()
    {
        {
            // No microphone at all: nothing opens, and it says why.
            Window w;
            QVERIFY(w.ready());
            w.source->microphone = false;
            // The warning must be emitted, and it is kept out of the test log.
            QTest::ignoreMessage(QtWarningMsg,
                                 "Microphone access not available in this environment");
            w.recorder.open();
            QCOMPARE(w.recorder.phase(), QString("hidden"));
            QVERIFY(!w.recorder.errorText().isEmpty());
            // The source is never asked to start when it reports no microphone.
            QCOMPARE(w.source->starts, 0);
        }
        {
            // A recorder that cannot start: the panel stays at 0:00 and Stop fails.
            Window w;
            QVERIFY(w.ready());
            w.source->startError = "Failed to start recording: no microphone found";
            w.recorder.open();
            // The panel opens in the recording phase even though the source failed to start.
            QCOMPARE(w.recorder.phase(), QString("recording"));
            QCOMPARE(w.recorder.errorText(),
                     QString("Failed to start recording: no microphone found"));
            w.recorder.tick();
            // Without a running source the tick counts nothing.
            QCOMPARE(w.recorder.timeText(), QString("0:00"));
            w.recorder.stop();
            // The source never ran, so its stop() fails, and that error replaces the start error.
            QVERIFY(w.recorder.errorText().startsWith("Failed to stop recording: "));
            QVERIFY(!w.recorder.hasClip());
            w.recorder.cancel();
            QCOMPARE(w.recorder.phase(), QString("hidden"));
        }
        {
            // Cancel ends a running recording; opening again records anew.
            Window w;
            QVERIFY(w.ready());
            w.recorder.open();
            w.recorder.tick();
            w.recorder.cancel();
            // cancel() stops the source, which clears running.
            QVERIFY(!w.source->running);
            w.recorder.open();
            // The new recording's clock starts from zero.
            QCOMPARE(w.recorder.elapsed(), 0);
            QCOMPARE(w.recorder.phase(), QString("recording"));
        }
    }

    // Play plays the whole clip from its start on every press, in the recorder's preview and in a
    // received clip's player, also when the clip was ready long before the first press.
    void everyPressIsHeardForTheClipsLength_data()
    {
        QTest::addColumn<bool>("preview");
        QTest::newRow("recorder preview") << true;
        QTest::newRow("received clip") << false;
    }
    void everyPressIsHeardForTheClipsLength()
    {
        QFETCH(bool, preview);
        Window w; // its clip: a 2 s tone
        QVERIFY(w.ready());
        VoicePlayer received;
        std::function<void()> press;
        std::function<bool()> playing;
        std::function<double()> position;
        if (preview) {
            w.recorder.open();
            w.recorder.stop();
            QCOMPARE(w.recorder.phase(), QString("stopped"));
            // The length comes from reading the 2 s WAV that the source handed out.
            QCOMPARE(w.recorder.length(), 2.0);
            press = [&] { w.recorder.togglePlay(); };
            playing = [&] { return w.recorder.playing(); };
            position = [&] { return w.recorder.position(); };
        } else {
            received.setLocalFile(w.source->wav);
            QVERIFY(received.ready());
            QCOMPARE(received.length(), 2.0);
            press = [&] { received.togglePlay(); };
            playing = [&] { return received.playing(); };
            position = [&] { return received.position(); };
        }
        // Waits 3 s before recording starts; startRecording() then waits until more than kRate
        // bytes (half a second of audio) have come in.
        QTest::qWait(3000);
        QVERIFY(m_sink.startRecording());
        for (int i = 0; i < 3; ++i) {
            // Rounds down to an even byte count so the slice starts on a sample: 8001 becomes
            // 8000.
            const qsizetype from = m_sink.read().size() & ~qsizetype(1);
            press();
            QVERIFY(playing());
            QTRY_VERIFY_WITH_TIMEOUT(!playing(), 10000); // played to its end
            QCOMPARE(position(), 0.0);                     // and back at the start
            QTest::qWait(400);                             // the tail through the sink
            // Silences of up to two windows (100 ms) do not split a stretch.
            const auto heard = soundtest::loudStretches(m_sink.read().mid(from), 2);
            int loudWindows = 0;
            for (const auto &[first, last] : heard)
                loudWindows += last - first + 1;
            // At least 1700 ms of the 2000 ms tone, that is 34 of its 40 windows, must be loud on
            // each press.
            QVERIFY2(loudWindows * 50 >= 1700,
                     qPrintable(QStringLiteral("press %1 heard (ms):").arg(i + 1) +
                                soundtest::describe(heard)));
        }
        // Recording is stopped only at the end, so all three presses land in one recording.
        m_sink.stopRecording();
    }

    void playerTimes()
    {
        VoicePlayer player;
        // Without the clip's own length the message's duration counts.
        QCOMPARE(player.timeText(), QString("0:00 / 0:00"));
        // seek() takes a fraction of the length, so with no length it stays at 0.
        player.seek(0.5);
        QCOMPARE(player.position(), 0.0);
        player.setDuration(10);
        QCOMPARE(player.timeText(), QString("0:00 / 0:10"));
        QCOMPARE(player.buttonText(), QString("\u27F3"));
        player.seek(0.5);
        // Half of a 10 s duration puts the position at 5.0 s.
        QCOMPARE(player.position(), 5.0);
        QCOMPARE(player.fill(), 0.5);
        QCOMPARE(player.timeText(), QString("0:05 / 0:10"));
        player.seek(2);
        // A fraction above 1 is clamped to the end.
        QCOMPARE(player.position(), 10.0);
    }
};

QTEST_MAIN(TestVoiceClips)
#include "tst_voice_clips.moc"
