// SPDX-License-Identifier: GPL-3.0-or-later
// The sound player's real audio path: sounds played one after another, with short and long pauses
// between them, through a PulseAudio daemon of the test's own whose only sink is a null sink. The
// sink's monitor is recorded and the sounds are counted in what came out.
#include "hostapp.h"
#include "pagecontext.h"
#include "soundplayer.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvan;
using namespace tolvan::client;

namespace {

constexpr int kRate = 8000;         // recorded samples per second (mono, 16 bit)
constexpr int kWindow = kRate / 20; // 50 ms
constexpr int kLoud = 1000;         // a window whose peak is above this holds sound

/// The loud stretches of a recording as [first, last] window indexes; silences of at most
/// `mergeWindows` windows do not split a stretch.
QList<std::pair<int, int>> loudStretches(const QByteArray &pcm, int mergeWindows)
{
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const int count = int(pcm.size() / 2);
    QList<std::pair<int, int>> stretches;
    for (int w = 0; w * kWindow < count; ++w) {
        int peak = 0;
        for (int i = w * kWindow; i < std::min(count, (w + 1) * kWindow); ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        if (peak <= kLoud)
            continue;
        if (!stretches.isEmpty() && w - stretches.last().second <= mergeWindows + 1)
            stretches.last().second = w;
        else
            stretches.append({w, w});
    }
    return stretches;
}

} // namespace

class TestSoundSink : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_socket;
    QString m_parec;

    QProcessEnvironment soundEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_dir.path());
        env.insert("XDG_RUNTIME_DIR", m_dir.path());
        env.insert("PULSE_SERVER", "unix:" + m_socket);
        return env;
    }

private slots:
    void initTestCase()
    {
        const QString pulseaudio = QStandardPaths::findExecutable("pulseaudio");
        m_parec = QStandardPaths::findExecutable("parec");
        if (pulseaudio.isEmpty() || m_parec.isEmpty())
            QFAIL(
                "pulseaudio and parec are needed (Debian packages pulseaudio and pulseaudio-utils; "
                "scripts/setup installs them)");
        QVERIFY(m_dir.isValid());
        m_socket = m_dir.filePath("pulse.sock");
        m_server.setProcessEnvironment(soundEnvironment());
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(pulseaudio,
                       {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                        "--disable-shm=yes", "--log-target=stderr", "--log-level=0",
                        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + m_socket,
                        "--load=module-null-sink sink_name=testsink"});
        QVERIFY2(m_server.waitForStarted(), qPrintable(m_server.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_socket), 15000);
        // The application's audio goes to this server only.
        qputenv("PULSE_SERVER", ("unix:" + m_socket).toUtf8());
    }

    void cleanupTestCase()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
        }
    }

    void manySoundsInARowAllPlay()
    {
        host::HostApp host;
        host::PageContext page(&host, "main", "index.html", {});
        SoundPlayer player(&page, nullptr); // the real backend

        // The recording goes straight to a file: a busy test process never holds the recorder up.
        QProcess recorder;
        recorder.setProcessEnvironment(soundEnvironment());
        QFile recording(m_dir.filePath("monitor.raw"));
        recorder.setStandardOutputFile(recording.fileName());
        recorder.start(m_parec,
                       {"-d", "testsink.monitor", "--raw", "--format=s16le", "--latency-msec=50",
                        "--rate=" + QString::number(kRate), "--channels=1"});
        QVERIFY2(recorder.waitForStarted(), qPrintable(recorder.errorString()));
        QByteArray pcm;
        const auto readRecording = [&] {
            if (recording.isOpen() || recording.open(QIODevice::ReadOnly))
                pcm += recording.readAll();
        };
        QTRY_VERIFY_WITH_TIMEOUT((readRecording(), pcm.size() > kRate),
                                 15000); // the monitor is flowing

        // The first sound may wait for its file to be decoded; once it has come out, the rest
        // are timed against each other.
        player.playAudioFile("sounds/new_mesage.mp3", 1.0);
        QTRY_VERIFY_WITH_TIMEOUT((readRecording(), loudStretches(pcm, 4).size() == 1), 20000);
        QTest::qWait(1500);
        readRecording();
        const qsizetype start = pcm.size() & ~qsizetype(1);

        // Pauses (ms) before each sound: a few close together, then one long enough for a
        // reused player to have settled, then close together again. The sound lasts 0.9 s.
        const QList<int> pauses{0, 1300, 1300, 4000, 1300, 1300, 1300};
        for (int pause : pauses) {
            QTest::qWait(pause);
            player.playAudioFile("sounds/new_mesage.mp3", 1.0);
        }
        QTest::qWait(2000);
        recorder.terminate();
        recorder.waitForFinished(5000);
        readRecording();

        const QList<std::pair<int, int>> sounds = loudStretches(pcm.mid(start), 3);
        int loudWindows = 0;
        for (const auto &[first, last] : sounds)
            loudWindows += last - first + 1;
        QString heard;
        for (const auto &[first, last] : sounds)
            heard += QStringLiteral(" %1-%2").arg(first * 50).arg((last + 1) * 50);
        // Every sound came out (a stretch may split where the machine stalled the stream), and
        // each one for most of its length.
        QVERIFY2(sounds.size() >= pauses.size(), qPrintable("heard (ms):" + heard));
        QVERIFY2(loudWindows * 50 >= int(pauses.size()) * 600, qPrintable("heard (ms):" + heard));
    }
};

QTEST_MAIN(TestSoundSink)
#include "tst_sound_sink.moc"
