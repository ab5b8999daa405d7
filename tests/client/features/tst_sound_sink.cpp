// SPDX-License-Identifier: GPL-3.0-or-later
// The sound player's real audio path: sounds played one after another, with short and long pauses
// between them, through a PulseAudio daemon of the test's own whose only sink is a null sink. The
// sink's monitor is recorded and the sounds are counted in what came out.
#include "hostapp.h"
#include "pagecontext.h"
#include "pulsesink.h"
#include "soundplayer.h"

#include <QTest>

using namespace tolvan;
using namespace tolvan::client;
using soundtest::loudStretches;

class TestSoundSink : public QObject
{
    Q_OBJECT
    soundtest::PulseSink m_sink;

private slots:
    void initTestCase() { QVERIFY(m_sink.start()); }

    void manySoundsInARowAllPlay()
    {
        host::HostApp host;
        host::PageContext page(&host, "main", "index.html", {});
        SoundPlayer player(&page, nullptr); // the real backend

        // The recording goes straight to a file: a busy test process never holds the recorder up.
        QVERIFY(m_sink.startRecording());

        // The first sound may wait for its file to be decoded; once it has come out, the rest
        // are timed against each other.
        player.playAudioFile("sounds/new_mesage.mp3", 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(loudStretches(m_sink.read(), 4).size() == 1, 20000);
        QTest::qWait(1500);
        const qsizetype start = m_sink.read().size() & ~qsizetype(1);

        // Pauses (ms) before each sound: a few close together, then one long enough for a
        // reused player to have settled, then close together again. The sound lasts 0.9 s.
        const QList<int> pauses{0, 1300, 1300, 4000, 1300, 1300, 1300};
        for (int pause : pauses) {
            QTest::qWait(pause);
            player.playAudioFile("sounds/new_mesage.mp3", 1.0);
        }
        QTest::qWait(2000);
        m_sink.stopRecording();

        const QList<std::pair<int, int>> sounds = loudStretches(m_sink.read().mid(start), 3);
        int loudWindows = 0;
        for (const auto &[first, last] : sounds)
            loudWindows += last - first + 1;
        const QString heard = soundtest::describe(sounds);
        // Every sound came out (a stretch may split where the machine stalled the stream), and
        // each one for most of its length.
        QVERIFY2(sounds.size() >= pauses.size(), qPrintable("heard (ms):" + heard));
        QVERIFY2(loudWindows * 50 >= int(pauses.size()) * 600, qPrintable("heard (ms):" + heard));
    }
};

QTEST_MAIN(TestSoundSink)
#include "tst_sound_sink.moc"
