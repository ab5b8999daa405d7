// SPDX-License-Identifier: GPL-3.0-or-later
// Voice clips between two users through a real tolvan-server: Ann records (a generated WAV clip
// stands in for the microphone) and sends from her chat window; the voice message reaches Bob's,
// whose player fetches the clip with his token, shows its length and plays it.
#include "chatfixture.h"
#include "chatwindow.h"
#include "messagelistmodel.h"
#include "pulsesink.h"
#include "testusers.h"
#include "voiceclips.h"
#include "wavfile.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tolvan;
using namespace tolvan::chat;
using chattest::waitFor;

namespace {

// Shared upper bound, in milliseconds, for every waitFor in this test; the waits return as soon as
// their condition holds.
constexpr int kWaitMs = 20000;

// Recording source that captures nothing: it hands the recorder the path of a WAV file written
// beforehand, so the rest of the record-and-send path runs unchanged.
class WavSource : public RecordingSource
{
public:
    explicit WavSource(QString wav) : m_wav(std::move(wav)) {}
    // Reports itself available at once, with no device check.
    bool available() const override { return true; }
    // Only marks a recording as running and returns an empty string.
    QString start() override
    {
        m_running = true;
        return {};
    }
    Result<QString> stop() override
    {
        // std::exchange clears the flag and yields its old value, so stop without a preceding
        // start, or a second stop, fails instead of returning the path again.
        if (!std::exchange(m_running, false))
            return fail(QStringLiteral("Failed to stop recording: no recording is running"));
        return m_wav;
    }

private:
    QString m_wav;
    bool m_running = false;
};

// Walks the rows from the last one backwards and returns the first with messageType "voice", so a
// later text message cannot hide the clip; an empty object means none has arrived yet, which is
// what the wait below tests.
QJsonObject newestVoiceMessage(ChatWindow &chat)
{
    for (int row = chat.messages()->rowCount() - 1; row >= 0; --row) {
        const QJsonObject m = chat.messages()->messageAt(row);
        if (m.value("messageType").toString() == "voice")
            return m;
    }
    return {};
}

} // namespace

class TestVoiceClipsEndToEnd : public QObject
{
    Q_OBJECT
    testsupport::TestUsers users{testsupport::TestUsers::Windows::WithoutHost};
    soundtest::PulseSink m_sink; // the clips play through a sound server of the test's own

private slots:
    void initTestCase()
    {
        // The sound sink is started before the users, so the player later has a sound server to
        // play through.
        QVERIFY(m_sink.start());
        QVERIFY2(users.start(), qPrintable(users.errorString()));
    }

    void recordSendAndPlay()
    {
        auto ann = users.signUp("Ann");
        auto bob = users.signUp("Bob");
        // Carl is never befriended; he is the outsider at the end of the test.
        auto carl = users.signUp("Carl");
        QVERIFY(ann && bob && carl);
        QVERIFY(!testsupport::befriend(*ann, *bob).isEmpty());
        ChatWindow annChat, bobChat;
        // The spy is connected before start so that an early messagesSubscribed is not missed.
        QSignalSpy bobListening(&bobChat, &ChatWindow::messagesSubscribed);
        annChat.start(&ann->core, bob->userId, "Bob");
        bobChat.start(&bob->core, ann->userId, "Ann");

        QTemporaryDir dir;
        const QString wav = dir.filePath("clip.wav");
        QVERIFY(chattest::writeWav(wav, 3.0));
        VoiceRecorder recorder;
        recorder.setChat(&annChat);
        recorder.setSource(std::make_unique<WavSource>(wav));
        // A day-long tick interval keeps timed ticks out of the test, leaving only the three
        // tick() calls below.
        recorder.setTickIntervalMs(24 * 3600 * 1000);
        // Sending needs both the recorder ready and Bob's window knowing the conversation, or the
        // message could reach no one who listens.
        QVERIFY(waitFor([&] { return recorder.available() && !bobChat.conversationId().isEmpty(); },
                        kWaitMs));

        // Bob's window hears the conversation's new messages before anything is sent.
        QVERIFY(waitFor([&] { return !bobListening.isEmpty(); }, kWaitMs));
        recorder.open();
        for (int i = 0; i < 3; ++i)
            recorder.tick();
        recorder.stop();
        // After stop the clip is not sent yet; it sits in the recorder for review.
        QCOMPARE(recorder.phase(), QString("stopped"));
        // The clip can be heard before it is sent: its length becomes known.
        QVERIFY(waitFor([&] { return recorder.length() > 2.9; }, kWaitMs));
        // Position 0 and a length just under 3.0 s, shown as whole seconds: "0:00 / 0:03".
        QCOMPARE(recorder.timeText(), QString("0:00 / 0:03"));
        QSignalSpy sent(&recorder, &VoiceRecorder::sent);
        recorder.send();
        // The wait also ends on an error, so a failed upload is reported by the next line's text
        // instead of by a timeout.
        QVERIFY(
            waitFor([&] { return sent.count() == 1 || !recorder.errorText().isEmpty(); }, kWaitMs));
        QVERIFY2(recorder.errorText().isEmpty(), qPrintable(recorder.errorText()));
        QCOMPARE(recorder.phase(), QString("hidden"));

        // The voice message arrives in Bob's window with the clip's address and duration.
        QJsonObject message;
        // The assignment inside the lambda keeps the found message for use after the wait.
        QVERIFY(
            waitFor([&] { return !(message = newestVoiceMessage(bobChat)).isEmpty(); }, kWaitMs));
        const QJsonObject metadata = message.value("metadata").toObject();
        QCOMPARE(metadata.value("duration").toInt(), 3);
        // The list model's last row is the voice message as well, seen through its KindRole.
        QCOMPARE(bobChat.messages()
                     ->data(bobChat.messages()->index(bobChat.messages()->rowCount() - 1),
                            MessageListModel::KindRole)
                     .toString(),
                 QString("voice"));

        VoicePlayer player;
        player.setDuration(metadata.value("duration").toDouble());
        player.setClipUrl(metadata.value("voiceClipUrl").toString());
        player.setChat(&bobChat);
        // Until the clip is fetched, the button shows U+27F3, an arrow circle; once ready, it
        // shows U+25B6, the play triangle.
        QCOMPARE(player.buttonText(), QString("\u27F3"));
        QVERIFY(waitFor([&] { return player.ready() || !player.errorText().isEmpty(); }, kWaitMs));
        QVERIFY2(player.errorText().isEmpty(), qPrintable(player.errorText()));
        QCOMPARE(player.buttonText(), QString("\u25B6"));
        // Length bounded on both sides: 2.9 to 3.1 s around the 3 s clip.
        QVERIFY(waitFor([&] { return player.length() > 2.9 && player.length() < 3.1; }, kWaitMs));
        QCOMPARE(player.timeText(), QString("0:00 / 0:03"));
        player.togglePlay();
        QVERIFY(waitFor([&] { return player.playing(); }, kWaitMs));
        QCOMPARE(player.buttonText(), QString("\u23F8"));
        QCOMPARE(player.buttonTip(), QString("Pause"));
        // The second toggle pauses; seek then takes a fraction of the length, so 0.5 of about 3 s
        // puts the position near 1.5 s, within 0.01.
        player.togglePlay();
        QVERIFY(waitFor([&] { return !player.playing(); }, kWaitMs));
        player.seek(0.5);
        QVERIFY(std::abs(player.position() - player.length() / 2) < 0.01);

        // Someone outside the conversation gets no clip.
        ChatWindow carlChat;
        carlChat.start(&carl->core, ann->userId, "Ann");
        VoicePlayer stranger;
        // The stranger's player gets the same clip URL through Carl's core, which is outside the
        // conversation.
        stranger.setClipUrl(metadata.value("voiceClipUrl").toString());
        stranger.setChat(&carlChat);
        QVERIFY(waitFor([&] { return !stranger.errorText().isEmpty(); }, kWaitMs));
        QCOMPARE(stranger.errorText(), QString("Failed to load voice clip"));
    }
};

QTEST_MAIN(TestVoiceClipsEndToEnd)
#include "tst_voice_clips_e2e.moc"
